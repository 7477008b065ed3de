// sensorhost record: readings over time, row by row, to a CSV file.
#pragma once

#include <string>
#include <vector>

#include "common/recording.h"
#include "win/handles.h"

namespace sensorhost {

// Opens `path` for a recording of `columns`: a new file, or an existing one
// only with `append` (the same columns) or `force` (replaced). Writes the
// preamble and header to a new file. Throws std::runtime_error or
// hwtools::UsageError with the reason.
class RecordingFile {
public:
    RecordingFile(const std::string& path, const std::vector<hwtools::RecordedColumn>& columns, bool append, bool force);
    ~RecordingFile();

    // Writes one whole row in a single write, so that the file never holds
    // half a row, whatever ends the process.
    void Write(const std::string& row);
    long long Bytes() const { return bytes_; }
    long Rows() const { return rows_; }

private:
    hwsupport::unique_hfile file_;
    std::string path_;
    long long bytes_ = 0;
    long rows_ = 0;
    double lastFlushMs_ = 0;
};


}  // namespace sensorhost
