#include "sensorhost/plot/data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace sensorhost::plot {
namespace {

// Enough bins that a bin is at most a quarter of a pixel wide however the
// rows arrive: after a widening the rows fill at least half of the ring.
constexpr std::size_t BinsPerPixel = 8;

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

Slots::Slots(std::size_t count, std::size_t sources)
    : sources_(sources),
      values_(count * sources),
      valueTimes_(count * sources),
      wholeTimes_(count),
      outageTimes_(count),
      liveTimes_(count) {}

void Slots::Take(std::size_t slot, double time, const std::vector<double>& values,
                 const std::vector<std::size_t>& drawn, bool outage, bool whole) {
    (outage ? outageTimes_ : liveTimes_)[slot].Take(time);
    Extent* v = &values_[slot * sources_];
    Extent* t = &valueTimes_[slot * sources_];
    const double* const row = values.data();
    const std::size_t count = values.size();
    const std::size_t* const sources = drawn.data();
    const std::size_t taken = sources_;
    if (whole) {
        for (std::size_t j = 0; j < taken; ++j) {
            v[j].Take(row[sources[j]]);
        }
        wholeTimes_[slot].Take(time);
        return;
    }
    whole = true;
    for (std::size_t j = 0; j < taken; ++j) {
        const std::size_t s = sources[j];
        // An infinity is no reading, as the recording's writer holds it.
        if (s < count && std::isfinite(row[s])) {
            v[j].Take(row[s]);
        } else {
            whole = false;
        }
    }
    if (whole) {
        wholeTimes_[slot].Take(time);
        return;
    }
    for (std::size_t j = 0; j < taken; ++j) {
        const std::size_t s = sources[j];
        if (s < count && std::isfinite(row[s])) {
            t[j].Take(time);
        }
    }
}

void Slots::TakeSlot(std::size_t to, const Slots& other, std::size_t from) {
    outageTimes_[to].Take(other.outageTimes_[from]);
    liveTimes_[to].Take(other.liveTimes_[from]);
    wholeTimes_[to].Take(other.wholeTimes_[from]);
    for (std::size_t j = 0; j < sources_; ++j) {
        values_[to * sources_ + j].Take(other.values_[from * sources_ + j]);
        valueTimes_[to * sources_ + j].Take(other.valueTimes_[from * sources_ + j]);
    }
}

void PixelWindow::Take(std::size_t pixel, double time, const std::vector<double>& values,
                       const std::vector<std::size_t>& drawn, bool outage, bool whole) {
    if (slots_.Count() == 0 || pixel < first_ || pixel >= first_ + slots_.Count()) {
        // Twice as wide at least, so that a window grows a few times only.
        const std::size_t low = slots_.Count() == 0 ? pixel : std::min(first_, pixel);
        const std::size_t high = slots_.Count() == 0 ? pixel + 1 : std::max(first_ + slots_.Count(), pixel + 1);
        const std::size_t count = std::max({high - low, 2 * slots_.Count(), std::size_t{16}});
        // Rows run forward in time: the window grows on in their direction.
        const std::size_t from = slots_.Count() == 0 ? pixel : pixel < first_ ? high - std::min(high, count) : low;
        Slots wider(count, slots_.Sources());
        for (std::size_t s = 0; s < slots_.Count(); ++s) {
            wider.TakeSlot(first_ + s - from, slots_, s);
        }
        slots_ = std::move(wider);
        first_ = from;
    }
    slots_.Take(pixel - first_, time, values, drawn, outage, whole);
}

void PixelWindow::MergeInto(Slots& chart) const {
    for (std::size_t s = 0; s < slots_.Count() && first_ + s < chart.Count(); ++s) {
        if (!slots_.Empty(s)) {
            chart.TakeSlot(first_ + s, slots_, s);
        }
    }
}

RowRun::RowRun(std::size_t sources)
    : sums(sources),
      spacings(SpacingOctaves * SpacingSteps, 0),
      first(std::numeric_limits<double>::quiet_NaN()),
      last(std::numeric_limits<double>::quiet_NaN()),
      counts(sources, 0) {}

bool RowRun::Take(double time, const std::vector<double>& rowValues,
                  const std::vector<hwtools::ExactDecimal>* decimals, const std::vector<std::size_t>& sources,
                  bool isDrawn) {
    // Rows that go back in time (an appended file after the clock was set
    // back) or repeat one give no spacing.
    if (time > last) {
        // Rows come at one interval, nearly always: a logarithm for each
        // would cost more than the rest of the row's bookkeeping.
        const double spacing = time - last;
        if (spacing != lastSpacing_) {
            lastSpacing_ = spacing;
            lastSpacingBin_ = SpacingBin(spacing);
        }
        ++spacings[lastSpacingBin_];
    }
    if (rows++ == 0) {
        first = time;
    }
    last = time;
    times.Take(time);
    if (!isDrawn) {
        return false;
    }
    ++drawn;
    drawnTimes.Take(time);
    // The decimal by reference, never a copy: a copy made with one wide
    // store and read back in words stalls the processor on every value.
    static const hwtools::ExactDecimal none{};
    const double* const values = rowValues.data();
    const std::size_t valueCount = rowValues.size();
    const hwtools::ExactDecimal* const spelled = decimals != nullptr ? decimals->data() : nullptr;
    const std::size_t spelledCount = decimals != nullptr ? decimals->size() : 0;
    // In locals, so that the stores of one value do not make the compiler
    // load them anew for the next.
    const std::size_t* const drawnSources = sources.data();
    const std::size_t drawnCount = sources.size();
    hwtools::ExactSum* const sum = sums.data();
    bool whole = true;
    for (std::size_t j = 0; j < drawnCount; ++j) {
        const std::size_t s = drawnSources[j];
        if (s < valueCount && std::isfinite(values[s])) {
            sum[j].Add(s < spelledCount ? spelled[s] : none, values[s]);
        } else {
            whole = false;
        }
    }
    if (whole) {
        ++wholeRows;
        return true;
    }
    for (std::size_t j = 0; j < drawnCount; ++j) {
        const std::size_t s = drawnSources[j];
        if (s < valueCount && std::isfinite(values[s])) {
            ++counts[j];
        }
    }
    return false;
}

void RowRun::Append(const RowRun& next) {
    if (next.rows == 0) {
        return;
    }
    if (rows == 0) {
        *this = next;
        return;
    }
    if (next.first > last) {
        ++spacings[SpacingBin(next.first - last)];
    }
    for (std::size_t bin = 0; bin < spacings.size(); ++bin) {
        spacings[bin] += next.spacings[bin];
    }
    rows += next.rows;
    drawn += next.drawn;
    times.Take(next.times);
    drawnTimes.Take(next.drawnTimes);
    wholeRows += next.wholeRows;
    for (std::size_t j = 0; j < sums.size(); ++j) {
        if (next.Count(j) > 0) {
            counts[j] += next.counts[j];
            sums[j].Add(next.sums[j]);
        }
    }
    last = next.last;
}

std::size_t PixelOf(double time, double from, double to, std::size_t pixels) {
    if (!(to > from) || pixels < 2) {
        return 0;
    }
    const double at = std::floor((time - from) / (to - from) * static_cast<double>(pixels - 1) + 0.5);
    return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(pixels - 1)));
}

