// One run of record, a sample at a time: the row step writes what the
// producer publishes (every cell empty in an outage) and says the alarms,
// the gap step tells when an outage starts and ends, and the summary says
// what the run recorded. The times come from the caller, and the words go
// where the caller says, so that a test can give any sequence of samples.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sensorhost/core/producer.h"
#include "sensorhost/core/selection.h"
#include "sensorhost/core/source.h"
#include "sensorhost/record/record.h"

namespace sensorhost {

// When a row is taken.
struct RowTime {
    double utcMs;      // milliseconds since 1601, UTC: the row's time
    double elapsedMs;  // the performance counter's (hwtools::ElapsedMs)
};

// Where the session's words go. `show(text, true)` is a line that stays;
// on a console, `show(text, false)` is the progress line, drawn over itself.
struct SessionOutput {
    bool console = false;
    std::function<void(const std::string& text, bool stays)> show;
};

struct SessionSettings {
    std::string out;  // --out, as given
    bool rotating = false;
    long count = 0;  // rows to take; 0: no limit
};

class RecordingSession {
public:
    // Records `selection`'s shown sources, described already, into `file`;
    // the run started at `startMs` on the performance counter.
    RecordingSession(Recording& file, Selection& selection, const SessionSettings& settings, SessionOutput output,
                     double startMs);

    // One sample of the producer, whose sources are `published` now; returns
    // whether the recording goes on. Throws std::runtime_error when the file
    // cannot be written.
    bool Take(const ProducerSample& sample, const std::vector<Source>& published, const RowTime& time);

    // The closing lines: rows, files and time, each source's lowest, highest
    // and mean value, and the rows that were outages.
    std::string Summary(double elapsedMs) const;
    // How the producer's sources differ from the recording's, once they do
    // (the recording ended); empty until then.
    const std::string& OtherSources() const { return other_; }

private:
    // Each source's lowest, highest and mean value over the rows of readings.
    struct Range {
        double min, max, sum = 0;
        long n = 0;
        Range();
        void Add(double v);
    };

    bool OthersPublished(const ProducerSample& sample, const std::vector<Source>& published);
    void WriteRow(const std::vector<double>& sampled, bool readings, const RowTime& time);
    void TrackGap(ProducerState now, double unchangedSeconds, const RowTime& time);
    std::string Progress(double elapsedMs) const;
    std::string Where() const;
    std::string SummaryTable() const;
    void Say(const std::string& line) const { output_.show(line, true); }

    Recording& file_;
    Selection& selection_;
    const SessionSettings settings_;
    const SessionOutput output_;
    const double startMs_;
    // The state of the last row: publishing, or why it had no readings.
    ProducerState gap_ = ProducerState::Up;
    double gapStartMs_ = 0;
    long gapRows_ = 0, outageRows_ = 0;
    long taken_ = 0;
    std::vector<Range> ranges_;
    std::string other_;
};

}  // namespace sensorhost
