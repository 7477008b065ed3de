/*
 * Turns a recording into runs of whole lines that several threads can read at once. CutIntoParts
 * fixes byte ranges without regard to line ends; ReadPart then fits each range to lines, so that a
 * line crossing a cut belongs only to the part where it starts. All reading goes through ReadAt,
 * which is bounded by the size taken in Open and leaves the shared handle's state alone. After
 * Close, Reopen must succeed before the next read.
 */
#include "sensorhost/plot/read.h"

#include <algorithm>
#include <stdexcept>

#include "common/console.h"
#include "common/files.h"
#include "common/line_splitter.h"
#include "common/text.h"

namespace sensorhost::plot {

unsigned DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one
    // thread.
    return std::clamp(cores, 1u, MaxThreads);
}

bool RecordingFile::Open(const std::string& path, std::string& error) {
    path_ = path;
    hwsupport::unique_hfile opened = hwtools::OpenToRead(path, seekable_, error);
    if (!opened) {
        return false;
    }
    file_.reset(opened.release(), [](void* handle) { CloseHandle(handle); });
    if (seekable_) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file_.get(), &size)) {
            error = hwtools::SystemMessage(GetLastError());
            return false;
        }
        size_ = static_cast<std::uint64_t>(size.QuadPart);
    }
    return true;
}

bool RecordingFile::Reopen(std::string& error) {
    bool seekable = false;
    hwsupport::unique_hfile opened = hwtools::OpenToRead(path_, seekable, error);
    if (!opened) {
        return false;
    }
    if (!seekable) {
        error = "it is no file on a disk now";
        return false;
    }
    // size_ stays as it was, so parts cut before the file was closed still fit and rows appended
    // since stay unread.
    file_.reset(opened.release(), [](void* handle) { CloseHandle(handle); });
    return true;
}

bool CrLfBefore(const RecordingFile& file, std::uint64_t offset) {
    if (offset < 2) {
        return false;
    }
    std::string two;
    return file.ReadAt(offset - 2, 2, two) == 2 && two == "\r\n";
}

std::size_t RecordingFile::ReadAt(std::uint64_t offset, std::size_t count, std::string& out) const {
    if (offset >= size_) {
        return 0;
    }
    // The minimum is taken in 64 bits before narrowing, since a 32-bit size_t could not hold what
    // remains of a large file.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    const std::size_t at = out.size();
    out.resize(at + count);
    std::size_t got = 0;
    while (got < count) {
        // A positional read: threads share the handle and never its file
        // pointer.
        OVERLAPPED where{};
        const std::uint64_t from = offset + got;
        where.Offset = static_cast<DWORD>(from);
        where.OffsetHigh = static_cast<DWORD>(from >> 32);
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(count - got, std::size_t{1} << 24));
        DWORD read = 0;
        if (!ReadFile(file_.get(), out.data() + at + got, ask, &read, &where)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                break;  // the file shrank since it was opened
            }
            out.resize(at + got);
            throw std::runtime_error(path_ + ": cannot read at byte " + std::to_string(from) + ": " +
                                     hwtools::SystemMessage(error));
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    // Drops the tail that was sized for but never filled, so a short read leaves no zero bytes in
    // the text.
    out.resize(at + got);
    return got;
}

void CutIntoParts(std::size_t file, std::uint64_t start, std::uint64_t size, std::vector<FilePart>& parts) {
    // With start 100 and size 2500000 the parts are [100, 1048676), [1048676, 2097252) and
    // [2097252, 2500000). A start at or past the size adds none.
    for (std::uint64_t at = start; at < size; at += PartBytes) {
        parts.push_back({file, at, std::min(at + PartBytes, size)});
    }
}

PartText ReadPart(const RecordingFile& file, const FilePart& part, std::uint64_t linesStart, std::string& buffer) {
    buffer.clear();
    // The byte before the part says whether a line starts at its beginning.
    const bool lineStartsHere = part.begin <= linesStart;
    const std::uint64_t from = lineStartsHere ? part.begin : part.begin - 1;
    file.ReadAt(from, static_cast<std::size_t>(part.end - from), buffer);
    std::size_t start = 0;
    if (!lineStartsHere) {
        // If the byte before the part is "\n", it is found at index 0 and the part's first byte
        // starts a line; otherwise the rest of the earlier part's line is skipped.
        const std::size_t newline = buffer.find('\n');
        if (newline == std::string::npos) {
            return {};  // a line that began in an earlier part goes on through this one
        }
        start = newline + 1;
    }
    if (start >= buffer.size()) {
        return {};
    }
    // The last line that starts in the part is read to its end.
    const std::size_t lastStart = buffer.rfind('\n') == std::string::npos || buffer.rfind('\n') < start
                                      ? start
                                      : buffer.rfind('\n') + 1;
    // When the part ends just after a "\n", lastStart equals the buffer's size and nothing more is
    // read: the following line starts in the next part.
    if (lastStart < buffer.size()) {
        constexpr std::size_t Step = std::size_t{1} << 16;
        std::uint64_t at = from + buffer.size();
        for (;;) {
            const std::size_t before = buffer.size();
            if (file.ReadAt(at, Step, buffer) == 0) {
                break;  // the last line of the file, without "\n"
            }
            at += buffer.size() - before;
            const std::size_t newline = buffer.find('\n', before);
            if (newline != std::string::npos) {
                buffer.resize(newline + 1);
                break;
            }
            // A "\r" may follow a line of the limit's length; no more.
            if (buffer.size() - lastStart > hwtools::MaxLineBytes + 1) {
                break;
            }
        }
    }
    // The view points into `buffer`, so it holds only until the caller reuses or changes that
    // string.
    return {std::string_view(buffer).substr(start), from + start};
}

}  // namespace sensorhost::plot
