// How the live views show sources and their values: the list, watch's
// frames and gauges, and sample's JSON lines.
#pragma once

#include <string>
#include <vector>

#include "sensorhost/core/source.h"

namespace sensorhost {



// A bar of `width` cells between the source's limits, with a mark at every
// grid step; '<' or '>' at the end when the value lies outside the scale.
std::string Gauge(const Source& source, double value, int width);

// The list, with each source's configuration key beside its name, in lines
// that stay short of `width` columns (0: no limit): names that would pass it
// are cut, ending in "~".
std::string ListTable(const std::vector<Source>& sources, const std::vector<std::string>& keys, int width = 0);


// The lowest, highest and mean reading of one source over a stretch of
// time; no reading (NaN) counts for nothing.
struct Extremes {
    double min = 0, max = 0, sum = 0;
    long count = 0;
    double Average() const { return count > 0 ? sum / static_cast<double>(count) : 0; }
};

// Extremes of every source since the start or the last Reset; a frame with
// another number of sources (a restarted producer) starts them afresh.
class RunningExtremes {
public:
    void Add(const std::vector<double>& values);
    void Reset() { perSource_.clear(); }
    const std::vector<Extremes>& PerSource() const { return perSource_; }

private:
    std::vector<Extremes> perSource_;
};

// How the console is asked to colour a stretch of a frame's line.
enum class Emphasis { BeyondLimits, Alarm };
struct Highlight {
    std::size_t line;    // of the frame, the header being 0
    std::size_t column;  // in cells
    std::size_t cells;
    Emphasis emphasis;
};

// What a frame shows besides the values, each optional (null: none).
struct WatchMarks {
    const std::vector<Extremes>* extremes = nullptr;  // per source: min, average, max
    const std::vector<bool>* alarms = nullptr;        // per source: one of its alarms holds
    // The page asked for, from 0, when not every source fits the window;
    // one past the last shows the last.
    std::size_t page = 0;
    // What the header says after the sources' count: the producer's state
    // or what just happened; empty for the keys the watch takes.
    std::string status;
    // Whether keys are read: the header names them, else the pages turn
    // by themselves and it says so.
    bool keys = false;
};

struct WatchScreen {
    std::vector<std::string> lines;
    std::vector<Highlight> highlights;
    std::size_t page = 0, pages = 1;  // the page shown, from 0, of how many
    std::size_t first = 0, shown = 0;  // the sources on it: from `first`, `shown` of them
};

// How long a page stays when no key turns it.
inline constexpr double PageTurnMs = 5000;

// The widest gauge: at more columns a bar only grows coarser to read.
inline constexpr std::size_t MaxGaugeCells = 60;

// One frame of watch, fitted to a window of `width` by `height` cells (0 for
// no limit): no line reaches the last column, and the frame leaves the last
// row free, so a console never wraps or scrolls it. `header` is the clock
// and the count; the frame adds the page, `marks.status` or the keys. One
// source a row shows its value, its min, average and max, a gauge and its
// limits, dropping the limits first, then the extremes, as the width
// shrinks. With more sources than rows they go into columns, as many as
// keep every name whole, as few as need no more pages, each showing what
// its width allows of the same ('<' or '>' after a value beyond the scale
// where no gauge shows it); what does not fit goes on further pages, the
// header says which page this is, and a last line how --only chooses
// sources. A source whose alarm holds starts its row (or cell) with '!'.
WatchScreen WatchFrame(const std::string& header, const std::vector<Source>& sources,
                       const std::vector<double>& values, int width, int height, const WatchMarks& marks = {});



// One JSON line of sample: `stale` when the values are no readings now,
// `producer` the state's word; a source whose alarm holds (`alarms`, when
// given) carries "alarm":true.
std::string JsonLine(const std::string& time, bool stale, const std::string& producer,
                     const std::vector<Source>& sources, const std::vector<double>& values,
                     const std::vector<bool>* alarms = nullptr);


}  // namespace sensorhost
