/*
 * Adds readings without rounding and rounds once, in Mean. Natural is the unsigned big integer
 * below it all; ExactSum keeps 64-bit sums per count of decimals and spills into a wide part, made
 * on first need, when one would overflow or a value has no usable decimal. Positive and negative
 * amounts grow in separate Naturals, because Natural has no sign, and meet only in Mean. Mean
 * brings all parts to one unit, subtracts the smaller side from the larger, divides in integers
 * and hands the quotient to NearestDouble.
 */
#include "common/exact_sum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace hwtools {

Natural::Natural(std::uint64_t value) {
    if (value != 0) {
        limbs_.push_back(static_cast<std::uint32_t>(value));
        limbs_.push_back(static_cast<std::uint32_t>(value >> 32));
        Trim();
    }
}

// Keeps the rule that the top limb is never zero and that zero has no limbs. IsZero, Bits and the
// comparison rely on it.
void Natural::Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) {
        limbs_.pop_back();
    }
}

std::size_t Natural::Bits() const {
    if (limbs_.empty()) {
        return 0;
    }
    std::size_t bits = 32 * (limbs_.size() - 1);
    for (std::uint32_t top = limbs_.back(); top != 0; top >>= 1) {
        ++bits;
    }
    return bits;
}

bool Natural::Bit(std::size_t at) const {
    return at / 32 < limbs_.size() && ((limbs_[at / 32] >> (at % 32)) & 1u) != 0;
}

void Natural::Add(const Natural& other) {
    if (limbs_.size() < other.limbs_.size()) {
        limbs_.resize(other.limbs_.size(), 0);
    }
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        carry += static_cast<std::uint64_t>(limbs_[i]) + (i < other.limbs_.size() ? other.limbs_[i] : 0u);
        limbs_[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
        // Once the other number is used up and nothing is carried, the higher limbs stay as they
        // are.
        if (carry == 0 && i >= other.limbs_.size()) {
            break;
        }
    }
    if (carry != 0) {
        limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
}

void Natural::Subtract(const Natural& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        // The difference may reach -2^32, which 64 signed bits hold; adding 2^32 back then gives
        // the limb, and the borrow goes to the next one. A borrow left after the top limb would be
        // lost, hence the precondition.
        std::int64_t d = static_cast<std::int64_t>(limbs_[i]) - borrow -
                         static_cast<std::int64_t>(i < other.limbs_.size() ? other.limbs_[i] : 0u);
        borrow = d < 0 ? 1 : 0;
        d += borrow != 0 ? std::int64_t{1} << 32 : 0;
        limbs_[i] = static_cast<std::uint32_t>(d);
    }
    Trim();
}

void Natural::Multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
        // A full limb times a full factor plus the carry still fits 64 bits, so the carry stays
        // below 2^32 and one more limb is enough.
        carry += static_cast<std::uint64_t>(limb) * factor;
        limb = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    if (carry != 0) {
        limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
    // Needed for a factor of zero, which leaves only zero limbs.
    Trim();
}

void Natural::ShiftLeft(std::size_t bits) {
    // Zero must stay without limbs; inserting low limbs into it would break the rule that Trim
    // keeps.
    if (limbs_.empty() || bits == 0) {
        return;
    }
    const std::size_t whole = bits / 32;
    const unsigned part = static_cast<unsigned>(bits % 32);
    limbs_.insert(limbs_.begin(), whole, 0u);
    // A shift by whole limbs is done already, and limb >> 32 below would be undefined.
    if (part != 0) {
        std::uint32_t carry = 0;
        for (std::size_t i = whole; i < limbs_.size(); ++i) {
            const std::uint32_t limb = limbs_[i];
            limbs_[i] = (limb << part) | carry;
            carry = limb >> (32 - part);
        }
        if (carry != 0) {
            limbs_.push_back(carry);
        }
    }
}

