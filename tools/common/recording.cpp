#include "common/recording.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/csv.h"
#include "common/line_splitter.h"
#include "common/numbers.h"
#include "common/text.h"

namespace hwtools {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view PreamblePrefix = "# source,";
constexpr std::string_view ThresholdPrefix = "# threshold,";

std::string_view Trim(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// A scale that a chart or a gauge can be drawn on; anything else counts as
// none, so that no reader goes on with a range of zero, NaN or infinity.
// Scales are the module's floats, wherever they are read from.
double AsFloat(double value) {
    // A double beyond the floats has no float to become (the cast would be
    // undefined): it is an infinity, which makes no scale.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return value > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(static_cast<float>(value));
}

bool MakesScale(double lower, double upper, double grid) {
    return std::isfinite(lower) && std::isfinite(upper) && std::isfinite(grid) && lower < upper &&
           std::isfinite(upper - lower) && grid > 0;
}


std::string UnitList() {
    std::string units;
    for (std::size_t i = 0; i < hwsensors::KindCount; ++i) {
        units += std::string(i == 0 ? "" : i + 1 == hwsensors::KindCount ? " and " : ", ") + hwsensors::Kinds[i].utf8Unit;
    }
    return units;
}

}  // namespace

const hwsensors::KindInfo* ParseSlotName(std::string_view name, int& slot) {
    for (const hwsensors::KindInfo& k : hwsensors::Kinds) {
        const std::string_view prefix = k.feedPrefix;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
            continue;
        }
        const std::string_view digits = name.substr(prefix.size());
        if (digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) {
            return nullptr;
        }
        int value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                return nullptr;
            }
            value = value * 10 + (c - '0');
        }
        if (value >= MaxColumnsPerKind) {
            return nullptr;
        }
        slot = value;
        return &k;
    }
    return nullptr;
}

std::string SlotNameList() {
    std::string names;
    for (std::size_t i = 0; i < hwsensors::KindCount; ++i) {
        const std::string prefix = hwsensors::Kinds[i].feedPrefix;
        names += std::string(i == 0 ? "" : i + 1 == hwsensors::KindCount ? " and " : ", ") + prefix + "0.." + prefix +
                 std::to_string(MaxColumnsPerKind - 1);
    }
    return names;
}


bool RecordedColumn::HasScale() const { return MakesScale(lower, upper, grid); }

bool RecordingReader::Outage() const { return rows_ > 0 && empty_ == values_.size(); }

RecordedColumn ColumnFor(const hwsensors::KindInfo& kind, int slot, const std::string& name, double lower,
                         double upper, double grid) {
    RecordedColumn c{&kind, slot, WithoutControls(name), NaN, NaN, NaN};
    lower = AsFloat(lower), upper = AsFloat(upper), grid = AsFloat(grid);
    if (MakesScale(lower, upper, grid)) {
        c.lower = lower, c.upper = upper, c.grid = grid;
    }
    return c;
}

std::string RecordingPreamble(const std::vector<RecordedColumn>& columns) {
    std::string out =
        "# hwsensors recording: one row per sample; these comments give each\n"
        "# source's unit, lower and upper limit and grid step, for sensorhost plot.\n"
        "# source,INDEX,NAME,UNIT,LOWER,UPPER,GRID\n";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const RecordedColumn& c = columns[i];
        // Scales are floats, as the module's are: the shortest text of one
        // (0.1, not 0.100000001) reads back as the very same float.
        const auto limit = [&](double v) {
            return std::isnan(v) ? std::string() : LimitText(static_cast<float>(v));
        };
        out += std::string(PreamblePrefix) + std::to_string(i) + "," + CsvField(c.name) + "," +
               CsvField(c.kind->utf8Unit) + "," + limit(c.lower) + "," + limit(c.upper) + "," + limit(c.grid) + "\n";
    }
    bool explained = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        for (const RecordedThreshold& t : columns[i].thresholds) {
            if (!std::isfinite(t.value)) {
                continue;
            }
            if (!explained) {
                out += "# the thresholds of the alarms, for sensorhost plot:\n# threshold,INDEX,>|<,VALUE\n";
                explained = true;
            }
            out += std::string(ThresholdPrefix) + std::to_string(i) + (t.above ? ",>," : ",<,") +
                   ShortestText(t.value) + "\n";
        }
    }
    return out;
}

