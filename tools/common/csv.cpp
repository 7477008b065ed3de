/*
 * Reads and writes CSV fields and turns UTC time stamps into milliseconds since 1601. A stamp
 * passes two gates: MatchesDigitForm proves that digits stand where the form wants them, then
 * DigitsValue reads them without checking again, so the order of the two calls matters.
 * UtcMilliseconds then judges the ranges and the calendar. UtcTimeFault repeats the same tests to
 * word a message, so a change to what ParseUtcTime accepts has to be made there too.
 */
#include "common/csv.h"

#include "common/text.h"


namespace hwtools {

// Starts with one empty field, so an empty line gives one field and a trailing comma gives an
// empty last one. A comma splits only outside quotes, and a quote left open takes the rest of the
// line into its field.
std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // A doubled quote has to be tested before a closing one: in "a""b" the first inner
            // quote sees its twin, adds one quote and skips the second, giving a"b.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool MatchesDigitForm(std::string_view text, std::string_view form) {
    if (text.size() < form.size()) {
        return false;
    }
    for (std::size_t k = 0; k < form.size(); ++k) {
        const bool digit = text[k] >= '0' && text[k] <= '9';
        if (form[k] == 'd' ? !digit : text[k] != form[k]) {
            return false;
        }
    }
    return true;
}

// Subtracts '0' without a look at the character, so the range must lie within the text and hold
// digits; callers run MatchesDigitForm first.
unsigned DigitsValue(std::string_view text, std::size_t at, std::size_t digits) {
    unsigned value = 0;
    for (std::size_t k = at; k < at + digits; ++k) {
        value = value * 10 + static_cast<unsigned>(text[k] - '0');
    }
    return value;
}

std::optional<double> UtcMilliseconds(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                      unsigned second, unsigned millis) {
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    static const unsigned daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is known to be 1 to 12 by here, which keeps the table index in range.
    if (day > daysIn[month - 1] + (month == 2 && leap ? 1 : 0) || year < 1601) {
        return std::nullopt;
    }
    // Days since 1601-01-01, the epoch of Windows file times, by the civil
    // calendar's rules.
    const long y = static_cast<long>(year) - (month <= 2 ? 1 : 0);
    const long era = y / 400;
    const long yearOfEra = y - era * 400;
    const long dayOfYear = (153 * (static_cast<long>(month) + (month > 2 ? -3 : 9)) + 2) / 5 + static_cast<long>(day) - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long days = era * 146097 + dayOfEra - 584694;  // 0000-03-01 to 1601-01-01
    // Goes to double before multiplying, since the milliseconds would overflow a 32-bit long;
    // whole numbers of this size are exact in a double.
    return ((static_cast<double>(days) * 24 + hour) * 60 + minute) * 60000.0 + second * 1000.0 + millis;
}

std::optional<double> ParseUtcTime(const std::string& text) {
    // YYYY-MM-DDTHH:MM:SS, every digit where the form says.
    if (text.size() < 20 || !MatchesDigitForm(text, "dddd-dd-ddTdd:dd:dd")) {
        return std::nullopt;
    }
    unsigned millis = 0;
    std::size_t i = 19;
    if (i < text.size() && text[i] == '.') {
        unsigned scale = 100;
        // The scale runs 100, 10, 1, 0: ".25" gives 200 + 50 = 250, and ".2509" also gives 250,
        // cut rather than rounded.
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            millis += static_cast<unsigned>(text[i] - '0') * scale;  // beyond milliseconds: 0
            scale /= 10;
        }
    }
    // The Z must be the last character; the length test also stops a text that ended before it.
    if (i + 1 != text.size() || text[i] != 'Z') {
        return std::nullopt;
    }
    return UtcMilliseconds(DigitsValue(text, 0, 4), DigitsValue(text, 5, 2), DigitsValue(text, 8, 2),
                           DigitsValue(text, 11, 2), DigitsValue(text, 14, 2), DigitsValue(text, 17, 2), millis);
}

std::string UtcTimeFault(const std::string& text) {
    const std::string quoted = "'" + QuoteLine(text) + "' is not a time";
    const std::string form = " such as 2026-01-31T12:00:00.000Z (UTC)";
    if (!MatchesDigitForm(text, "dddd-dd-ddTdd:dd:dd")) {
        return quoted + form;
    }
    const unsigned year = DigitsValue(text, 0, 4), month = DigitsValue(text, 5, 2), day = DigitsValue(text, 8, 2);
    if (DigitsValue(text, 11, 2) > 23 || DigitsValue(text, 14, 2) > 59 || DigitsValue(text, 17, 2) > 59) {
        return quoted + ": hours run from 00 to 23, minutes and seconds from 00 to 59";
    }
    // February has 29 here, so the leap year is tested apart, after the month has been found fit
    // to index the table.
    static const unsigned daysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > daysIn[month - 1] || (month == 2 && day == 29 && !leap)) {
        return quoted + ": the calendar has no such day";
    }
    if (year < 1601) {
        return quoted + " that a recording holds: times run from 1601-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z";
    }
    return quoted + form;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

}  // namespace hwtools