bool Natural::DivideBy(std::uint64_t divisor) {
    if (divisor <= 0xFFFFFFFFu) {
        std::uint64_t rest = 0;
        for (std::size_t i = limbs_.size(); i-- > 0;) {
            // The rest is below the divisor and so below 2^32: the joined value fits 64 bits and
            // its quotient fits one limb. The divisor must not be zero.
            const std::uint64_t at = (rest << 32) | limbs_[i];
            limbs_[i] = static_cast<std::uint32_t>(at / divisor);
            rest = at % divisor;
        }
        Trim();
        return rest != 0;
    }
    // Bit by bit: the rest stays below the divisor, and a bit shifted out of
    // its top means it is beyond the divisor.
    std::uint64_t rest = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
        std::uint32_t quotient = 0;
        for (int b = 31; b >= 0; --b) {
            const bool over = (rest >> 63) != 0;
            rest = (rest << 1) | ((limbs_[i] >> b) & 1u);
            quotient <<= 1;
            if (over || rest >= divisor) {
                // When a bit was shifted out, the unsigned subtraction wraps round to the true
                // rest, which is below the divisor again.
                rest -= divisor;
                quotient |= 1;
            }
        }
        limbs_[i] = quotient;
    }
    Trim();
    return rest != 0;
}

void Natural::AddShifted(std::uint64_t value, std::size_t shift) {
    Natural n(value);
    n.ShiftLeft(shift);
    Add(n);
}

bool operator<(const Natural& a, const Natural& b) {
    // With no zero limbs on top, more limbs mean a larger number.
    if (a.limbs_.size() != b.limbs_.size()) {
        return a.limbs_.size() < b.limbs_.size();
    }
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
        if (a.limbs_[i] != b.limbs_[i]) {
            return a.limbs_[i] < b.limbs_[i];
        }
    }
    return false;
}

double NearestDouble(const Natural& n, long exponent, bool inexact) {
    const auto bits = static_cast<long>(n.Bits());
    if (bits == 0) {
        return 0.0;
    }
    // The place of the last bit kept: 53 bits, fewer below the normal range.
    const long unit = std::max(bits + exponent - 53, -1074L);
    // The count of low bits of n to drop; zero or less means that all of them fit.
    const long cut = unit - exponent;
    std::uint64_t kept = 0;
    bool half = false, rest = inexact;
    if (cut <= 0) {
        for (long b = bits - 1; b >= 0; --b) {
            kept = (kept << 1) | (n.Bit(static_cast<std::size_t>(b)) ? 1u : 0u);
        }
        kept <<= -cut;
    } else {
        for (long b = bits - 1; b >= cut; --b) {
            kept = (kept << 1) | (n.Bit(static_cast<std::size_t>(b)) ? 1u : 0u);
        }
        half = n.Bit(static_cast<std::size_t>(cut - 1));
        for (long b = cut - 2; b >= 0 && !rest; --b) {
            rest = n.Bit(static_cast<std::size_t>(b));
        }
    }
    // Rounds half to even. For n = 2^53 + 1 and exponent 0, one bit is dropped: kept is 2^52,
    // which is even, and half is set, so the result is 2^53. With inexact set the true value lies
    // above the half, and the result is 2^53 + 2. If the increment carries kept to 2^53, a double
    // still holds it exactly.
    if (half && (rest || (kept & 1u) != 0)) {
        ++kept;
    }
    return std::ldexp(static_cast<double>(kept), static_cast<int>(unit));
}

ExactSum::Wide& ExactSum::WidePart() {
    if (!wide_) {
        wide_ = Wide{Natural(), Natural(), Natural(), Natural(), false};
    }
    return *wide_;
}

// Scales the mantissa to units of 10^-22: 12.34 comes as 1234 with 2 decimals and is multiplied by
// ten 20 times. The magnitude is negated as unsigned, so that the lowest 64-bit value works too.
void ExactSum::AddDecimal(std::int64_t mantissa, int decimals) {
    const std::uint64_t magnitude =
        mantissa < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(mantissa) : static_cast<std::uint64_t>(mantissa);
    Natural n(magnitude);
    for (int d = decimals; d < MaxExactDecimals; ++d) {
        n.Multiply(10);
    }
    (mantissa < 0 ? WidePart().decimalDown : WidePart().decimalUp).Add(n);
}