namespace {

double FromOf(double from, const RowRun& run) {
    return std::isfinite(from) ? from : run.drawnTimes.Empty() ? 0 : run.drawnTimes.min;
}

double ToOf(double to, double from, const RowRun& run) {
    return std::isfinite(to) ? to : run.drawnTimes.Empty() ? from : run.drawnTimes.max;
}

}  // namespace

Envelope Summarize(const Slots& pixelSlots, const RowRun& run, double from, double to) {
    const std::size_t pixels = pixelSlots.Count();
    Envelope e;
    e.from = FromOf(from, run);
    e.to = ToOf(to, e.from, run);
    e.rows = run.drawn;
    e.times = run.drawnTimes;
    const std::size_t sources = pixelSlots.Sources();
    // Every value drawn lies in a slot.
    e.values.assign(sources, Extent{});
    for (std::size_t p = 0; p < pixels; ++p) {
        for (std::size_t j = 0; j < sources; ++j) {
            e.values[j].Take(pixelSlots.Values(p, j));
        }
    }
    for (std::size_t j = 0; j < sources; ++j) {
        const Extent& v = e.values[j];
        e.means.push_back(run.Count(j) == 0 ? std::numeric_limits<double>::quiet_NaN()
                                            : std::clamp(run.sums[j].Mean(run.Count(j)), v.min, v.max));
    }

    long spacings = 0;
    for (const long count : run.spacings) {
        spacings += count;
    }
    e.interval = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t bin = 0, below = 0; bin < run.spacings.size() && spacings > 0; ++bin) {
        below += static_cast<std::size_t>(run.spacings[bin]);
        if (2 * below >= static_cast<std::size_t>(spacings)) {
            e.interval = SpacingOf(bin);
            break;
        }
    }
    e.gap = std::isnan(e.interval) ? std::numeric_limits<double>::infinity()
                                   : std::max(GapIntervals * e.interval, GapFloorMs);

    e.columns.assign(sources, std::vector<Extent>(pixels));
    for (std::size_t j = 0; j < sources; ++j) {
        for (std::size_t p = 0; p < pixels; ++p) {
            e.columns[j][p] = pixelSlots.Values(p, j);
        }
    }

    // A line goes from one column with a value to the next unless the
    // source's rows there lie more than a gap apart, or an outage row lies
    // between them. Within one column no gap can be seen.
    e.breaks.assign(sources, std::vector<bool>(pixels, false));
    for (std::size_t j = 0; j < sources; ++j) {
        std::size_t previous = pixels;
        for (std::size_t q = 0; q < pixels; ++q) {
            if (e.columns[j][q].Empty()) {
                continue;
            }
            if (previous < pixels) {
                const double after = pixelSlots.ValueTimes(previous, j).max, before = pixelSlots.ValueTimes(q, j).min;
                bool cut = before - after > e.gap;
                for (std::size_t c = previous; c <= q && !cut; ++c) {
                    const Extent& outage = pixelSlots.OutageTimes(c);
                    cut = !outage.Empty() && outage.max > after && outage.min < before;
                }
                e.breaks[j][q] = cut;
            }
            previous = q;
        }
    }

    // Runs of columns with outage rows, joined across columns without rows.
    bool open = false;
    for (std::size_t p = 0; p < pixels; ++p) {
        const Extent& outage = pixelSlots.OutageTimes(p);
        const Extent& live = pixelSlots.LiveTimes(p);
        if (!outage.Empty()) {
            if (open) {
                e.outages.back().last = p;
            } else {
                e.outages.push_back({p, p});
                open = true;
            }
        }
        if (!live.Empty()) {
            // A column with readings ends the run, unless its outage rows
            // come after them.
            open = !outage.Empty() && outage.max > live.max;
        }
    }
    return e;
}

