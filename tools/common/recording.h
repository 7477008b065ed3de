// The recording format: what "sensorhost record" and "sample --format csv"
// write, and what record --append, plot and "sensorfeed replay" read. One
// writer and one reader, so that every command decides alike what a file
// holds. Platform-neutral, so that it is fuzzed natively.
//
//   # hwsensors recording: ...                      comments, skipped
//   # source,INDEX,NAME,UNIT,LOWER,UPPER,GRID       the preamble: each
//   # source,0,CPU,°C,-50,90,10                     source's scale, for plot
//   # threshold,0,>,85                              a source's threshold: an
//                                                   alarm's rule, for plot
//   time,CPU (°C),+12V (V),CPU fan (RPM)           the header
//   2026-12-18T09:30:00.250Z,45.5,12.1,1800        one row per sample
//   2026-12-18T09:30:01.250Z,,12.1,1800            an empty cell: no value
//   2026-12-18T09:30:02.250Z,,,                     every cell empty: an outage,
//                                                   the producer was not up
//
// The header may also name columns by kind and slot (temp0,volt2,fan1), with
// or without a time column, as people write replay files by hand. Units are
// UTF-8 whatever the code page; lines end in LF or CRLF; a UTF-8 byte-order
// mark may start the file; blanks around fields are ignored.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/source_kind.h"
#include "common/numbers.h"

namespace hwtools {

// What a recording file may start with, and what record starts its files
// with (spreadsheets read "°C" right only after it).
inline constexpr char Utf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The most sources of one kind: the block's slots.
inline constexpr int MaxColumnsPerKind = 32;

// "volt12" -> the voltages' table row and slot 12; null for anything else.
// Slots are plain decimal, as the configuration's keys are: "temp07" names
// nothing. These are sensorfeed's names too.
const hwsensors::KindInfo* ParseSlotName(std::string_view name, int& slot);
// "temp0..temp31, volt0..volt31 and fan0..fan31", for messages.
std::string SlotNameList();

// A threshold that an alarm rule sets on a source: `above` for a rule of
// '>' or '>=' (a highest value), else a lowest.
struct RecordedThreshold {
    bool above = true;
    double value = 0;
};

struct RecordedColumn {
    const hwsensors::KindInfo* kind = nullptr;  // never null in a header that was read
    int slot = 0;       // within its kind: the slot named, or the column's place among its kind
    std::string name;   // UTF-8, as in the header; for slot columns ("temp0") that text
    // The scale from the preamble, or NaN for all three when the recording
    // gives none that makes a scale (finite, lower below upper, a finite
    // range and a positive grid step). Floats, as the module's limits are,
    // wherever they come from.
    double lower;
    double upper;
    double grid;
    // From "# threshold" lines of the preamble, in the order written; a
    // threshold is finite.
    std::vector<RecordedThreshold> thresholds = {};
    bool HasScale() const;
};

// A column as a recording of a live source states it, its name without
// control characters (WithoutControls).
RecordedColumn ColumnFor(const hwsensors::KindInfo& kind, int slot, const std::string& name, double lower,
                         double upper, double grid);

// The preamble (comment lines) and header of a recording of `columns`, each
// line ending in "\n".
std::string RecordingPreamble(const std::vector<RecordedColumn>& columns);
std::string RecordingHeader(const std::vector<RecordedColumn>& columns);
// One row: the time as written, then each value, an empty cell for a value
// that is not finite; ends in "\n".
std::string RecordingRow(const std::string& time, const std::vector<double>& values);
// Milliseconds since 1601-01-01 UTC as the rows write it:
// 2026-12-18T09:30:00.250Z.
std::string FormatUtcTime(double msSince1601);

// The first place where two recordings' columns differ in kind or name,
// for people: "column 3 is 'VIN0 (V)' in the file, 'FAN0 (RPM)' now", or
// "none" for a column that one side lacks. Columns are counted as a
// spreadsheet counts them, the time being column 1. `aSide` and `bSide`
// say where each list is from ("in the file", "now"); "" when they agree.
std::string FirstColumnDifference(const std::vector<RecordedColumn>& a, const std::vector<RecordedColumn>& b,
                                  const std::string& aSide, const std::string& bSide);

// What a line holds that cannot be read; the caller adds FILE:LINE.
struct RecordingError {
    std::string message;
};

// What a reader says of a last line that it left out (TakeUnended), after
// FILE:LINE: ; `bytes` counts its "\r" if it had one.
std::string UnendedLineNote(std::size_t bytes);

// The separators of a text, found a block of bytes at a time: each block's
// commas (and, for a text of many lines, line ends) as one mask, with SSE2
// where the processor has it (every x86 and x64 that runs Windows does).
// Asked for positions that never go back, it looks at each byte once.
class SeparatorScan {
public:
    SeparatorScan(const char* data, std::size_t size, bool lineEnds) : data_(data), size_(size), lines_(lineEnds) {}
    // The first separator at or after `at`, or the text's size.
    std::size_t Next(std::size_t at) {
        for (;;) {
            if (at >= size_) {
                return size_;
            }
            if (!loaded_ || at >= base_ + Width) {
                base_ = at & ~(Width - 1);
                mask_ = MaskAt(data_, size_, base_, lines_);
                loaded_ = true;
            }
            // The block's separators before `at` are behind for good.
            mask_ &= ~Mask{0} << (at - base_);
            if (mask_ != 0) {
                return base_ + LowestBit(mask_);
            }
            at = base_ + Width;
        }
    }
    // The separator after the one that Next or Following gave last (which
    // was not the text's size): Next(that + 1), in a few steps, for the
    // fields of a row one after another.
    std::size_t Following() {
        mask_ &= mask_ - 1;
        while (mask_ == 0) {
            base_ += Width;
            if (base_ >= size_) {
                base_ -= Width;  // where Next finds the block again
                return size_;
            }
            mask_ = MaskAt(data_, size_, base_, lines_);
        }
        return base_ + LowestBit(mask_);
    }
    const char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    using Mask = std::size_t;  // a bit per byte: 32 on x86, 64 on x64
    static constexpr std::size_t Width = 8 * sizeof(Mask);
    // In one instruction on either: a 64-bit count on x86 is a call.
    static std::size_t LowestBit(Mask mask) {
        if constexpr (sizeof(Mask) == sizeof(unsigned)) {
            return static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        } else {
            return static_cast<std::size_t>(__builtin_ctzll(mask));
        }
    }
    // The separators of the block at `base`; a function of its arguments
    // alone, so that a scan copied into a caller's registers stays there.
    static Mask MaskAt(const char* data, std::size_t size, std::size_t base, bool lines);