std::string RecordingHeader(const std::vector<RecordedColumn>& columns) {
    std::string out = "time";
    for (const RecordedColumn& c : columns) {
        out += "," + CsvField(c.name + " (" + c.kind->utf8Unit + ")");
    }
    return out + "\n";
}

std::string RecordingRow(const std::string& time, const std::vector<double>& values) {
    std::string out = time;
    for (const double v : values) {
        out += "," + (std::isfinite(v) ? ShortestText(v) : std::string());
    }
    return out + "\n";
}

std::string FirstColumnDifference(const std::vector<RecordedColumn>& a, const std::vector<RecordedColumn>& b,
                                  const std::string& aSide, const std::string& bSide) {
    const auto text = [](const RecordedColumn* c) {
        return c == nullptr ? std::string("none") : "'" + QuoteLine(c->name + " (" + c->kind->utf8Unit + ")") + "'";
    };
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const RecordedColumn* x = i < a.size() ? &a[i] : nullptr;
        const RecordedColumn* y = i < b.size() ? &b[i] : nullptr;
        if (x != nullptr && y != nullptr && x->kind == y->kind && x->name == y->name) {
            continue;
        }
        return "column " + std::to_string(i + 2) + " is " + text(x) + " " + aSide + ", " + text(y) + " " + bSide;
    }
    return {};
}

std::string FormatUtcTime(double msSince1601) {
    // The civil calendar from a day count, the inverse of ParseUtcTime's.
    const auto total = static_cast<long long>(std::floor(msSince1601));
    const long long msOfDay = ((total % 86400000) + 86400000) % 86400000;
    const long long days = (total - msOfDay) / 86400000 + 584694;  // from 0000-03-01
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year, month, day,
                  msOfDay / 3600000, msOfDay / 60000 % 60, msOfDay / 1000 % 60, msOfDay % 1000);
    return buffer;
}

std::string UnendedLineNote(std::size_t bytes) {
    return "the last line lacks its line end, as an interrupted write leaves a row: left out (" +
           Counted(bytes, "byte", "bytes") + ")";
}

bool RecordingReader::KeepsUnendedLine(Line kind, bool hasTime, bool crlf) {
    return kind == Line::Skipped || !hasTime || crlf;
}

RecordingReader::Line RecordingReader::TakeUnended(std::string_view line, bool crlf) {
    if (first_) {
        CheckEncoding(line);
    }
    RecordingReader before = *this;
    try {
        const Line kind = Take(line);
        if (KeepsUnendedLine(kind, HasTime(), crlf)) {
            return kind;
        }
    } catch (const RecordingError&) {
    }
    *this = std::move(before);
    return Line::Dropped;
}

