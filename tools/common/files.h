// Reading files by UTF-8 path.
#pragma once

#include <windows.h>

#include "common/line_splitter.h"
#include "common/numbers.h"
#include "common/text.h"
#include "win/handles.h"

#include <optional>
#include <string>
#include <vector>

namespace hwtools {

// A path that names a folder.
bool IsFolder(const std::wstring& path);

// The file itself, whatever path names it: its volume and its index there.
struct FileIdentity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileIdentity&) const = default;
};
// Nothing for a path that cannot be opened (none there).
std::optional<FileIdentity> IdentityOf(const std::wstring& path);

// The recordings that a command line names (UTF-8): each file as named, and
// each folder's *.csv files, sorted by name, as record --rotate writes a
// set. Throws InputError for a folder that holds none.
std::vector<std::string> RecordingsNamed(const std::vector<std::string>& named);

// Writes `bytes` as the whole of the file at `path` (UTF-8): into a new file
// beside it, flushed, then moved into place, so that a write that fails
// leaves no half file and the old one as it was. An existing file is
// replaced only with `replace`; `existsHint` says what to do when another
// program creates one meanwhile. Throws std::runtime_error with the reason.
void WriteWholeFile(const std::string& path, const std::string& bytes, bool replace, const std::string& existsHint);

// Up to `limit` bytes from the start of the file at `path` (UTF-8): 0, or
// the system's error, read at the call that failed, with `bytes` empty.
DWORD ReadFileBytes(const std::string& path, std::size_t limit, std::string& bytes);

// A file opened to be read, shared by every reader so that each names a
// folder as a folder; null with `error` saying why when it cannot be.
// `seekable` tells a file on a disk from a pipe or a device.
hwsupport::unique_hfile OpenToRead(const std::string& path, bool& seekable, std::string& error);

// A text file read line by line, of any size: lines end at "\n", and a "\r"
// before it is dropped. Next throws hwtools::InputError "FILE:LINE: line
// longer than 1 MiB" for a line beyond MaxLineBytes, and std::runtime_error
// when the file cannot be read.
class LineReader {
public:
    // False when the file cannot be opened; `error` then holds the reason.
    bool Open(const std::string& path, std::string& error);
    LineReader() = default;

    // The next line, or false at the end of the file.
    bool Next(std::string& line);
    long LineNumber() const { return splitter_.LineNumber(); }
    // How the line last taken ended (LineSplitter's).
    bool LastLineEnded() const { return splitter_.LastLineEnded(); }
    bool LastLineHadCr() const { return splitter_.LastLineHadCr(); }
    bool CrLfBefore() const { return splitter_.CrLfBefore(); }
    // False for a pipe or a device, which gives its bytes once: only a file
    // on a disk can be read again.
    bool CanRewind() const { return seekable_; }
    // Back to the first line. Throws std::runtime_error where that cannot be
    // done (CanRewind is false).
    void Rewind();

private:
    void Fill();
    hwsupport::unique_hfile file_;
    std::string path_;
    std::string chunk_;
    LineSplitter splitter_;
    bool seekable_ = false;
};


}  // namespace hwtools