    const char* data_;
    std::size_t size_;
    bool lines_;
    std::size_t base_ = 0;
    Mask mask_ = 0;
    bool loaded_ = false;
};

class RecordingScanner;

// Reads a recording line by line. Every command takes lines from its own
// file reader and hands them here, so that all of them accept and refuse the
// same files for the same reasons.
class RecordingReader {
public:
    // Dropped: a file's last line without its line end, left out as the
    // partial row that an interrupted write leaves (TakeUnended).
    enum class Line { Skipped, Header, Row, Dropped };
    // How rows are read. Fast reads a row of plain fields (no quotes) and a
    // time in the fixed form that record writes directly, and hands any
    // other row to the general parser, which splits and unquotes its fields
    // first. Both accept and refuse the same lines for the same reasons and
    // read the same values; General is there to show that they do.
    enum class Parsing { Fast, General };

    explicit RecordingReader(Parsing parsing = Parsing::Fast) : parsing_(parsing) {}

    // Takes the next line, without its "\n" (a "\r" before it is dropped
    // here). Lines before the header are comments (the preamble among
    // them) or blank; after it, rows, comments or blank. Throws
    // RecordingError for a line that is neither.
    Line Take(std::string_view line);
    // The file's last line when no line end follows it; `crlf`: the line
    // end before it was "\r\n", or a "\r" ended it. Every row that record
    // and sample write ends with its line end, so in a recording with a
    // time column a last line without one is what a failed write, a crash
    // or a power cut left, even where it reads (cut after a comma, or inside
    // its last number): it is Dropped, the reader as before it. It is taken
    // only in an editor's CR LF file, or where its "\r" shows that only the
    // "\n" is missing, and in files without a time column, which people
    // write by hand; a line that does not read is always dropped, a comment
    // never. Throws RecordingError only for what would refuse the whole
    // file (its encoding).
    Line TakeUnended(std::string_view line, bool crlf);
    // That rule for a last line that reads as `kind`.
    static bool KeepsUnendedLine(Line kind, bool hasTime, bool crlf);

