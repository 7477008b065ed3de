// sensorhost plot, its data: the rows of a recording reduced, in one pass
// and in memory that does not grow with the rows, to the lowest and highest
// value of each source at each pixel column of the chart. Platform-neutral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/exact_sum.h"

namespace sensorhost::plot {

// The lowest and highest of some values; empty until one is taken.
struct Extent {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();

    bool Empty() const { return !(min <= max); }
    void Take(double value) {
        min = value < min ? value : min;
        max = value > max ? value : max;
    }
    void Take(const Extent& other) {
        if (!other.Empty()) {
            Take(other.min);
            Take(other.max);
        }
    }
};

// Pixel columns first..last, both included.
struct Span {
    std::size_t first = 0, last = 0;
};

// What the chart draws: the time axis and, per source, an extent per pixel
// column (empty where no row fell).
struct Envelope {
    double from = 0, to = 0;  // milliseconds since 1601 (UTC); `to` may equal `from`
    std::vector<std::vector<Extent>> columns;  // [source][pixel]
    // [source][pixel]: the line starts anew at this column rather than come
    // from the column before it that has a value, because the source's rows
    // there are more than `gap` apart or an outage lies between them.
    std::vector<std::vector<bool>> breaks;
    // The columns of outage rows (every cell empty: the producer was not
    // up), joined across columns where no row fell at all.
    std::vector<Span> outages;
    std::vector<Extent> values;                // per source, over the rows drawn
    std::vector<double> means;                 // per source, over the rows drawn; NaN for none
    long rows = 0;                             // the rows that lie between from and to
    Extent times;                              // of those rows
    // The usual spacing of the rows (the median of the spacings of
    // consecutive rows, to about 2 %; NaN when no two rows have one) and the
    // spacing beyond which rows are no longer one line: more than three
    // intervals, and never less than GapFloorMs.
    double interval = 0, gap = 0;
};

// Rows closer than this are never a gap, however fast the recording: a
// second's hiccup of a loaded machine is no hole in the readings.
inline constexpr double GapFloorMs = 1000;
inline constexpr double GapIntervals = 3;

// Per slot (a pixel column of the chart, or a bin of time) the extent of
// each source's values and of their times, and the times of the slot's
// outage rows and of its other rows. Only extents: slots that took the same
// rows hold the same, whatever the order the rows came in or the parts they
// were split into.
class Slots {
public:
    Slots(std::size_t count, std::size_t sources);

    // A row into `slot`: its time, all its values (see EnvelopeBuilder::Add)
    // and the indexes among them of the sources drawn.
    // `whole`: every source drawn has a value in this row (as RowRun::Take
    // says), which need not be tested again.
    void Take(std::size_t slot, double time, const std::vector<double>& values, const std::vector<std::size_t>& drawn,
              bool outage, bool whole = false);
    // Slot `from` of `other` into slot `to`.
    void TakeSlot(std::size_t to, const Slots& other, std::size_t from);

    std::size_t Count() const { return outageTimes_.size(); }
    std::size_t Sources() const { return sources_; }
    const Extent& Values(std::size_t slot, std::size_t source) const { return values_[slot * sources_ + source]; }
    Extent ValueTimes(std::size_t slot, std::size_t source) const {
        Extent times = valueTimes_[slot * sources_ + source];
        times.Take(wholeTimes_[slot]);
        return times;
    }
    const Extent& OutageTimes(std::size_t slot) const { return outageTimes_[slot]; }
    const Extent& LiveTimes(std::size_t slot) const { return liveTimes_[slot]; }
    bool Empty(std::size_t slot) const { return outageTimes_[slot].Empty() && liveTimes_[slot].Empty(); }

private:
    std::size_t sources_;
    std::vector<Extent> values_;       // [slot * sources + source]
    // The times of the values: of a row with a value of every source drawn
    // (nearly every row) once, in wholeTimes_, and of any other row in
    // valueTimes_ per source that has a value.
    std::vector<Extent> valueTimes_;   // [slot * sources + source]
    std::vector<Extent> wholeTimes_;   // [slot]
    std::vector<Extent> outageTimes_;  // [slot]
    std::vector<Extent> liveTimes_;    // [slot]
};

// The pixel columns that some rows fall in, and only those: a part of a
// long recording covers a few columns of the chart, and a thread that reads
// it keeps no more than them. Grows to cover any column a row falls in.
class PixelWindow {
public:
    explicit PixelWindow(std::size_t sources = 0) : slots_(0, sources) {}

