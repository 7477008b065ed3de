// sensorhost record: readings over time, row by row, to a CSV file.
#pragma once

#include <string>
#include <vector>

#include "common/recording.h"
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
    long Rows() const { return rows_; }
    // What --append did to the end of the file before its first row (a
    // partial row dropped, a missing line end added), for the user; empty
    // when nothing.
    const std::string& Repair() const { return repair_; }

private:
    void OpenToAppend(const std::wstring& wide, const std::vector<hwtools::RecordedColumn>& columns);
    // Writes `text` after the bytes_ the file holds, or cuts the file back
    // to them and returns why not.
    std::string WriteText(const std::string& text);

    hwsupport::unique_hfile file_;
    std::string path_;
    std::string repair_;
    bool crlf_ = false;  // the existing file's lines end in "\r\n"
    long long bytes_ = 0;
    long rows_ = 0;
    double lastFlushMs_ = 0;
};

}  // namespace sensorhost