// Notepad's "Unicode" is UTF-16 LE with a byte-order mark; other programs
// write either order without one. Read as UTF-8, such a file is a string of
// NULs and stray bytes: named for what it is, with what to do.
void RecordingReader::CheckEncoding(std::string_view line) const {
    const char* encoding = nullptr;
    bool marked = true;
    if (line.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4)) {
        encoding = "UTF-32 LE";
    } else if (line.substr(0, 2) == "\xFF\xFE") {
        encoding = "UTF-16 LE";
    } else if (line.substr(0, 2) == "\xFE\xFF") {
        encoding = "UTF-16 BE";
    } else if (line.size() >= 4) {
        marked = false;
        std::size_t little = 0, big = 0;
        const std::size_t pairs = std::min<std::size_t>(line.size(), 4096) / 2;
        for (std::size_t i = 0; i < pairs; ++i) {
            const bool first = line[2 * i] != '\0', second = line[2 * i + 1] != '\0';
            little += first && !second ? 1 : 0;
            big += !first && second ? 1 : 0;
        }
        encoding = little * 4 >= pairs * 3 ? "UTF-16 LE" : big * 4 >= pairs * 3 ? "UTF-16 BE" : nullptr;
    }
    if (encoding != nullptr) {
        const bool notepads = marked && std::string_view(encoding) == "UTF-16 LE";
        throw RecordingError{std::string("the file is ") + encoding +
                             (notepads ? " (Notepad's \"Unicode\")" : marked ? "" : " without a byte-order mark") +
                             ", and recordings are UTF-8 text: save it again as UTF-8 (in Notepad: Save as, "
                             "Encoding: UTF-8)"};
    }
}

