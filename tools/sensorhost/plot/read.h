// sensorhost plot, its reading: recordings of any length read in parts of
// fixed size, on several threads, with large positional reads that need no
// mapping of the whole file (a 32-bit process could not map a month).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "win/handles.h"

namespace sensorhost::plot {

// The bytes of a part. Parts are cut at fixed offsets of the file, whatever
// the number of threads, so that what depends on the cuts (a mean's last
// bits) is the same for one thread as for many.
inline constexpr std::uint64_t PartBytes = std::uint64_t{1} << 20;

// The most threads a pass uses: more adds memory (a chart's worth of pixel
// extents each) and little speed once the reads are the limit.
inline constexpr unsigned MaxThreads = 8;

// The threads a pass uses by default: one per core, up to MaxThreads.
unsigned DefaultThreads();

// A recording opened for positional reads from any thread. Copies share the
// open file, which closes with the last of them.
class RecordingFile {
public:
    // False when it cannot be opened; `error` then says why.
    bool Open(const std::string& path, std::string& error);
    // Lets the file go: plot holds a file open only while it reads it, so
    // that a folder of any number of recordings keeps within the system's
    // limit of open files. Reopen opens it again; ReadAt needs it open.
    void Close() { file_.reset(); }
    // False, with `error` as Open says it, when it can no longer be opened
    // or is no file on a disk now. Its Size stays that of the first Open.
    bool Reopen(std::string& error);
    bool IsOpen() const { return static_cast<bool>(file_); }
    // A file on a disk, which can be read in parts; false for a pipe or a
    // device.
    bool Seekable() const { return seekable_; }
    // Its size when it was opened: rows appended later are not read.
    std::uint64_t Size() const { return size_; }
    // Appends to `out` up to `count` bytes from `offset`, fewer at the end of
    // the file; returns how many. Throws std::runtime_error when the read
    // fails.
    std::size_t ReadAt(std::uint64_t offset, std::size_t count, std::string& out) const;

private:
    std::shared_ptr<void> file_;
    std::string path_;
    std::uint64_t size_ = 0;
    bool seekable_ = false;
};

// The lines of a file that start in [begin, end).
struct FilePart {
    std::size_t file = 0;
    std::uint64_t begin = 0, end = 0;
};

// [start, size) cut into parts of PartBytes at offsets from `start`.
void CutIntoParts(std::size_t file, std::uint64_t start, std::uint64_t size, std::vector<FilePart>& parts);

// The text of a part's lines: every line that starts in it, whole, the last
// one read on beyond the part's end up to its "\n" (or the file's end). A
// last line that grows beyond any line a recording holds is read no further
// than that, which is enough for its reader to refuse it.
struct PartText {
    std::string_view text;
    std::uint64_t offset = 0;  // of the text's first byte in the file
};
// `linesStart`: the offset where the file's lines of rows begin (a line
// starts there, whatever the byte before it). `buffer` is the caller's,
// reused from part to part.
PartText ReadPart(const RecordingFile& file, const FilePart& part, std::uint64_t linesStart, std::string& buffer);

// Whether the line end before the line at `offset` of the file is "\r\n".
bool CrLfBefore(const RecordingFile& file, std::uint64_t offset);

// Runs `read` on every part in turn on up to `threads` threads, each with
// its own worker number below `threads`, and hands each result to `merge`
// in the parts' order, one at a time; `merge` returning false stops the
// pass. A thread runs at most a few parts ahead of the merge, so that the
// results waiting for it stay few. An exception thrown by `read` or `merge`
// stops the pass and is thrown again here.
template <class Result>
void RunParts(std::size_t parts, unsigned threads, const std::function<Result(unsigned, std::size_t)>& read,
              const std::function<bool(Result&)>& merge) {
    std::mutex lock;
    std::condition_variable ahead;
    std::map<std::size_t, Result> done;
    std::size_t next = 0, merged = 0;
    bool stop = false;
    std::exception_ptr failure;
    const std::size_t window = std::size_t{4} * threads;
    const auto work = [&](unsigned worker) {
        try {
            for (;;) {
                std::size_t part = 0;
                {
                    std::unique_lock<std::mutex> held(lock);
                    ahead.wait(held, [&] { return stop || next < merged + window; });
                    if (stop || next >= parts) {
                        return;
                    }
                    part = next++;
                }
                Result result = read(worker, part);
                std::unique_lock<std::mutex> held(lock);
                done.emplace(part, std::move(result));
                // Whichever thread finishes the part next in order merges
                // every finished part that follows it.
                for (auto it = done.find(merged); it != done.end() && !stop; it = done.find(merged)) {
                    if (!merge(it->second)) {
                        stop = true;
                    }
                    done.erase(it);
                    ++merged;
                }
                if (merged == parts) {
                    stop = true;
                }
                ahead.notify_all();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> held(lock);
            if (!failure) {
                failure = std::current_exception();
            }
            stop = true;
            ahead.notify_all();
        }
    };
    if (threads <= 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back(work, t);
        }
        for (std::thread& t : pool) {
            t.join();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace sensorhost::plot
