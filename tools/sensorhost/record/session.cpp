/*
 * Turns a sequence of producer samples into rows of a recording, spoken messages and a closing
 * summary. Take drives each step: it refuses samples from other sources, has WriteRow write the
 * row and check the alarms, and then lets TrackGap compare the producer's state with that of the
 * row before. Those steps fill the counters and ranges that Progress and Summary read later.
 * Values are matched to sources by position throughout, so the selection must keep its sources and
 * their order during the run.
 */
#include "sensorhost/record/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/numbers.h"
#include "common/recording.h"
#include "common/text.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/host.h"

namespace sensorhost {
namespace {

// Whether the producer's sources are still those of the recording.
bool SameSources(const std::vector<Source>& a, const std::vector<Source>& b) {
    // Compared position by position, so the same sources in another order count as different: the
    // readings carry no names and would land under the wrong ones.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameSource(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// A stretch of time as the progress line shows it: "01:02:03".
std::string ClockOfMs(double ms) {
    // A negative stretch shows as zero. Hours are not wrapped at a day: 90000000 ms gives
    // "25:00:00".
    const auto seconds = static_cast<long>(std::max(0.0, ms) / 1000.0);
    char text[40];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace

// Starting at the infinities lets the first finite value replace both ends. Until then they are no
// readings, so a reader has to look at `n` first.
RecordingSession::Range::Range()
    : min(std::numeric_limits<double>::infinity()), max(-std::numeric_limits<double>::infinity()) {}

void RecordingSession::Range::Add(double v) {
    // A NaN or an infinity would spoil the sum for good. `n` counts just the values added, so each
    // source's mean is over its own readings.
    if (std::isfinite(v)) {
        min = std::min(min, v), max = std::max(max, v), sum += v, ++n;
    }
}

// The file and the selection are held by reference and must outlive the session. The ranges are
// sized here, once, so the shown sources must be settled before.
RecordingSession::RecordingSession(Recording& file, Selection& selection, const SessionSettings& settings,
                                   SessionOutput output, double startMs)
    : file_(file),
      selection_(selection),
      settings_(settings),
      output_(std::move(output)),
      startMs_(startMs),
      ranges_(selection.Shown().size()) {}

bool RecordingSession::Take(const ProducerSample& sample, const std::vector<Source>& published, const RowTime& time) {
    // Tested before anything is written, so that no row of other sources gets under this
    // recording's header.
    if (OthersPublished(sample, published)) {
        return false;
    }
    // No sensors at all is an outage, and the recording's own sources back
    // again go on in the same file.
    const ProducerState now = published.empty() && Publishing(sample.state) ? ProducerState::NoSensors : sample.state;
    const bool readings = Publishing(now);
    WriteRow(sample.values, readings, time);
    // Must come before the progress line, which reads the state and the start of the gap that this
    // call sets.
    TrackGap(now, sample.unchangedSeconds, time);
    if (output_.console) {
        output_.show("recording: " + Progress(time.elapsedMs) +
                         (readings ? std::string()
                                   : "  producer " + std::string(StateWord(gap_)) + " " +
                                         ClockOfMs(time.elapsedMs - gapStartMs_)),
                     false);
    }
    if (selection_.EndsForAlarm()) {
        return false;  // the row that started it is in the file
    }
    // With a count of 3 the tests are 1, 2 and 3 < 3, so the third row ends the run. Rows of an
    // outage count as well; without a limit nothing is counted.
    return settings_.count == 0 || ++taken_ < settings_.count;
}

bool RecordingSession::OthersPublished(const ProducerSample& sample, const std::vector<Source>& published) {
    const std::vector<Source>& all = selection_.All();
    // Compared with all the sources, not just the shown ones, since the selection's positions
    // refer to the full list. An empty list is left for Take to treat as an outage.
    if (!sample.sourcesChanged || published.empty() || SameSources(published, all)) {
        return false;
    }
    const std::string difference = SourcesDifference(all, published);
    other_ = "the producer now publishes " + hwtools::Counted(published.size(), "source", "sources") +
             (difference.empty() ? std::string() : " (" + difference + ")") + ", not the " +
             std::to_string(all.size()) +
             (selection_.Only().empty() ? " of this recording" : " this recording chose from");
    return true;
}

void RecordingSession::WriteRow(const std::vector<double>& sampled, bool readings, const RowTime& time) {
    std::vector<double> read = sampled;
    // A sample with another number of values cannot be matched to the sources by position, so its
    // row is left empty like that of an outage.
    if (!readings || read.size() != selection_.All().size()) {
        read.assign(selection_.All().size(), std::numeric_limits<double>::quiet_NaN());
    }
    // A producer back with any other source ends the recording, so the
    // selection made at the start names the same sources still.
    const std::vector<double> values = selection_.ShownValues(read);
    // Write returns a text when this row started a new file, and an empty one otherwise.
    const std::string started =
        file_.Write(time.utcMs, hwtools::RecordingRow(hwtools::FormatUtcTime(time.utcMs), values));
    if (!started.empty()) {
        // People read the console in local time; the name keeps UTC.
        Say("sensorhost: " + LocalClock(time.utcMs) + ": file " + std::to_string(file_.Files()) + ": " + started);
    }
    for (const std::string& removal : file_.Removals()) {
        Say("sensorhost: " + LocalClock(time.utcMs) + ": " + removal);
    }
    // An outage has no readings: it neither starts nor ends an alarm, and a
    // hold pending starts over after it.
    selection_.CheckAlarms(read, [&](const Alarm& a, const Source& source, double value) {
        Say(AlarmText(a, source, value, time.utcMs));
        if (output_.alarm) {
            output_.alarm(a, source, value);
        }
    });
    if (!readings) {
        ++outageRows_;
        return;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // `values` and the ranges both follow the order of the shown sources, so one index serves
        // both.
        ranges_[i].Add(values[i]);
    }
}

void RecordingSession::TrackGap(ProducerState now, double unchangedSeconds, const RowTime& time) {
    const bool readings = Publishing(now);
    // True when an outage starts, when it ends, and when its reason changes, as from no sensors to
    // frozen. Rows that merely continue the last state say nothing.
    if (readings != Publishing(gap_) || (!readings && now != gap_)) {
        const std::string when = "sensorhost: " + LocalClock(time.utcMs) + ": ";
        // Just the step from readings into an outage sets the start and the count; a change of
        // reason keeps both, so the closing message covers the whole outage.
        if (Publishing(gap_)) {
            // Frozen readings are told only after the stale time; the
            // outage is counted from their last change.
            gapStartMs_ = now == ProducerState::Frozen ? time.elapsedMs - unchangedSeconds * 1000.0 : time.elapsedMs;
            gapRows_ = 0;
        }
        if (readings) {
            Say(when + "readings again after " + ClockOfMs(time.elapsedMs - gapStartMs_) + " (" +
                hwtools::Counted(gapRows_, "empty row", "empty rows") + ")");
        } else if (!output_.console) {
            // A console shows the outage on the progress line.
            Say(when + StateText(now, unchangedSeconds) + "; the rows are empty until it is back");
        }
    }
    // Updated after the messages, which need the previous state. The row is counted here too, so
    // the first row of an outage makes 1 and the row that ends it is not included.
    gap_ = now;
    if (!readings) {
        ++gapRows_;
    }
}

// `elapsedMs` must come from the same counter as the start given to the constructor.
std::string RecordingSession::Progress(double elapsedMs) const {
    const std::string size = hwtools::FixedText(static_cast<double>(file_.Bytes()) / 1024.0, 1) + " KB";
    return hwtools::Counted(file_.Rows(), "row", "rows") +
           (settings_.rotating ? " in " + hwtools::Counted(file_.Files(), "file", "files") : std::string()) + ", " +
           ClockOfMs(elapsedMs - startMs_) + ", " + size;
}

// Where the rows went, for the last line.
std::string RecordingSession::Where() const {
    // Each result brings its own separator, as Summary appends it directly to the progress text.
    if (!settings_.rotating || file_.Files() == 0) {
        return settings_.rotating ? std::string(" (no file)") : " in " + settings_.out;
    }
    return file_.Files() == 1 ? ": " + file_.First() : ": " + file_.First() + " to " + file_.Current();
}

std::string RecordingSession::Summary(double elapsedMs) const {
    return "sensorhost: " + Progress(elapsedMs) + Where() + "\n" + SummaryTable() + "sensorhost: " +
           (outageRows_ == 0 ? std::string("no row was an outage")
                             : hwtools::Counted(outageRows_, "row was an outage", "rows were outages") +
                                   " (empty: no readings)") +
           "\n";
}

// One line per source, within 79 cells (the last column of a console stays
// free: it would wrap there).
std::string RecordingSession::SummaryTable() const {
    struct Line {
        std::string name, unit, min, max, average;
    };
    const std::vector<Source>& sources = selection_.Shown();
    std::vector<Line> lines{{"source", "unit", "min", "max", "average"}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Range& r = ranges_[i];
        const std::string& unit = sources[i].unit;
        // A source without a reading shows "-", which keeps the infinities its range starts with
        // out of the table.
        const auto cell = [&](double v) { return r.n == 0 ? std::string("-") : FormatValue(v, unit); };
        lines.push_back({Printable(sources[i].name), Printable(unit), cell(r.min), cell(r.max),
                         cell(r.n == 0 ? 0 : r.sum / static_cast<double>(r.n))});
    }
    std::size_t nameWidth = 0, unitWidth = 0, numberWidth = 0;
    for (const Line& l : lines) {
        nameWidth = std::max(nameWidth, DisplayWidth(l.name));
        unitWidth = std::max(unitWidth, DisplayWidth(l.unit));
        numberWidth = std::max({numberWidth, DisplayWidth(l.min), DisplayWidth(l.max), DisplayWidth(l.average)});
    }
    // The unit and three number columns, each with a gap of 2. Units of 4 and numbers of 7 cells
    // take 2 + 4 + 27 = 33, which leaves the name up to 46.
    const std::size_t rest = 2 + unitWidth + 3 * (2 + numberWidth);
    // The comparison keeps the unsigned subtraction from wrapping. A name keeps 6 cells even when
    // the rest is too wide; the line is then cut to 79 below.
    nameWidth = std::min(nameWidth, rest + 6 < 79 ? 79 - rest : 6);
    const auto pad = [](const std::string& text, std::size_t width, bool right) {
        // The inner minimum makes the padding empty, not enormous, for a text wider than its
        // column.
        const std::string padding(width - std::min(width, DisplayWidth(text)), ' ');
        return right ? padding + text : text + padding;
    };
    std::string table;
    for (const Line& l : lines) {
        std::string line = pad(FitCells(l.name, nameWidth), nameWidth, false) + "  " + pad(l.unit, unitWidth, false) +
                           "  " + pad(l.min, numberWidth, true) + "  " + pad(l.max, numberWidth, true) + "  " +
                           pad(l.average, numberWidth, true);
        table += FitCells(line, 79) + "\n";
    }
    return table;
}

}  // namespace sensorhost
