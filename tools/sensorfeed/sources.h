// Where the producer's frames come from: a simulated machine, fixed values
// from the command line, or a recording.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/source_kind.h"
#include "common/files.h"
#include "common/recording.h"
#include "sensorfeed/frame.h"

namespace sensorfeed {

// A plausible desktop: 6 temperatures, 7 voltages (negative rails among them)
// and 3 fans, following a 30-second load cycle with a little noise.
class DemoMachine {
public:
    explicit DemoMachine(std::uint32_t seed = 1) : state_(seed) {}
    Frame At(double seconds);

private:
    double Noise(double amplitude);
    std::uint32_t state_;
};

// "temp0=45.5 volt2=-12 fan1=2400": values in the host's units; each kind's
// count is one past the highest slot given. Throws hwtools::UsageError for a
// name that is no slot, a slot given twice, or a value that the block cannot
// hold.
Frame ParseAssignments(const std::vector<std::string>& assignments);

// A recording to replay, in any form that hwtools::RecordingReader reads,
// read as it plays, so that its size does not matter. An empty cell keeps
// its slot's value of the row before (0 in a pass's first row).
class Replay {
public:
    // Opens the file and checks every row. Throws hwtools::UsageError when
    // the file cannot be opened or read twice (a pipe), and
    // hwtools::InputError naming the file and line of its first fault. A
    // last line without its line end is taken or left out by the recording
    // reader's rule, and said when left out; a check of a file of
    // ProgressBytes or more shows its progress on standard error.
    // `backStepMs`: how long after the row before a row plays whose time
    // goes back.
    void Open(const std::string& path, double backStepMs);
    // The next row of the pass, or false after the last. With a time column,
    // `atMs` is when the row plays at the recorded pace, in milliseconds
    // after the pass's first row: the rows keep their recorded gaps, and a
    // row whose time goes back plays `backStepMs` after the row before, the
    // rows after it at their pace from there. Without one it is 0.
    bool Next(Frame& frame, double& atMs);
    // Back to the first row, for another pass.
    void Rewind();

    bool HasTime() const { return recording_.HasTime(); }
    long Rows() const { return rows_; }
    // When the last row plays, as Next tells it.
    double LastAtMs() const { return lastAtMs_; }
    // The rows whose time goes back: how many, and the line of the first.
    long RowsBack() const { return rowsBack_; }
    long FirstLineBack() const { return firstLineBack_; }

    static constexpr std::uint64_t ProgressBytes = std::uint64_t{64} << 20;

private:
    hwtools::RecordingReader::Line Take(const std::string& line);
    bool SkipToRows();
    [[noreturn]] void Fail(const std::string& message) const;

    std::string path_;
    double backStepMs_ = 0;
    hwtools::LineReader reader_;
    hwtools::RecordingReader recording_;
    Frame frame_;  // the last row's values, which an empty cell keeps
    long rowInPass_ = 0;
    double atMs_ = 0;
    double stretchAtMs_ = 0;  // when the row that started the current run of rising times plays
    double stretchTime_ = 0;  // and its recorded time
    long rows_ = 0;
    double lastAtMs_ = 0;
    long rowsBack_ = 0;
    long firstLineBack_ = 0;
    long droppedLine_ = 0;  // the last line, left out; 0: none
    std::size_t droppedBytes_ = 0;
    std::uint64_t bytesRead_ = 0;  // of the pass so far
};

}  // namespace sensorfeed