RecordingReader::Line RecordingReader::Take(std::string_view line) {
    if (first_) {
        CheckEncoding(line);
        first_ = false;
        if (line.substr(0, 3) == Utf8ByteOrderMark) {
            line.remove_prefix(3);  // what Notepad puts before UTF-8
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty()) {
        return Line::Skipped;
    }
    if (trimmed[0] == '#') {
        if (!HasHeader() && trimmed.substr(0, PreamblePrefix.size()) == PreamblePrefix) {
            TakePreamble(trimmed.substr(2));
        } else if (!HasHeader() && trimmed.substr(0, ThresholdPrefix.size()) == ThresholdPrefix) {
            TakeThreshold(trimmed.substr(2));
        }
        return Line::Skipped;
    }
    if (!HasHeader()) {
        TakeHeader(trimmed);
        return Line::Header;
    }
    TakeRow(trimmed);
    return Line::Row;
}

void RecordingReader::TakePreamble(std::string_view line) {
    // A preamble line that does not parse only loses its scale: the rows are
    // what a recording is for.
    const std::vector<std::string> f = SplitCsv(std::string(line));
    if (f.size() != 7) {
        return;
    }
    const auto index = ParseInteger(std::string(Trim(f[1])), 0, 10000);
    const auto lower = ParseNumber(std::string(Trim(f[4])));
    const auto upper = ParseNumber(std::string(Trim(f[5])));
    const auto grid = ParseNumber(std::string(Trim(f[6])));
    if (!index || !lower || !upper || !grid || !MakesScale(AsFloat(*lower), AsFloat(*upper), AsFloat(*grid))) {
        return;
    }
    const auto at = static_cast<std::size_t>(*index);
    if (described_.size() <= at) {
        described_.resize(at + 1, Described{"", NaN, NaN, NaN});
    }
    described_[at] = Described{std::string(Trim(f[3])), AsFloat(*lower), AsFloat(*upper), AsFloat(*grid)};
}

void RecordingReader::TakeThreshold(std::string_view line) {
    // As a source line: one that does not parse is passed over.
    const std::vector<std::string> f = SplitCsv(std::string(line));
    if (f.size() != 4) {
        return;
    }
    const auto index = ParseInteger(std::string(Trim(f[1])), 0, 10000);
    const std::string_view comparison = Trim(f[2]);
    const auto value = ParseNumber(std::string(Trim(f[3])));
    if (!index || !value || !std::isfinite(*value) || (comparison != ">" && comparison != "<")) {
        return;
    }
    const auto at = static_cast<std::size_t>(*index);
    if (thresholds_.size() <= at) {
        thresholds_.resize(at + 1);
    }
    thresholds_[at].push_back(RecordedThreshold{comparison == ">", *value});
}

void RecordingReader::TakeHeader(std::string_view line) {
    const std::vector<std::string> fields = SplitCsv(std::string(line));
    std::size_t first = 0;
    if (Trim(fields[0]) == "time") {
        timeColumn_ = true;
        first = 1;
    }
    int next[hwsensors::KindCount] = {};  // the next slot of a "Name (unit)" column, per kind
    std::vector<RecordedColumn> columns;
    for (std::size_t i = first; i < fields.size(); ++i) {
        const std::string name(Trim(fields[i]));
        RecordedColumn column{nullptr, 0, name, NaN, NaN, NaN};
        // "Name (unit)"; a source whose name is empty (a configuration's
        // "FAN0=") is written " (RPM)", which the trimming leaves "(RPM)".
        const bool unnamed = name.size() > 1 && name[0] == '(';
        const std::size_t open = unnamed ? 0 : name.rfind(" (");
        const std::size_t unitAt = unnamed ? 1 : open + 2;
        if (const hwsensors::KindInfo* kind = ParseSlotName(name, column.slot)) {
            column.kind = kind;
        } else if (open != std::string::npos && name.back() == ')') {
            const std::string unit = name.substr(unitAt, name.size() - unitAt - 1);
            column.kind = hwsensors::KindOfUtf8Unit(unit);
            if (column.kind == nullptr) {
                throw RecordingError{"column '" + QuoteLine(name) + "' has the unit '" + QuoteLine(unit) +
                                     "'; the units are " + UnitList()};
            }
            column.name = name.substr(0, open);
            column.slot = next[static_cast<std::size_t>(column.kind->kind)]++;
            if (column.slot >= MaxColumnsPerKind) {
                throw RecordingError{"more than " + std::to_string(MaxColumnsPerKind) + " columns of " +
                                     column.kind->plural};
            }
        } else if (name.empty()) {
            throw RecordingError{"an empty column name in the header"};
        } else {
            throw RecordingError{"unknown column '" + QuoteLine(name) + "' (" + SlotNameList() +
                                 ", or 'Name (unit)' columns after a time column)"};
        }
        for (const RecordedColumn& c : columns) {
            if (c.kind == column.kind && c.slot == column.slot) {
                throw RecordingError{"column '" + QuoteLine(name) + "' is the " + c.kind->feedPrefix +
                                     std::to_string(c.slot) + " of column '" + QuoteLine(c.name) + "' again"};
            }
        }
        const std::size_t index = columns.size();
        if (index < described_.size() && described_[index].unit == column.kind->utf8Unit) {
            column.lower = described_[index].lower;
            column.upper = described_[index].upper;
            column.grid = described_[index].grid;
            // A threshold counts only beside its source's line, as a scale
            // does: both describe the column of that index.
            if (index < thresholds_.size()) {
                column.thresholds = thresholds_[index];
            }
        }
        columns.push_back(std::move(column));
    }
    if (columns.empty()) {
        throw RecordingError{"a header without sensor columns"};
    }
    columns_ = std::move(columns);
    values_.assign(columns_.size(), NaN);
    decimals_.assign(columns_.size(), ExactDecimal{});
    time_ = previousTime_ = NaN;
}


void RecordingReader::TakeRow(std::string_view line) {
    if (parsing_ != Parsing::Fast || !TakeRowFast(line)) {
        TakeRowGeneral(line);
    }
}

// A row given as a line (Take's), read by the one-pass reader.
bool RecordingReader::TakeRowFast(std::string_view line) {
    SeparatorScan scan(line.data(), line.size(), false);
    std::size_t end = 0;
    return ReadRow(scan, 0, end);
}

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the digit parser reads eight bytes as a little-endian word"
#endif

constexpr std::uint64_t Bytes(std::uint8_t b) { return 0x0101010101010101u * b; }

// The low `n` bytes of a word, for n from 0 to 8.
constexpr std::uint64_t LowBytes(std::size_t n) { return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1; }

// A number in the form that record writes, -?DIGITS[.DIGITS], at most eight
// digits: its double as from_chars reads it (the digits are an exact
// integer, one division by an exact power of ten rounds once) and its
// decimal. False for any other text, which the general grammar decides.
// `limit`: how far the text may be read, so that eight bytes are loaded at
// once wherever there are eight.
bool FixedNumber(const char* p, std::size_t n, const char* limit, double& value, ExactDecimal& decimal) {
    static constexpr double Powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    n -= negative ? 1 : 0;
    if (n == 0 || n > 8) {
        return false;
    }
    // Four digits at most (a reading in hundredths up to 99.99, an RPM up
    // to 9999): in 32-bit words, which a 32-bit processor takes in single
    // instructions.
    if (n <= 5) {
        std::uint32_t low = 0, fifth = 0;
        if (limit - p >= 5) {
            std::memcpy(&low, p, 4);
            fifth = n == 5 ? static_cast<unsigned char>(p[4]) : 0u;
        } else {
            for (std::size_t i = 0; i < n && i < 4; ++i) {
                low |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
            }
            fifth = n == 5 ? static_cast<unsigned char>(p[4]) : 0u;
        }
        const std::uint32_t inLow = n >= 4 ? ~0u : (1u << (8 * n)) - 1;
        low &= inLow;
        const std::uint32_t x = low ^ 0x2E2E2E2Eu;
        const std::uint32_t points = ~(((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x | 0x7F7F7F7Fu) & inLow;
        std::uint32_t word4 = low;
        std::size_t digits = n;
        int decimals = 0;
        if (points == 0 && fifth == '.') {
            digits = 4;  // 1234.
        } else if (points == 0 && n == 5) {
            digits = 8;  // five digits: the word of eight below
        } else if (points != 0) {
            if ((points & (points - 1)) != 0 || fifth == '.') {
                return false;
            }
            const auto at = static_cast<std::size_t>(__builtin_ctz(points)) / 8;
            const std::uint32_t before = at == 0 ? 0u : (1u << (8 * at)) - 1;
            word4 = (low & before) | ((low >> 8) & ~before) | (fifth << 24);
            digits = n - 1;
            decimals = static_cast<int>(n - 1 - at);
            if (digits == 0) {
                return false;
            }
        }
        if (digits <= 4) {
            const std::uint32_t kept = digits == 4 ? ~0u : (1u << (8 * digits)) - 1;
            const std::uint32_t text = (word4 & kept) | (0x30303030u & ~kept);
            if ((text & 0xF0F0F0F0u) != 0x30303030u || ((text + 0x06060606u) & 0xF0F0F0F0u) != 0x30303030u) {
                return false;
            }
            std::uint32_t v = (text - 0x30303030u) << (8 * (4 - digits));
            v = ((v * (10 * 256 + 1)) >> 8) & 0x00FF00FFu;
            const std::uint32_t whole = ((v * (100 * 65536 + 1)) >> 16) & 0xFFFFu;
            const double magnitude =
                decimals == 0 ? static_cast<double>(whole) : static_cast<double>(whole) / Powers[decimals];
            value = negative ? -magnitude : magnitude;
            decimal.mantissa = negative ? -static_cast<std::int64_t>(whole) : static_cast<std::int64_t>(whole);
            decimal.decimals = whole == 0 ? 0 : decimals;
            return true;
        }
    }
    std::uint64_t word = 0;
    if (limit - p >= 8) {
        std::memcpy(&word, p, 8);
        word &= LowBytes(n);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        }
    }
    // The point: the byte that XOR '.' makes zero, found without a carry
    // between bytes.
    const std::uint64_t x = word ^ Bytes('.');
    const std::uint64_t points = ~(((x & Bytes(0x7F)) + Bytes(0x7F)) | x | Bytes(0x7F)) & LowBytes(n);
    std::size_t digits = n;
    int decimals = 0;
    if (points != 0) {
        if ((points & (points - 1)) != 0) {
            return false;
        }
        const auto at = static_cast<std::size_t>(__builtin_ctzll(points)) / 8;
        const std::uint64_t before = LowBytes(at);
        word = (word & before) | ((word >> 8) & ~before);  // the fraction's digits moved onto the point
        digits = n - 1;
        decimals = static_cast<int>(n - 1 - at);
        if (digits == 0) {
            return false;
        }
    }
    const std::uint64_t kept = LowBytes(digits);
    const std::uint64_t text = (word & kept) | (Bytes('0') & ~kept);
    if ((text & Bytes(0xF0)) != Bytes(0x30) || ((text + Bytes(0x06)) & Bytes(0xF0)) != Bytes(0x30)) {
        return false;
    }
    // The digits moved to the word's top (zeros before them), then summed
    // in pairs, fours and eights.
    std::uint64_t v = (text - Bytes('0')) << (8 * (8 - digits));
    v = (v * (10 * 256 + 1)) >> 8;
    v = ((v & 0x00FF00FF00FF00FFu) * (100 * 65536 + 1)) >> 16;
    const auto whole = static_cast<std::uint32_t>(((v & 0x0000FFFF0000FFFFu) * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32);
    const double magnitude = decimals == 0 ? static_cast<double>(whole) : static_cast<double>(whole) / Powers[decimals];
    value = negative ? -magnitude : magnitude;
    decimal.mantissa = negative ? -static_cast<std::int64_t>(whole) : static_cast<std::int64_t>(whole);
    decimal.decimals = whole == 0 ? 0 : decimals;
    return true;
}

// The forms that record writes nearly always, read with the fewest steps:
// a reading in hundredths with one to three whole digits (45.50, -3.25,
// 101.00) and a whole number of up to four digits (an RPM). Each digit is
// tested and the tests are joined without branches. Reads as FixedNumber
// reads the same text (the same whole number of units and places, and one
// division by an exact power of ten), and hands it every other text.
inline bool ShortNumber(const char* p, std::size_t n, const char* limit, double& value, ExactDecimal& decimal) {
    const char* const text = p;
    const std::size_t length = n;
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    n -= negative ? 1 : 0;
    if (n == 0) {
        return false;  // a sign alone
    }
    const auto digit = [](char c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c)) - '0'; };
    std::uint32_t whole = digit(p[0]);
    bool other = whole > 9;
    double magnitude;
    int decimals = 0;
    if (n >= 4 && n <= 6 && p[n - 3] == '.') {
        for (std::size_t i = 1; i + 3 < n; ++i) {
            const std::uint32_t d = digit(p[i]);
            other |= d > 9;
            whole = whole * 10 + d;
        }
        const std::uint32_t tenths = digit(p[n - 2]), hundredths = digit(p[n - 1]);
        other |= (tenths > 9) | (hundredths > 9);
        whole = whole * 100 + tenths * 10 + hundredths;
        magnitude = static_cast<double>(whole) / 100;
        decimals = 2;
    } else if (n >= 1 && n <= 4) {
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint32_t d = digit(p[i]);
            other |= d > 9;
            whole = whole * 10 + d;
        }
        magnitude = static_cast<double>(whole);
    } else {
        return FixedNumber(text, length, limit, value, decimal);
    }
    if (other) {
        return FixedNumber(text, length, limit, value, decimal);
    }
    value = negative ? -magnitude : magnitude;
    decimal.mantissa = negative ? -static_cast<std::int64_t>(whole) : static_cast<std::int64_t>(whole);
    decimal.decimals = whole == 0 ? 0 : decimals;
    return true;
}

