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

// Spacings from 2^-10 ms to 2^54 ms in steps of a sixteenth of an octave: a
// median read from them is within 2.2 % of the true one.
constexpr int SpacingLowLog2 = -10, SpacingOctaves = 64, SpacingSteps = 16;

std::size_t SpacingBin(double ms) {
    const double at = std::floor((std::log2(ms) - SpacingLowLog2) * SpacingSteps);
    return static_cast<std::size_t>(std::clamp(at, 0.0, double{SpacingOctaves * SpacingSteps - 1}));
}

double SpacingOf(std::size_t bin) {
    return std::exp2((static_cast<double>(bin) + 0.5) / SpacingSteps + SpacingLowLog2);
}

}  // namespace

EnvelopeBuilder::EnvelopeBuilder(std::vector<std::size_t> sources, std::size_t pixels, double from, double to)
    : sources_(std::move(sources)),
      pixels_(std::max<std::size_t>(pixels, 1)),
      from_(from),
      to_(to),
      exact_(std::isfinite(from) && std::isfinite(to)),
      sourceValues_(sources_.size()),
      sourceMeans_(sources_.size(), 0.0),
      sourceCounts_(sources_.size(), 0),
      spacings_(SpacingOctaves * SpacingSteps, 0),
      lastTime_(std::numeric_limits<double>::quiet_NaN()) {
    const std::size_t slots = exact_ ? pixels_ : pixels_ * BinsPerPixel;
    values_.assign(slots * sources_.size(), Extent{});
    valueTimes_.assign(slots * sources_.size(), Extent{});
    outageTimes_.assign(slots, Extent{});
    liveTimes_.assign(slots, Extent{});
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
    std::vector<Extent> values(values_.size()), valueTimes(valueTimes_.size());
    std::vector<Extent> times(binTimes_.size()), outages(binTimes_.size()), live(binTimes_.size());
    width_ *= 2;
    for (std::int64_t n = low_; n <= high_; ++n) {
        const std::size_t from = Slot(n), to = Slot(FloorHalf(n));
        if (binTimes_[from].Empty()) {
            continue;
        }
        times[to].Take(binTimes_[from]);
        outages[to].Take(outageTimes_[from]);
        live[to].Take(liveTimes_[from]);
        for (std::size_t j = 0; j < sources; ++j) {
            values[to * sources + j].Take(values_[from * sources + j]);
            valueTimes[to * sources + j].Take(valueTimes_[from * sources + j]);
        }
    }
    values_ = std::move(values);
    valueTimes_ = std::move(valueTimes);
    binTimes_ = std::move(times);
    outageTimes_ = std::move(outages);
    liveTimes_ = std::move(live);
    low_ = FloorHalf(low_);
    high_ = FloorHalf(high_);
}

void EnvelopeBuilder::Add(double time, const std::vector<double>& values, bool outage) {
    if (!(std::fabs(time) <= TimeBound)) {
        return;
    }
    // Rows that go back in time (an appended file after the clock was set
    // back) or repeat one give no spacing.
    if (time > lastTime_) {
        ++spacings_[SpacingBin(time - lastTime_)];
    }
    lastTime_ = time;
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
    (outage ? outageTimes_ : liveTimes_)[slot].Take(time);
    const std::size_t sources = sources_.size();
    for (std::size_t j = 0; j < sources; ++j) {
        const double v = sources_[j] < values.size() ? values[sources_[j]] : std::numeric_limits<double>::quiet_NaN();
        // An infinity is no reading, as the recording's writer holds it.
        if (std::isfinite(v)) {
            values_[slot * sources + j].Take(v);
            valueTimes_[slot * sources + j].Take(time);
            sourceValues_[j].Take(v);
            // A running mean, which no sum of values near the doubles' ends
            // can overflow.
            const double n = static_cast<double>(++sourceCounts_[j]);
            sourceMeans_[j] += v / n - sourceMeans_[j] / n;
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
    for (std::size_t j = 0; j < sources; ++j) {
        const Extent& v = sourceValues_[j];
        e.means.push_back(sourceCounts_[j] == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                : std::clamp(sourceMeans_[j], v.min, v.max));
    }

    long spacings = 0;
    for (const long count : spacings_) {
        spacings += count;
    }
    e.interval = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t bin = 0, below = 0; bin < spacings_.size() && spacings > 0; ++bin) {
        below += static_cast<std::size_t>(spacings_[bin]);
        if (2 * below >= static_cast<std::size_t>(spacings)) {
            e.interval = SpacingOf(bin);
            break;
        }
    }
    e.gap = std::isnan(e.interval) ? std::numeric_limits<double>::infinity()
                                   : std::max(GapIntervals * e.interval, GapFloorMs);

    // Each slot to its pixel column: the exact form's slots are the columns.
    e.columns.assign(sources, std::vector<Extent>(pixels_));
    std::vector<std::vector<Extent>> valueTimes(sources, std::vector<Extent>(pixels_));
    std::vector<Extent> outages(pixels_), live(pixels_);
    const auto take = [&](std::size_t slot, std::size_t p) {
        outages[p].Take(outageTimes_[slot]);
        live[p].Take(liveTimes_[slot]);
        for (std::size_t j = 0; j < sources; ++j) {
            e.columns[j][p].Take(values_[slot * sources + j]);
            valueTimes[j][p].Take(valueTimes_[slot * sources + j]);
        }
    };
    if (exact_) {
        for (std::size_t p = 0; p < pixels_; ++p) {
            take(p, p);
        }
    } else {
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
            take(slot, p);
        }
    }

    // A line goes from one column with a value to the next unless the
    // source's rows there lie more than a gap apart, or an outage row lies
    // between them. Within one column no gap can be seen.
    e.breaks.assign(sources, std::vector<bool>(pixels_, false));
    for (std::size_t j = 0; j < sources; ++j) {
        std::size_t previous = pixels_;
        for (std::size_t q = 0; q < pixels_; ++q) {
            if (e.columns[j][q].Empty()) {
                continue;
            }
            if (previous < pixels_) {
                const double after = valueTimes[j][previous].max, before = valueTimes[j][q].min;
                bool cut = before - after > e.gap;
                for (std::size_t c = previous; c <= q && !cut; ++c) {
                    cut = !outages[c].Empty() && outages[c].max > after && outages[c].min < before;
                }
                e.breaks[j][q] = cut;
            }
            previous = q;
        }
    }

    // Runs of columns with outage rows, joined across columns without rows.
    bool open = false;
    for (std::size_t p = 0; p < pixels_; ++p) {
        if (!outages[p].Empty()) {
            if (open) {
                e.outages.back().last = p;
            } else {
                e.outages.push_back({p, p});
                open = true;
            }
        }
        if (!live[p].Empty()) {
            // A column with readings ends the run, unless its outage rows
            // come after them.
            open = !outages[p].Empty() && outages[p].max > live[p].max;
        }
    }
    return e;
}

}  // namespace sensorhost::plot
