#include "sensorhost/plot_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace sensorhost::plot {
namespace {

// Enough bins that a bin is at most a quarter of a pixel wide however the
// rows arrive: after a widening the rows fill at least half of the ring.
constexpr std::size_t BinsPerPixel = 8;

// Times beyond this many milliseconds (some 285,000 years from 1601) are no
// times a recording holds; they are not drawn, so that a bin's number always
// fits its integer.
constexpr double TimeBound = 9007199254740992.0;  // 2^53

std::int64_t FloorHalf(std::int64_t n) { return (n - (n < 0 ? 1 : 0)) / 2; }

}  // namespace

EnvelopeBuilder::EnvelopeBuilder(std::vector<std::size_t> sources, std::size_t pixels, double from, double to)
    : sources_(std::move(sources)),
      pixels_(std::max<std::size_t>(pixels, 1)),
      from_(from),
      to_(to),
      exact_(std::isfinite(from) && std::isfinite(to)),
      sourceValues_(sources_.size()) {
    const std::size_t slots = exact_ ? pixels_ : pixels_ * BinsPerPixel;
    values_.assign(slots * sources_.size(), Extent{});
    if (!exact_) {
        binTimes_.assign(slots, Extent{});
    }
}

std::size_t EnvelopeBuilder::Slot(std::int64_t index) const {
    const auto size = static_cast<std::int64_t>(binTimes_.size());
    return static_cast<std::size_t>(((index % size) + size) % size);
}

std::size_t EnvelopeBuilder::Pixel(double time, double from, double to) const {
    if (!(to > from)) {
        return 0;
    }
    const double at = std::floor((time - from) / (to - from) * static_cast<double>(pixels_ - 1) + 0.5);
    return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(pixels_ - 1)));
}

// Twice the width: each pair of bins becomes one.
void EnvelopeBuilder::Widen() {
    const std::size_t sources = sources_.size();
    std::vector<Extent> values(values_.size());
    std::vector<Extent> times(binTimes_.size());
    width_ *= 2;
    for (std::int64_t n = low_; n <= high_; ++n) {
        const std::size_t from = Slot(n), to = Slot(FloorHalf(n));
        if (binTimes_[from].Empty()) {
            continue;
        }
        times[to].Take(binTimes_[from]);
        for (std::size_t j = 0; j < sources; ++j) {
            values[to * sources + j].Take(values_[from * sources + j]);
        }
    }
    values_ = std::move(values);
    binTimes_ = std::move(times);
    low_ = FloorHalf(low_);
    high_ = FloorHalf(high_);
}

void EnvelopeBuilder::Add(double time, const std::vector<double>& values) {
    if (!(std::fabs(time) <= TimeBound)) {
        return;
    }
    ++rows_;
    allTimes_.Take(time);
    if (time < from_ || time > to_) {  // false for an open end
        return;
    }
    ++drawn_;
    drawnTimes_.Take(time);
    std::size_t slot = 0;
    if (exact_) {
        slot = Pixel(time, from_, to_);
    } else {
        const auto ring = static_cast<std::int64_t>(binTimes_.size());
        auto n = static_cast<std::int64_t>(std::floor(time / width_));
        if (high_ < low_) {
            low_ = high_ = n;
        }
        while (std::max(high_, n) - std::min(low_, n) >= ring) {
            Widen();
            n = static_cast<std::int64_t>(std::floor(time / width_));
        }
        low_ = std::min(low_, n);
        high_ = std::max(high_, n);
        slot = Slot(n);
        binTimes_[slot].Take(time);
    }
    const std::size_t sources = sources_.size();
    for (std::size_t j = 0; j < sources; ++j) {
        const double v = sources_[j] < values.size() ? values[sources_[j]] : std::numeric_limits<double>::quiet_NaN();
        // An infinity is no reading, as the recording's writer holds it.
        if (std::isfinite(v)) {
            values_[slot * sources + j].Take(v);
            sourceValues_[j].Take(v);
        }
    }
}

Envelope EnvelopeBuilder::Finish() const {
    Envelope e;
    e.from = std::isfinite(from_) ? from_ : drawnTimes_.Empty() ? 0 : drawnTimes_.min;
    e.to = std::isfinite(to_) ? to_ : drawnTimes_.Empty() ? e.from : drawnTimes_.max;
    e.rows = drawn_;
    e.times = drawnTimes_;
    e.values = sourceValues_;
    const std::size_t sources = sources_.size();
    e.columns.assign(sources, std::vector<Extent>(pixels_));
    if (exact_) {
        for (std::size_t p = 0; p < pixels_; ++p) {
            for (std::size_t j = 0; j < sources; ++j) {
                e.columns[j][p] = values_[p * sources + j];
            }
        }
        return e;
    }
    for (std::int64_t n = low_; n <= high_; ++n) {
        const std::size_t slot = Slot(n);
        const Extent& t = binTimes_[slot];
        if (t.Empty()) {
            continue;
        }
        std::size_t p = Pixel(t.min, e.from, e.to);
        if (Pixel(t.max, e.from, e.to) != p) {
            p = Pixel(t.min / 2 + t.max / 2, e.from, e.to);
        }
        for (std::size_t j = 0; j < sources; ++j) {
            e.columns[j][p].Take(values_[slot * sources + j]);
        }
    }
    return e;
}

}  // namespace sensorhost::plot