void ExactSum::AddWide(const ExactDecimal& decimal, double value) {
    if (decimal.decimals >= 0 && decimal.decimals <= MaxExactDecimals) {
        if (decimal.decimals < FastDecimals) {
            // The fast sum would overflow: it goes to the wide part whole,
            // and starts again from this value.
            AddDecimal(fast_[decimal.decimals], decimal.decimals);
            fast_[decimal.decimals] = decimal.mantissa;
        } else {
            AddDecimal(decimal.mantissa, decimal.decimals);
        }
        return;
    }
    // Zero, infinities and NaN leave the sum as it is; the count given to Mean is the caller's to
    // match.
    if (!std::isfinite(value) || value == 0) {
        return;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const auto biased = static_cast<std::size_t>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    // WidePart has to run before wide_ is dereferenced below. The flag tells Mean to bring in the
    // factor 2^-1074.
    WidePart().binary = true;
    // value = significand * 2^(biased - 1075), or fraction * 2^-1074 below
    // the normal range: in units of 2^-1074, shifted by biased - 1.
    Natural& to = (bits >> 63) != 0 ? wide_->binaryDown : wide_->binaryUp;
    if (biased == 0) {
        to.AddShifted(fraction, 0);
    } else {
        // Restores the leading bit that a normal double leaves out. For 1.0, biased is 1023, so
        // 2^52 shifted by 1022 gives 2^1074 units of 2^-1074.
        to.AddShifted(fraction | (std::uint64_t{1} << 52), biased - 1);
    }
}

void ExactSum::Add(const ExactSum& other) {
    for (int d = 0; d < FastDecimals; ++d) {
        std::int64_t sum = 0;
        // On overflow this object's sum moves to the wide part and the other's takes its place, so
        // neither is lost.
        if (__builtin_add_overflow(fast_[d], other.fast_[d], &sum)) {
            AddDecimal(fast_[d], d);
            sum = other.fast_[d];
        }
        fast_[d] = sum;
    }
    if (other.wide_) {
        WidePart();
        wide_->decimalUp.Add(other.wide_->decimalUp);
        wide_->decimalDown.Add(other.wide_->decimalDown);
        wide_->binaryUp.Add(other.wide_->binaryUp);
        wide_->binaryDown.Add(other.wide_->binaryDown);
        wide_->binary = wide_->binary || other.wide_->binary;
    }
}

double ExactSum::Mean(std::int64_t count) const {
    if (count <= 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Sum = up - down in units of 10^-22, or with other values in units of
    // 10^-22 * 2^-1074.
    Natural up, down;
    for (int d = 0; d < FastDecimals; ++d) {
        if (fast_[d] == 0) {
            continue;
        }
        const std::uint64_t magnitude = fast_[d] < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(fast_[d])
                                                     : static_cast<std::uint64_t>(fast_[d]);
        Natural n(magnitude);
        for (int k = d; k < MaxExactDecimals; ++k) {
            n.Multiply(10);
        }
        (fast_[d] < 0 ? down : up).Add(n);
    }
    const bool binary = wide_ && wide_->binary;
    if (wide_) {
        up.Add(wide_->decimalUp);
        down.Add(wide_->decimalDown);
    }
    if (binary) {
        // Both kinds of value need one unit before they can be added: decimals are multiplied by
        // 2^1074 here, binary values by 10^22 below, on copies since Mean changes nothing.
        up.ShiftLeft(1074);
        down.ShiftLeft(1074);
        Natural binaryUp = wide_->binaryUp, binaryDown = wide_->binaryDown;
        for (int k = 0; k < MaxExactDecimals; ++k) {
            binaryUp.Multiply(10);
            binaryDown.Multiply(10);
        }
        up.Add(binaryUp);
        down.Add(binaryDown);
    }
    // The larger side comes first, as Subtract requires; the sign is put back at the end.
    const bool negative = up < down;
    Natural magnitude = negative ? down : up;
    magnitude.Subtract(negative ? up : down);
    if (magnitude.IsZero()) {
        return 0.0;
    }
    // Enough bits that the quotient keeps 66 whatever the divisor (10^22
    // times the count is below 2^137), then the division in three steps:
    // floors of floors are the floor, and any step's rest makes it inexact.
    const std::size_t bits = magnitude.Bits();
    // For 0.1 and 0.2 the sum is 3 * 10^21, which has 72 bits, so the shift is 131. NearestDouble
    // takes it off again through the exponent.
    const std::size_t shift = bits < 137 + 66 ? 137 + 66 - bits : 0;
    magnitude.ShiftLeft(shift);
    bool inexact = magnitude.DivideBy(10000000000000000000u);
    // The division stands before the ||: the other way round, a rest from an earlier step would
    // skip it.
    inexact = magnitude.DivideBy(1000) || inexact;
    inexact = magnitude.DivideBy(static_cast<std::uint64_t>(count)) || inexact;
    static_assert(MaxExactDecimals == 22, "10^19 * 10^3");
    const double mean =
        NearestDouble(magnitude, -static_cast<long>(shift) - (binary ? 1074L : 0L), inexact);
    return negative ? -mean : mean;
}

}  // namespace hwtools