// The 17 bytes of a time's date, hour and minute, compared as words: the C
// library's memcmp may go a byte at a time.
bool SameMinute(const char* a, const char* b) {
    std::uint64_t x[2], y[2];
    std::memcpy(x, a, 16);
    std::memcpy(y, b, 16);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0 && a[16] == b[16];
}

bool Digits(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

SeparatorScan::Mask SeparatorScan::MaskAt(const char* data, std::size_t size, std::size_t base, bool lines) {
    Mask mask = 0;
    const char* p = data + base;
    if (size - base >= Width) {
#if defined(__SSE2__)
        const __m128i comma = _mm_set1_epi8(','), newline = _mm_set1_epi8(lines ? '\n' : ',');
        for (std::size_t b = 0; b < Width; b += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b));
            const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, newline));
            mask |= static_cast<Mask>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << b;
        }
        return mask;
#endif
    }
    const std::size_t n = std::min(Width, size - base);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == ',' || (lines && p[i] == '\n')) {
            mask |= Mask{1} << i;
        }
    }
    return mask;
}


// record's form, 2026-12-18T09:30:00.250Z, into the very double that
// ParseUtcTime gives: the minute's milliseconds are whole numbers below
// 2^53, so adding the seconds to them later is exact.
bool RecordingReader::TimeAt(const char* text, double& time) {
    if (text[19] != '.' || text[23] != 'Z' || !Digits(text + 17, 2) || !Digits(text + 20, 3)) {
        return false;
    }
    const unsigned second = DigitsValue(std::string_view(text, 24), 17, 2);
    if (second > 59) {
        return false;
    }
    if (minute_[0] == 0 || !SameMinute(text, minute_)) {
        static constexpr std::string_view form = "dddd-dd-ddTdd:dd:";
        const std::string_view t(text, 24);
        if (!MatchesDigitForm(t, form)) {
            return false;
        }
        const auto minute = UtcMilliseconds(DigitsValue(t, 0, 4), DigitsValue(t, 5, 2), DigitsValue(t, 8, 2),
                                            DigitsValue(t, 11, 2), DigitsValue(t, 14, 2), 0, 0);
        if (!minute) {
            return false;
        }
        std::memcpy(minute_, text, sizeof minute_);
        minuteMs_ = *minute;
    }
    time = minuteMs_ + second * 1000.0 + DigitsValue(std::string_view(text, 24), 20, 3);
    return true;
}

