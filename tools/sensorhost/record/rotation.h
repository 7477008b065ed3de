// record --rotate: when a recording goes on in a new file, and what the files
// are called. The rule takes the time and the local day as numbers, so that
// it is tested on its own with any clock and any time zone; only LocalDayOf
// asks the system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sensorhost {

struct Rotation {
    enum class Kind {
        None,   // one file, --out itself
        Daily,  // a new file at each local midnight
        Size,   // a new file before a row would take one over `bytes`
    };
    Kind kind = Kind::None;
    long long bytes = 0;
};

// The largest SIZE: far beyond any one file's use, and within every count.
inline constexpr long long MaxRotationBytes = 1LL << 40;

// "daily", or a whole number with KB, MB or GB (any case; 1 KB is 1024
// bytes, as Windows shows file sizes), from 1KB up to 1024GB. Throws
// hwtools::UsageError for anything else.
Rotation ParseRotation(const std::string& text);

// The file of a rotated recording that starts with the row written at
// `time` (as rows write it, 2026-12-18T09:30:00.250Z): --out's folder and
// stem, then the UTC second in ISO 8601's basic form, then --out's extension
// ("logs\rec.csv" -> "logs\rec-20261218T093000Z.csv"). Basic form has no ':',
// which Windows refuses in names, and such names sort as their times do.
std::string RotatedName(const std::string& out, const std::string& time);

// The wildcard pattern that finds the files RotatedName makes of `out`
// (and others, which RotatedStart tells apart): "logs\rec-*.csv".
std::string RotatedPattern(const std::string& out);

// Whether `fileName` (a name without a folder) is one of the files that
// RotatedName makes of `out`; the UTC second its name gives, in
// milliseconds since 1601, when it is.
std::optional<double> RotatedStart(const std::string& out, const std::string& fileName);

// The local calendar day (days since 1601-01-01) of a UTC time in
// milliseconds since 1601, by the system's time zone and its rules for that
// date: the day of a daily file. The one part here that asks the system.
long LocalDayOf(double msSince1601);

// The file being written, as the rule sees it.
struct RotatedFile {
    long long bytes = 0;  // everything in it: byte-order mark, preamble, header and rows
    long rows = 0;
    double startMs = 0;   // the UTC time its name gives, in milliseconds since 1601
    long startDay = 0;    // the local calendar day of that time
};

// Whether the row of `rowBytes` taken at `rowMs` (milliseconds since 1601,
// UTC), on local calendar day `rowDay`, starts a new file instead of going
// into `file`. A file holds at least one row, and a row is never split: the
// first row of a file goes into it whatever its size. A new file never
// starts within the second its predecessor's name gives, whose name it
// would take.
bool StartsNewFile(const Rotation& rotation, const RotatedFile& file, double rowMs, long rowDay,
                   std::size_t rowBytes);

// record --keep: how much of a rotated set stays when a file starts.
struct Retention {
    enum class Kind {
        All,    // no --keep: every file stays
        Files,  // the newest `count` files, the one being written among them
        Days,   // the files that hold a row of the last `count` days of 24 hours
    };
    Kind kind = Kind::All;
    long count = 0;
};

// The largest N of --keep: far more files or days than any folder keeps.
inline constexpr long MaxKeep = 100000;

// "N" files or "Nd" days (1 to MaxKeep; "D" too). Throws
// hwtools::UsageError for anything else.
Retention ParseRetention(const std::string& text);

// A file of the set, as the folder lists it.
struct SetFile {
    std::string name;
    double startMs = 0;      // the UTC time its name gives, in milliseconds since 1601
    double lastWriteMs = 0;  // when it was last written, as the file system says
};

// Which of `files` (one set, in any order) retention removes at `nowMs`
// (milliseconds since 1601, UTC), as indexes into `files`, oldest first.
// The file named `current` (the one rows go to) is never among them. A
// file's rows end where the next file of the set starts, or at its last
// write if that is earlier: with Days, a file goes once that end lies more
// than `count` days back.
std::vector<std::size_t> FilesToRemove(const Retention& retention, const std::vector<SetFile>& files,
                                       const std::string& current, double nowMs);

}  // namespace sensorhost
