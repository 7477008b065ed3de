// sensorhost record: readings over time, row by row, to a CSV file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/recording.h"
#include "sensorhost/record/rotation.h"
#include "win/handles.h"

namespace sensorhost {

// Opens `path` for a recording of `columns`: a new file, or an existing one
// only with `append` (a file that reads as a recording of the same columns)
// or `force` (replaced). Writes the preamble and header to a new file.
// Throws hwtools::InputError (a folder; with `append`, a file that is not a
// recording) or std::runtime_error with the reason.
class RecordingFile {
public:
    RecordingFile(const std::string& path, const std::vector<hwtools::RecordedColumn>& columns, bool append,
                  bool force);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Writes one row (as RecordingRow writes it, in the line ends of the file
    // appended to) in one write: the end of the process, however it comes,
    // loses at most the row being taken. A write that fails (a full disk) is
    // cut off, and throws std::runtime_error with the system's reason.
    // Rows reach the disk at least once a second; a power cut or a crash of
    // the system can take the rows since, and leave a part of a row or zeros
    // at the end, which --append finds and drops.
    void Write(const std::string& row);
    long long Bytes() const { return bytes_; }
    // The bytes that Write adds for `row`, in the file's line ends.
    long long BytesOf(const std::string& row) const {
        return static_cast<long long>(row.size()) + (crlf_ ? 1 : 0);
    }
    // The rows written by this object, and those the file held before.
    long Rows() const { return rows_; }
    long RowsBefore() const { return rowsBefore_; }
    // What --append did to the end of the file before its first row (a
    // partial row dropped, a missing line end added), for the user; empty
    // when nothing.
    const std::string& Repair() const { return repair_; }

private:
    void OpenToAppend(const std::wstring& wide, const std::vector<hwtools::RecordedColumn>& columns);
    // After the checks of --append: cuts a partial last row off (`dropLast`)
    // or ends a last line of `unterminated` bytes without its line end, and
    // says so in repair_; then the file is at its end. `line`: its number.
    void RepairEnd(bool dropLast, long long unterminated, bool endsInCr, const std::string& line);
    // Writes `text` after the bytes_ the file holds, or cuts the file back
    // to them and returns why not.
    std::string WriteText(const std::string& text);

    hwsupport::unique_hfile file_;
    std::string path_;
    std::string repair_;
    bool crlf_ = false;  // the existing file's lines end in "\r\n"
    long long bytes_ = 0;
    long rows_ = 0;
    long rowsBefore_ = 0;
    double lastFlushMs_ = 0;
};

// The files of one run of record: --out itself, or with --rotate one file
// after another, each named by its first row's time (see rotation.h), each
// with the byte-order mark, preamble and header, and whole rows. Throws as
// RecordingFile does, and for --rotate into a folder that does not exist.
class Recording {
public:
    // With --rotate and `append`, rows go on in the newest file of the set
    // (its sources checked as --append checks them), and a new file starts
    // when the rule says so; without one, the first row starts a new file.
    // With `retention`, each file started removes the files of the set that
    // it no longer keeps (see FilesToRemove), and Removals says which.
    Recording(const std::string& out, const std::vector<hwtools::RecordedColumn>& columns, bool append, bool force,
              const Rotation& rotation, const Retention& retention = {});
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Writes `row`, taken at `ms` (milliseconds since 1601, UTC, the time
    // the row starts with), after starting a new file when the rule says
    // so. Returns the name of the file it started, or empty.
    std::string Write(double ms, const std::string& row);

    // This run's rows, the bytes of the files it wrote to, and how many
    // files hold its rows.
    long Rows() const;
    long long Bytes() const;
    long Files() const { return files_; }
    // The first file that holds a row of this run, and the file that rows
    // go to now (with --rotate, empty before the first row unless --append
    // found a file).
    const std::string& First() const { return first_; }
    const std::string& Current() const { return current_; }
    // What --append did to the end of the file it went on with.
    const std::string& Repair() const;
    // What the last Write's retention did, one line each: "removed FILE",
    // or a file that could not be removed and why (it stays, and the next
    // file started tries again). Empty when it removed nothing.
    const std::vector<std::string>& Removals() const { return removals_; }

private:
    const std::string out_;
    const std::vector<hwtools::RecordedColumn> columns_;
    const bool force_;
    const Rotation rotation_;
    const Retention retention_;
    std::optional<RecordingFile> file_;
    RotatedFile now_;
    std::string first_, current_;
    std::vector<std::string> started_;  // the files of this run, never replaced
    long files_ = 0;
    long closedRows_ = 0;
    long long closedBytes_ = 0;
    std::vector<std::string> removals_;

    void RemoveWhatIsNotKept(double nowMs);
};

}  // namespace sensorhost