bool RecordingReader::ReadRow(SeparatorScan& shared, std::size_t start, std::size_t& end) {
    // A copy in registers: the rows' stores cannot be taken for its fields.
    SeparatorScan scan = shared;
    struct Back {
        SeparatorScan& to;
        const SeparatorScan& from;
        ~Back() { to = from; }
    } back{shared, scan};
    const char* const data = scan.Data();
    const std::size_t size = scan.Size();
    const char* const limit = data + size;
    std::size_t at = start, next = start;
    // A row that is not of the form: the line's end is still wanted.
    const auto other = [&] {
        while (next < size && data[next] != '\n') {
            next = scan.Next(next + 1);
        }
        end = next;
        return false;
    };
    double time = NaN;
    if (timeColumn_) {
        next = scan.Next(at);
        if (next - at != 24 || next == size || data[next] != ',' || !TimeAt(data + at, time)) {
            return other();
        }
        at = next + 1;
    }
    const std::size_t columns = columns_.size();
    double* const values = values_.data();
    ExactDecimal* const decimals = decimals_.data();
    std::size_t fieldEnd = start;
    std::size_t empty = 0;
    // The value of column `i`, from `at` to `fieldEnd`; false for a field
    // that is no number.
    const auto take = [&](std::size_t i) {
        if (fieldEnd == at) {
            values[i] = NaN;
            decimals[i] = ExactDecimal{};
            ++empty;
        } else if (!ShortNumber(data + at, fieldEnd - at, limit, values[i], decimals[i])) {
            // Another form of a number, which a field without blanks or
            // quotes holds whole: the general grammar decides it.
            const std::string_view field(data + at, fieldEnd - at);
            const auto v = ParseNumber(field);
            if (!v) {
                return false;
            }
            values[i] = *v;
            decimals[i] = ExactDecimalOf(field);
        }
        return true;
    };
    // Each field ends at the separator after the one before: a comma, and
    // after the last field the line's end.
    next = timeColumn_ ? scan.Following() : scan.Next(at);
    for (std::size_t i = 0; i + 1 < columns; ++i) {
        if (next == size || data[next] != ',') {
            return other();  // too few fields
        }
        fieldEnd = next;
        if (!take(i)) {
            return other();
        }
        at = next + 1;
        next = scan.Following();
    }
    if (next < size && data[next] == ',') {
        return other();  // too many
    }
    fieldEnd = next;
    if (next < size && fieldEnd > at && data[fieldEnd - 1] == '\r') {
        --fieldEnd;
    }
    if (!take(columns - 1)) {
        return other();
    }
    end = next;
    // A line beyond the limit is the caller's to refuse; an empty one (a
    // file of one column and no time) is blank, no row.
    if (fieldEnd - start > MaxLineBytes || fieldEnd == start) {
        return false;
    }
    previousTime_ = rows_ == 0 ? NaN : time_;
    time_ = time;
    ++rows_;
    empty_ = empty;
    return true;
}

