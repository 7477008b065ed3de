// Reading files by UTF-8 path.
#pragma once

#include <windows.h>

#include "common/numbers.h"
#include "common/text.h"
#include "win/handles.h"

#include <optional>
#include <string>
#include <vector>

namespace hwtools {

// Up to `limit` bytes from the start of a file; false when it cannot be
// opened or read.
bool ReadFileHead(const std::string& path, std::string& bytes, std::size_t limit);

// A text file read line by line, of any size: lines end at "\n", and a "\r"
// before it is dropped. Throws std::runtime_error on a read error.
class LineReader {
public:
    // False when the file cannot be opened; `error` then holds the reason.
    bool Open(const std::string& path, std::string& error);
    LineReader() = default;

    // The next line, or false at the end of the file.
    bool Next(std::string& line);
    long LineNumber() const { return lineNumber_; }
    // Back to the first line.
    void Rewind();

private:
    bool Fill();
    hwsupport::unique_hfile file_;
    std::string path_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool end_ = false;
    long lineNumber_ = 0;
};


}  // namespace hwtools