    bool HasHeader() const { return !columns_.empty(); }
    bool HasTime() const { return timeColumn_; }
    const std::vector<RecordedColumn>& Columns() const { return columns_; }

    // The last row taken: its time in milliseconds since 1601-01-01 UTC (NaN
    // without a time column), whether that lies before the time of the row
    // before it (never for the first row), and its values in column order
    // (NaN for an empty cell).
    double Time() const { return time_; }
    bool WentBack() const { return previousTime_ == previousTime_ && time_ < previousTime_; }
    const std::vector<double>& Values() const { return values_; }
    // Each value of the last row as the decimal its text spells, where one
    // does (ExactDecimalOf); for sums that do not depend on their order.
    const std::vector<ExactDecimal>& Decimals() const { return decimals_; }
    // Every cell of the last row is empty: no reading was to be had, as
    // record writes while its producer is stopped or gone.
    bool Outage() const;
    long Rows() const { return rows_; }

private:
    friend class RecordingScanner;
    struct Described {
        std::string unit;
        double lower, upper, grid;
    };
    void CheckEncoding(std::string_view firstLine) const;
    void TakePreamble(std::string_view line);
    void TakeThreshold(std::string_view line);
    void TakeHeader(std::string_view line);
    void TakeRow(std::string_view line);
    bool TakeRowFast(std::string_view line);
    void TakeRowGeneral(std::string_view line);
    // The row that starts at `start` in the form that record writes, read
    // in one pass over its bytes; false, with nothing taken, for any other
    // line. `end`: where the line ends (its "\n", or the text's end), found
    // either way when `scan` is of many lines.
    bool ReadRow(SeparatorScan& scan, std::size_t start, std::size_t& end);
    bool TimeAt(const char* text, double& time);

    Parsing parsing_;
    bool first_ = true;
    bool timeColumn_ = false;
    std::vector<Described> described_;  // by the preamble's INDEX
    std::vector<std::vector<RecordedThreshold>> thresholds_;  // by INDEX too
    std::vector<RecordedColumn> columns_;
    double time_ = std::numeric_limits<double>::quiet_NaN();
    double previousTime_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values_;
    std::vector<ExactDecimal> decimals_;
    std::size_t empty_ = 0;  // cells of the last row
    long rows_ = 0;
    // The date, hour and minute of the last time read in record's form, and
    // its milliseconds up to that minute: the rows of a minute share them.
    char minute_[17] = {};
    double minuteMs_ = 0;
};

// The lines of a text of whole lines (only the last may lack its "\n"), in
// one pass over its bytes: split as the tools' line reader splits them, at
// "\n" with a "\r" before it dropped, and each row in the form record writes
// read into the reader as it is split, every number of it parsed as its
// bytes are found. Any other line (a comment, a row in another form, quoted
// fields, a row that does not read, the last line without its "\n") is
// handed back for Take or TakeUnended, which decide it as they decide any
// line; a row read here reads exactly as Take would read it.
class RecordingScanner {
public:
    RecordingScanner(RecordingReader& reader, std::string_view text);
    // The next line, without its line end; false after the last.
    bool Next(std::string_view& line);
    // The line was a row, and the reader took it.
    bool Read() const { return read_; }
    // As LineSplitter tells them: whether a "\n" ended the line, whether a
    // "\r" before it was dropped, and whether the line end before it was
    // "\r\n" (First: the text's first line, whose line before is unknown).
    bool Ended() const { return ended_; }
    bool HadCr() const { return cr_; }
    bool First() const { return lines_ == 1; }
    bool CrLfBefore() const { return crlfBefore_; }

private:
    RecordingReader& reader_;
    std::string_view text_;
    SeparatorScan scan_;
    std::size_t unended_;  // where a last line without "\n" starts; the size without one
    std::size_t at_ = 0;
    long lines_ = 0;
    bool read_ = false, ended_ = true, cr_ = false, crlfBefore_ = false;
};

}  // namespace hwtools