    void Take(std::size_t pixel, double time, const std::vector<double>& values, const std::vector<std::size_t>& drawn,
              bool outage, bool whole = false);
    // Every column into the same column of a whole chart's slots.
    void MergeInto(Slots& chart) const;

private:
    std::size_t first_ = 0;  // the column of slot 0
    Slots slots_;
};

// What a run of consecutive rows of a recording says beyond their slots:
// their count, times, spacings, and each source's lowest, highest and mean
// reading. Runs of a recording cut into parts append to the run of the
// whole. Sums are exact, so that the means are the same wherever the cuts
// lie, however many threads read the parts, and whether the rows are in one
// file or several.
class RowRun {
public:
    explicit RowRun(std::size_t sources = 0);

    // A row in file order; `drawn`: it lies between the chart's ends.
    // `decimals`: each value as the decimal its text spells (from the
    // recording's reader), or null, and then each value is summed as the
    // double it is.
    // True for a row drawn with a value of every source drawn.
    bool Take(double time, const std::vector<double>& values, const std::vector<hwtools::ExactDecimal>* decimals,
              const std::vector<std::size_t>& sources, bool drawn);
    // The rows that follow these in the file.
    void Append(const RowRun& next);

    long rows = 0, drawn = 0;  // rows with a time, and of those the ones drawn
    Extent times;              // of every row with a time
    Extent drawnTimes;
    std::vector<hwtools::ExactSum> sums;  // per source, over the rows drawn (their extents are the slots')
    // Per source: its values among the rows drawn.
    std::int64_t Count(std::size_t source) const { return wholeRows + counts[source]; }
    // The spacings of consecutive rows, counted by their logarithm: a median
    // in memory that does not grow with the rows, and that an appended
    // file's jump in time moves by one count only.
    std::vector<long> spacings;
    double first, last;  // the times of the first and the last row; NaN for none

private:
    // Rows drawn with a value of every source, counted once, and each
    // source's values in the other rows drawn.
    std::int64_t wholeRows = 0;
    std::vector<std::int64_t> counts;
    // The last spacing counted and its bin.
    double lastSpacing_ = -1;
    std::size_t lastSpacingBin_ = 0;
};

// The envelope of rows: `slots` holds one slot per pixel column, `from` and
// `to` are the chart's ends, or NaN for an end that is the time of the
// earliest or latest row drawn.
Envelope Summarize(const Slots& pixels, const RowRun& run, double from, double to);

// The pixel column of a time on a time axis of `pixels` columns from `from`
// to `to`, the nearest, and the first or last for a time beyond the axis.
std::size_t PixelOf(double time, double from, double to, std::size_t pixels);

// Times beyond this many milliseconds (some 285,000 years from 1601) are no
// times a recording holds; they are not drawn, so that a bin's number always
// fits its integer.
inline constexpr double TimeBound = 9007199254740992.0;  // 2^53

// Takes rows one at a time, in any time order. Each end of the time range is
// either given (from --from, --to) or open, to be the time of the earliest
// or latest row. With both ends given each row goes straight to its pixel
// column. With an end open the rows go to a finer grid of time bins (eight
// per pixel) whose width doubles whenever the rows outgrow it, so that a
// bin is never wider than a quarter of a pixel. At the end each bin goes to
// the pixel column of its rows' times; a bin whose rows straddle two columns
// goes to that of their middle, a quarter of a pixel at most from each row.
class EnvelopeBuilder {
public:
    // `sources`: the indexes, into each row's values, of the sources drawn.
    // `from`, `to`: NaN for an open end.
    EnvelopeBuilder(std::vector<std::size_t> sources, std::size_t pixels, double from, double to);

    // A row: its time and all its values (NaN, or any value that is not
    // finite, for none), and whether it is an outage (every cell of the
    // recording's row empty, whatever the sources drawn). A row with no
    // finite time, or outside a given end, is not drawn; Times() still
    // counts a finite one, and its spacing from the row before it in the
    // file counts towards the interval.
    void Add(double time, const std::vector<double>& values, bool outage = false,
             const std::vector<hwtools::ExactDecimal>* decimals = nullptr);

    // Every finite row time taken, drawn or not.
    const Extent& Times() const { return run_.times; }
    long Rows() const { return run_.rows; }

    Envelope Finish() const;

private:
    std::size_t Slot(std::int64_t index) const;
    void Widen();

    std::vector<std::size_t> sources_;
    std::size_t pixels_;
    double from_, to_;
    bool exact_;

    // The exact form's slots are the pixel columns. The binned form's are a
    // ring of bins, each bin at the slot of its number (its start divided
    // by the width) modulo the ring's size; [low_, high_] are the numbers of
    // the earliest and latest bin in use, never more than a ring apart, and
    // every slot outside them is empty.
    Slots slots_;
    std::vector<Extent> binTimes_;  // [slot]: the times of its rows (binned form only)
    double width_ = 1;  // milliseconds, a power of two
    std::int64_t low_ = 0, high_ = -1;
    RowRun run_;
};

}  // namespace sensorhost::plot