RecordingScanner::RecordingScanner(RecordingReader& reader, std::string_view text)
    : reader_(reader), text_(text), scan_(text.data(), text.size(), true), unended_(text.size()) {
    if (!text.empty() && text.back() != '\n') {
        unended_ = text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1;
    }
}

bool RecordingScanner::Next(std::string_view& line) {
    if (at_ >= text_.size()) {
        return false;
    }
    const std::size_t start = at_;
    std::size_t end = start;
    read_ = false;
    if (start >= unended_) {
        end = text_.size();
    } else if (reader_.parsing_ == RecordingReader::Parsing::Fast && reader_.HasHeader() && !reader_.first_) {
        read_ = reader_.ReadRow(scan_, start, end);
    } else {
        end = scan_.Next(start);
        while (end < text_.size() && text_[end] != '\n') {
            end = scan_.Next(end + 1);
        }
    }
    line = text_.substr(start, end - start);
    crlfBefore_ = lines_ > 0 && ended_ && cr_;
    ++lines_;
    ended_ = end < text_.size();
    cr_ = !line.empty() && line.back() == '\r';
    if (cr_) {
        line.remove_suffix(1);
    }
    at_ = end + 1;
    return true;
}

void RecordingReader::TakeRowGeneral(std::string_view line) {
    const std::vector<std::string> fields = SplitCsv(std::string(line));
    const std::size_t expected = columns_.size() + (timeColumn_ ? 1 : 0);
    if (fields.size() != expected) {
        throw RecordingError{"expected " + std::to_string(expected) + " fields, found " +
                             std::to_string(fields.size()) + " in '" + QuoteLine(std::string(line)) + "'"};
    }
    std::size_t first = 0;
    std::size_t empty = 0;
    double time = NaN;
    if (timeColumn_) {
        const std::string text(Trim(fields[0]));
        const auto t = ParseUtcTime(text);
        if (!t) {
            throw RecordingError{UtcTimeFault(text)};
        }
        time = *t;
        first = 1;
    }
    for (std::size_t i = first; i < fields.size(); ++i) {
        const std::string text(Trim(fields[i]));
        if (text.empty()) {
            values_[i - first] = NaN;
            decimals_[i - first] = ExactDecimal{};
            ++empty;
            continue;
        }
        const auto v = ParseNumber(text);
        if (!v) {
            throw RecordingError{"'" + QuoteLine(text) + "' in column '" + QuoteLine(columns_[i - first].name) +
                                 "' is not a number"};
        }
        values_[i - first] = *v;
        decimals_[i - first] = ExactDecimalOf(text);
    }
    previousTime_ = rows_ == 0 ? NaN : time_;
    time_ = time;
    ++rows_;
    empty_ = empty;
}

}  // namespace hwtools
