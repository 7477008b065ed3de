// sensorhost plot, its data: the rows of a recording reduced, in one pass
// and in memory that does not grow with the rows, to the lowest and highest
// value of each source at each pixel column of the chart. Platform-neutral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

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

// What the chart draws: the time axis and, per source, an extent per pixel
// column (empty where no row fell).
struct Envelope {
    double from = 0, to = 0;  // milliseconds since 1601 (UTC); `to` may equal `from`
    std::vector<std::vector<Extent>> columns;  // [source][pixel]
    std::vector<Extent> values;                // per source, over the rows drawn
    long rows = 0;                             // the rows that lie between from and to
    Extent times;                              // of those rows
};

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
    // finite, for none). A row with no finite time, or outside a given end,
    // is not drawn; Times() still counts a finite one.
    void Add(double time, const std::vector<double>& values);

    // Every finite row time taken, drawn or not.
    const Extent& Times() const { return allTimes_; }
    long Rows() const { return rows_; }

    Envelope Finish() const;

private:
    std::size_t Slot(std::int64_t index) const;
    void Widen();
    std::size_t Pixel(double time, double from, double to) const;

    std::vector<std::size_t> sources_;
    std::size_t pixels_;
    double from_, to_;
    bool exact_;

    // Both forms keep an extent per source per slot. The exact form's slots
    // are the pixel columns. The binned form's are a ring of bins, each
    // bin at the slot of its number (its start divided by the width)
    // modulo the ring's size; [low_, high_] are the numbers of the earliest
    // and latest bin in use, never more than a ring apart, and every slot
    // outside them is empty.
    std::vector<Extent> values_;    // [slot * sources + source]
    std::vector<Extent> binTimes_;  // [slot]: the times of its rows
    double width_ = 1;  // milliseconds, a power of two
    std::int64_t low_ = 0, high_ = -1;

    Extent allTimes_, drawnTimes_;
    std::vector<Extent> sourceValues_;
    long rows_ = 0, drawn_ = 0;
};

}  // namespace sensorhost::plot
