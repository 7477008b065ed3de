/*
 * Produces frames of temperatures, voltages and fan speeds in three ways: computed from a load
 * curve, parsed from NAME=VALUE arguments, or read row by row from a recording. Parsed and
 * recorded values go through the same Fits and Put helpers, so both obey one range rule and one
 * slot rule. Replay reads its file twice: Open runs through it with Next to find a fault and count
 * the rows, then Rewind prepares the pass that plays. Reader, recording parser and frame_ carry
 * state from row to row, so they must be reset together.
 */
#include "sensorfeed/sources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "common/console.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"

namespace sensorfeed {
namespace {

constexpr double Pi = 3.14159265358979323846;

}  // namespace

// Steps a 32-bit linear congruential generator, whose overflow is the intended modulus, and scales
// its upper 24 bits to [-amplitude, amplitude). If those bits are 12582912, the quotient is 1.5,
// so an amplitude of 0.4 gives 0.2.
double DemoMachine::Noise(double amplitude) {
    state_ = state_ * 1664525u + 1013904223u;
    return amplitude * (static_cast<double>(state_ >> 8) / 8388608.0 - 1.0);
}

// Each call advances the noise 16 times, so asking twice for the same second gives slightly
// different frames. Braced lists are evaluated left to right, which keeps the sequence repeatable
// for a given seed; reordering the entries changes the values.
Frame DemoMachine::At(double seconds) {
    // 0 when idle, 1 at full load.
    const double load = 0.5 - 0.5 * std::cos(2.0 * Pi * seconds / 30.0);
    // The same curve four seconds late, for parts that warm up after the load: at 15 s load is 1.0
    // while this is about 0.83.
    const double lagged = 0.5 - 0.5 * std::cos(2.0 * Pi * (seconds - 4.0) / 30.0);
    Frame f;
    f.temps = {38.0 + 40.0 * load + Noise(0.4),   // CPU package
               35.0 + 34.0 * lagged + Noise(0.3), // GPU
               31.0 + 8.0 * lagged + Noise(0.2),  // motherboard
               42.0 + 9.0 * load + Noise(0.2),    // chipset
               34.0 + 6.0 * lagged + Noise(0.2),  // SSD
               24.0 + 1.5 * lagged + Noise(0.1)}; // intake air
    f.volts = {1.20 + 0.08 * load + Noise(0.005),   // CPU core
               3.33 + Noise(0.01),                  // +3.3 V
               5.02 - 0.03 * load + Noise(0.01),    // +5 V
               12.10 - 0.12 * load + Noise(0.02),   // +12 V
               -12.05 + 0.05 * load + Noise(0.02),  // -12 V
               -5.03 + Noise(0.01),                 // -5 V
               3.04 + Noise(0.002)};                // battery
    // Noise is added before rounding, so speeds stay whole numbers.
    f.fans = {std::round(1600.0 + 2000.0 * lagged + Noise(20.0)),  // CPU fan
              std::round(1500.0 + 900.0 * lagged + Noise(15.0)),   // case fan
              std::round(2800.0 + 400.0 * load + Noise(10.0))};    // pump
    return f;
}

namespace {

// Returns a reference into the frame, so Put can resize the list in place. Fan leaves the switch
// to reach the final return, which gives every path a result.
std::vector<double>& ValuesOf(Frame& frame, hwsensors::SourceKind kind) {
    switch (kind) {
    case hwsensors::SourceKind::Temperature: return frame.temps;
    case hwsensors::SourceKind::Voltage: return frame.volts;
    case hwsensors::SourceKind::Fan: break;
    }
    return frame.fans;
}

// Sets the slot's value, growing its kind to the slot.
void Put(Frame& frame, const hwsensors::KindInfo& kind, int slot, double value) {
    std::vector<double>& values = ValuesOf(frame, kind.kind);
    const auto at = static_cast<std::size_t>(slot);
    // Skipped slots are filled with 0: slot 2 in an empty list makes three values, the first two
    // 0. The slot must not be negative, since the cast would turn it into a huge index.
    if (values.size() <= at) {
        values.resize(at + 1, 0.0);
    }
    values[at] = value;
}

// The stored reading is a signed 32-bit count of 1/divisor host units.
bool Fits(double value, const hwsensors::KindInfo& kind) {
    // Rounding comes before the comparison, as the limits apply to the stored count. With a
    // divisor of 1000, 2147483.647 fits and 2147483.648 does not. NaN fails both comparisons and
    // is refused.
    const double stored = std::round(value * kind.divisor);
    return stored >= -2147483648.0 && stored <= 2147483647.0;
}

// "temperatures", for messages.
std::string KindWords(const hwsensors::KindInfo& kind) {
    std::string words = kind.title;
    // Works only on a title that starts with a capital ASCII letter.
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

std::string StoredRange(const hwsensors::KindInfo& kind) {
    int decimals = 0;
    // One decimal for each factor of ten in the divisor, so the limits print exactly: 1000 gives
    // three decimals and -2147483.648, 1 gives none.
    for (int d = kind.divisor; d > 1; d /= 10) {
        ++decimals;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%.*f to %.*f %s", decimals, -2147483648.0 / kind.divisor, decimals,
                  2147483647.0 / kind.divisor, kind.utf8Unit);
    return text;
}

}  // namespace

Frame ParseAssignments(const std::vector<std::string>& assignments) {
    if (assignments.empty()) {
        throw hwtools::UsageError{"set needs at least one value, such as temp0=45.5"};
    }
    Frame frame;
    std::vector<std::string> given;
    for (const std::string& a : assignments) {
        const auto eq = a.find('=');
        int slot = 0;
        // A missing '=' and an unknown name both end as null, so one message covers them. Only the
        // first '=' splits the argument; a later one falls into the value and fails as a number.
        const hwsensors::KindInfo* kind = eq == std::string::npos ? nullptr : hwtools::ParseSlotName(a.substr(0, eq), slot);
        if (kind == nullptr) {
            throw hwtools::UsageError{"'" + a + "' is not NAME=VALUE with a name such as temp0, volt2 or fan1 (names are " +
                                      hwtools::SlotNameList() + ")"};
        }
        const std::string name = a.substr(0, eq);
        const auto value = hwtools::ParseNumber(a.substr(eq + 1));
        if (!value) {
            // A decimal comma, as many locales write it, or a thousands
            // separator in RPM: the value meant is plain, and so is what to
            // write instead.
            const auto plain = hwtools::CommaFreeNumber(a.substr(eq + 1), kind->divisor == 1);
            throw hwtools::UsageError{"'" + a + "': '" + a.substr(eq + 1) + "' is not a number" +
                                      (!plain ? std::string()
                                       : plain->find('.') != std::string::npos ? ": write a dot, " + name + "=" + *plain
                                                                               : ": write " + name + "=" + *plain + ", without a separator")};
        }
        // A repeated slot is refused because Put would silently let the last value win.
        if (std::find(given.begin(), given.end(), name) != given.end()) {
            throw hwtools::UsageError{"'" + a + "': " + name + " is given twice"};
        }
        if (!Fits(*value, *kind)) {
            throw hwtools::UsageError{"'" + a + "': the block holds " + KindWords(*kind) + " from " + StoredRange(*kind)};
        }
        given.push_back(name);
        Put(frame, *kind, slot, *value);
    }
    return frame;
}

// Takes the line number from the reader, so it must be called before another line is read.
void Replay::Fail(const std::string& message) const {
    throw hwtools::InputError{path_ + ":" + std::to_string(reader_.LineNumber()) + ": " + message};
}

namespace {

// A failed query returns 0, which is below ProgressBytes, so the check then simply runs without
// progress.
std::uint64_t FileBytes(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(hwtools::WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string Size(std::uint64_t bytes) {
    char text[32];
    // Decimal units: 67108864 bytes print as 67.1 MB, 1500000000 as 1.50 GB.
    const double mb = static_cast<double>(bytes) / 1e6;
    std::snprintf(text, sizeof text, mb >= 1000 ? "%.2f GB" : "%.1f MB", mb >= 1000 ? mb / 1000 : mb);
    return text;
}

// The check of a large file, told as it goes: on a console one line redrawn
// over itself, elsewhere (a log) a line every ten seconds.
class CheckProgress {
public:
    CheckProgress(const std::string& path, std::uint64_t total) : path_(path), total_(total) {
        DWORD mode = 0;
        // The call succeeds only on a console handle, so a redirected standard error gets whole
        // lines. This must be settled before the first Say.
        console_ = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
        startMs_ = hwtools::ElapsedMs();
        Say("sensorfeed: checking " + path_ + " (" + Size(total_) + ") before it plays, every row of it", false);
        lastMs_ = startMs_;
    }

    void At(std::uint64_t done) {
        const double now = hwtools::ElapsedMs();
        if (now - lastMs_ < (console_ ? 500 : 10000)) {
            return;
        }
        lastMs_ = now;
        // The cap covers a file that grew after its size was taken. At rounds the result down, so
        // 99.9 shows as 99% and not as a finished 100%.
        const double percent =
            total_ > 0 ? 100.0 * static_cast<double>(std::min(done, total_)) / static_cast<double>(total_) : 100;
        char text[64];
        std::snprintf(text, sizeof text, " (%.0f%%)", std::floor(percent));
        Say("sensorfeed: checking " + path_ + ": " + Size(done) + " of " + Size(total_) + text, false);
    }

    void Done(long rows) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", (hwtools::ElapsedMs() - startMs_) / 1000.0);
        Say("sensorfeed: checked " + path_ + ": " + hwtools::Counted(rows, "row", "rows") + " in " + seconds, true);
    }

private:
    void Say(const std::string& text, bool last) {
        if (!console_) {
            hwtools::PrintError(text + "\n");
            return;
        }
        // Each line covers the longest before it.
        width_ = std::max(width_, text.size());
        // The carriage return redraws the same line, and spaces wipe what a longer text left: 60
        // characters after 80 get 20 spaces. Only the last message ends the line.
        hwtools::PrintError("\r" + text + std::string(width_ - text.size(), ' ') + (last ? "\n" : ""));
    }

    std::string path_;
    std::uint64_t total_;
    bool console_ = false;
    double startMs_ = 0, lastMs_ = 0;
    std::size_t width_ = 0;
};

}  // namespace

// Hands one line to the parser and counts its bytes, adding back the line end that the reader
// strips: three characters with CR LF count as 5. The reader's flags describe its latest line, so
// call this before reading on.
hwtools::RecordingReader::Line Replay::Take(const std::string& line) {
    const bool ended = reader_.LastLineEnded(), cr = reader_.LastLineHadCr();
    bytesRead_ += line.size() + (ended ? 1 : 0) + (cr ? 1 : 0);
    if (ended) {
        return recording_.Take(line);
    }
    // The parser is also told whether the file uses CR LF, from this line's own CR or from the
    // lines before it.
    const hwtools::RecordingReader::Line kind = recording_.TakeUnended(line, cr || reader_.CrLfBefore());
    if (kind == hwtools::RecordingReader::Line::Dropped) {
        droppedLine_ = reader_.LineNumber();
        droppedBytes_ = line.size() + (cr ? 1 : 0);
    }
    return kind;
}

// Adds to rows_ and rowsBack_ without clearing them, so each recording needs a fresh Replay. A
// faulty row throws out of Next here, before a caller has received a single frame.
void Replay::Open(const std::string& path, double backStepMs) {
    path_ = path;
    backStepMs_ = backStepMs;
    std::string error;
    if (!reader_.Open(path, error)) {
        throw hwtools::InputError{"cannot open '" + path + "': " + error};
    }
    // Every row is checked before anything is published, and then read again
    // as it plays: a pipe or a device would have given its rows to the check.
    if (!reader_.CanRewind()) {
        throw hwtools::InputError{"cannot replay '" + path +
                                  "': it is a pipe or a device, which can be read only once; replay reads a "
                                  "recording twice (to check it, then to play it), so save it to a file first"};
    }
    const std::uint64_t bytes = FileBytes(path);
    std::optional<CheckProgress> progress;
    if (bytes >= ProgressBytes) {
        progress.emplace(path, bytes);
    }
    // Called once the check has ended, so the note does not land inside the redrawn progress line,
    // and also before the missing-header error, which a left-out last line may explain.
    const auto dropped = [&] {
        if (droppedLine_ > 0) {
            hwtools::PrintError("sensorfeed: " + path + ":" + std::to_string(droppedLine_) + ": " +
                                hwtools::UnendedLineNote(droppedBytes_) + "\n");
        }
    };
    if (!SkipToRows()) {
        dropped();
        throw hwtools::InputError{path + ": no header row"};
    }
    Frame frame;
    double at = 0;
    while (Next(frame, at)) {
        ++rows_;
        // The count rises for each row that goes back, but only the first one finds it at 0 and
        // stores its line.
        if (recording_.WentBack() && rowsBack_++ == 0) {
            firstLineBack_ = reader_.LineNumber();
        }
        // Looks at the clock only once in 4096 rows; At then limits the output by time.
        if (progress && rows_ % 4096 == 0) {
            progress->At(bytesRead_);
        }
    }
    if (progress) {
        progress->Done(rows_);
    }
    dropped();
    if (rows_ == 0) {
        throw hwtools::InputError{path + ": no rows of values after the header"};
    }
    lastAtMs_ = at;
    Rewind();
}

// Reads up to the header and returns false if there is none. Next relies on this having run, since
// it sets up frame_ and the row count of the pass.
bool Replay::SkipToRows() {
    std::string line;
    while (reader_.Next(line)) {
        try {
            if (Take(line) == hwtools::RecordingReader::Line::Header) {
                break;
            }
        } catch (const hwtools::RecordingError& e) {
            Fail(e.message);
        }
    }
    if (!recording_.HasHeader()) {
        return false;
    }
    // Every column gets its slot before the first row, so frames keep one size throughout: columns
    // for slots 0 and 3 of a kind give four values, even where cells are empty.
    frame_ = Frame{};
    for (const hwtools::RecordedColumn& c : recording_.Columns()) {
        Put(frame_, *c.kind, c.slot, 0.0);
    }
    rowInPass_ = 0;
    return true;
}

void Replay::Rewind() {
    reader_.Rewind();
    bytesRead_ = 0;
    // A new parser forgets the previous pass's last time; otherwise the first row could seem to go
    // back. Open has already found a header, so the result of SkipToRows is not needed.
    recording_ = hwtools::RecordingReader{};
    SkipToRows();
}

bool Replay::Next(Frame& frame, double& atMs) {
    std::string line;
    while (reader_.Next(line)) {
        try {
            if (Take(line) != hwtools::RecordingReader::Line::Row) {
                continue;
            }
        } catch (const hwtools::RecordingError& e) {
            Fail(e.message);
        }
        const std::vector<hwtools::RecordedColumn>& columns = recording_.Columns();
        const std::vector<double>& values = recording_.Values();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // NaN marks an empty cell; skipping it leaves the value from the row before in frame_.
            if (std::isnan(values[i])) {
                continue;
            }
            // The block would clamp it to its end, and hosts would read a
            // value that no sensor gave; set refuses the same.
            if (!Fits(values[i], *columns[i].kind)) {
                Fail("'" + hwtools::ShortestText(values[i]) + "' in column '" + hwtools::QuoteLine(columns[i].name) +
                     "' is beyond what the block holds: " + KindWords(*columns[i].kind) + " from " +
                     StoredRange(*columns[i].kind));
            }
            Put(frame_, *columns[i].kind, columns[i].slot, values[i]);
        }
        frame = frame_;
        if (recording_.HasTime()) {
            // A clock set back (or rows pasted out of order) must neither
            // end the replay nor hold it: the row plays a step after the one
            // before, and the rows that follow keep their gaps from it.
            if (rowInPass_ == 0 || recording_.WentBack()) {
                // With a back step of 1000, recorded times 0, 1000, 2000, 500, 1500 play at 0,
                // 1000, 2000, 3000, 4000: the fourth row starts a new stretch at 2000 + 1000, and
                // the fifth adds its gap of 1000. A pass's first row plays at 0 whatever its
                // recorded time.
                stretchAtMs_ = rowInPass_ == 0 ? 0.0 : atMs_ + backStepMs_;
                stretchTime_ = recording_.Time();
            }
            atMs_ = stretchAtMs_ + (recording_.Time() - stretchTime_);
        } else {
            atMs_ = 0;
        }
        ++rowInPass_;
        atMs = atMs_;
        return true;
    }
    return false;
}

}  // namespace sensorfeed