EnvelopeBuilder::EnvelopeBuilder(std::vector<std::size_t> sources, std::size_t pixels, double from, double to)
    : sources_(std::move(sources)),
      pixels_(std::max<std::size_t>(pixels, 1)),
      from_(from),
      to_(to),
      exact_(std::isfinite(from) && std::isfinite(to)),
      slots_(exact_ ? pixels_ : pixels_ * BinsPerPixel, sources_.size()),
      run_(sources_.size()) {
    if (!exact_) {
        binTimes_.assign(slots_.Count(), Extent{});
    }
}

std::size_t EnvelopeBuilder::Slot(std::int64_t index) const {
    const auto size = static_cast<std::int64_t>(binTimes_.size());
    return static_cast<std::size_t>(((index % size) + size) % size);
}

// Twice the width: each pair of bins becomes one.
void EnvelopeBuilder::Widen() {
    Slots slots(slots_.Count(), sources_.size());
    std::vector<Extent> times(binTimes_.size());
    width_ *= 2;
    for (std::int64_t n = low_; n <= high_; ++n) {
        const std::size_t from = Slot(n), to = Slot(FloorHalf(n));
        if (binTimes_[from].Empty()) {
            continue;
        }
        times[to].Take(binTimes_[from]);
        slots.TakeSlot(to, slots_, from);
    }
    slots_ = std::move(slots);
    binTimes_ = std::move(times);
    low_ = FloorHalf(low_);
    high_ = FloorHalf(high_);
}

void EnvelopeBuilder::Add(double time, const std::vector<double>& values, bool outage,
                          const std::vector<hwtools::ExactDecimal>* decimals) {
    if (!(std::fabs(time) <= TimeBound)) {
        return;
    }
    const bool drawn = !(time < from_ || time > to_);  // true for an open end
    const bool whole = run_.Take(time, values, decimals, sources_, drawn);
    if (!drawn) {
        return;
    }
    std::size_t slot = 0;
    if (exact_) {
        slot = PixelOf(time, from_, to_, pixels_);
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
    slots_.Take(slot, time, values, sources_, outage, whole);
}

Envelope EnvelopeBuilder::Finish() const {
    if (exact_) {
        return Summarize(slots_, run_, from_, to_);
    }
    // Each bin to the pixel column of its rows' times.
    const double from = FromOf(from_, run_), to = ToOf(to_, from, run_);
    Slots pixels(pixels_, sources_.size());
    for (std::int64_t n = low_; n <= high_; ++n) {
        const std::size_t slot = Slot(n);
        const Extent& t = binTimes_[slot];
        if (t.Empty()) {
            continue;
        }
        std::size_t p = PixelOf(t.min, from, to, pixels_);
        if (PixelOf(t.max, from, to, pixels_) != p) {
            p = PixelOf(t.min / 2 + t.max / 2, from, to, pixels_);
        }
        pixels.TakeSlot(p, slots_, slot);
    }
    return Summarize(pixels, run_, from_, to_);
}

}  // namespace sensorhost::plot
