// Sums of readings that are exact, so that a mean is the same whatever order
// its values are added in and however they are grouped: the same for a file
// read in one part or in many, on one thread or on eight, and for one file
// or the same rows in several. Platform-neutral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/numbers.h"

namespace hwtools {

// A whole number of any size, as 32-bit limbs from the lowest; only what an
// exact mean needs.
class Natural {
public:
    Natural() = default;
    explicit Natural(std::uint64_t value);

    bool IsZero() const { return limbs_.empty(); }
    std::size_t Bits() const;
    bool Bit(std::size_t at) const;
    void Add(const Natural& other);
    // Requires other <= *this.
    void Subtract(const Natural& other);
    void Multiply(std::uint32_t factor);
    void ShiftLeft(std::size_t bits);
    // The quotient, rounded down; whether anything was left over.
    bool DivideBy(std::uint64_t divisor);
    // `value` times two to the power `shift`, added.
    void AddShifted(std::uint64_t value, std::size_t shift);
    friend bool operator<(const Natural& a, const Natural& b);

private:
    void Trim();
    std::vector<std::uint32_t> limbs_;
};

// The nearest double to n * 2^exponent, and half a unit of the last place
// above it where `inexact` says that n was rounded down from more.
double NearestDouble(const Natural& n, long exponent, bool inexact);

// The exact sum of readings: those that a short decimal spells (nearly all:
// record writes two decimals at most) as whole numbers of hundredths and the
// like, in 64 bits a power of ten each; any other value as the double it is,
// exactly, on a fixed point of 2^-1074 (every double is a multiple of it).
class ExactSum {
public:
    // Each count of decimals has a sum of 64 bits of its own, which goes on
    // in the wide part when it would overflow: a file of readings written
    // to 17 digits sums as fast as one of hundredths.
    static constexpr int FastDecimals = MaxExactDecimals + 1;

    void Add(const ExactDecimal& decimal, double value) {
        std::int64_t sum = 0;
        if (decimal.decimals >= 0 && decimal.decimals < FastDecimals &&
            !__builtin_add_overflow(fast_[decimal.decimals], decimal.mantissa, &sum)) {
            fast_[decimal.decimals] = sum;
            return;
        }
        AddWide(decimal, value);
    }
    // The sum of other values, added.
    void Add(const ExactSum& other);
    // The mean of `count` values that make this sum, correctly rounded:
    // the nearest double to the sum's exact value divided by `count`.
    double Mean(std::int64_t count) const;

private:
    struct Wide {
        // Decimals in units of 10^-MaxExactDecimals; other values in units
        // of 2^-1074. Signs apart, so that each part only grows.
        Natural decimalUp, decimalDown, binaryUp, binaryDown;
        bool binary;
    };
    Wide& WidePart();
    void AddWide(const ExactDecimal& decimal, double value);
    void AddDecimal(std::int64_t mantissa, int decimals);

    std::int64_t fast_[FastDecimals] = {};
    std::optional<Wide> wide_;
};

}  // namespace hwtools
