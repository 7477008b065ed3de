#include "common/line_splitter.h"

namespace hwtools {

void LineSplitter::Append(std::string_view bytes) {
    if (tooLong_ || finished_) {
        return;
    }
    // The lines taken are dropped once they are at least half the buffer:
    // each byte is moved at most about once, however the input is cut.
    if (start_ > 0 && start_ >= buffer_.size() - start_) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    buffer_.append(bytes);
}

LineSplitter::Result LineSplitter::Take(std::string& line) {
    if (tooLong_) {
        return Result::TooLong;
    }
    const std::size_t newline = buffer_.find('\n', scanned_);
    std::size_t end = newline;
    if (newline == std::string::npos) {
        scanned_ = buffer_.size();
        const std::size_t pending = buffer_.size() - start_;
        if (!finished_) {
            // One byte more than the limit may be the "\r" of a line that
            // fits; two cannot be.
            if (pending > max_ && pending - max_ > 1) {
                return Refuse();
            }
            return Result::More;
        }
        if (pending == 0) {
            return Result::End;
        }
        end = buffer_.size();  // a last line without "\n"
    }
    std::size_t length = end - start_;
    const bool cr = length > 0 && buffer_[end - 1] == '\r';
    if (cr) {
        --length;
    }
    if (length > max_) {
        return Refuse();
    }
    line.assign(buffer_, start_, length);
    crlfBefore_ = lineNumber_ > 0 && lastEnded_ && lastCr_;
    lastEnded_ = newline != std::string::npos;
    lastCr_ = cr;
    start_ = newline == std::string::npos ? end : end + 1;
    scanned_ = start_;
    ++lineNumber_;
    return Result::Line;
}

LineSplitter::Result LineSplitter::Refuse() {
    ++lineNumber_;
    tooLong_ = true;
    std::string().swap(buffer_);
    start_ = scanned_ = 0;
    return Result::TooLong;
}

void LineSplitter::Reset() {
    std::string().swap(buffer_);
    start_ = scanned_ = 0;
    lineNumber_ = 0;
    finished_ = tooLong_ = false;
    lastEnded_ = true;
    lastCr_ = crlfBefore_ = false;
}

}  // namespace hwtools
