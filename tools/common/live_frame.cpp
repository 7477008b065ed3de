#include "common/live_frame.h"

#include <algorithm>

#include "common/text.h"

namespace hwtools {

LiveFrame::LiveFrame()
    : mode_(RedrawMode()), escapes_(mode_ == Redraw::Escapes), console_(mode_ == Redraw::ConsoleApi) {
    if (escapes_) {
        Print("\x1b[?25l");
    }
}

LiveFrame::~LiveFrame() {
    if (escapes_) {
        try {
            Print("\x1b[?25h");
        } catch (...) {
            // An output that went away has no cursor to show.
        }
    }
}

WindowSize LiveFrame::Measure() {
    WindowSize window = console_ ? ConsoleWindow() : WindowSize{0, 0};
    if (escapes_) {
        window = {80, 24};
    } else if (mode_ == Redraw::None) {
        // Frames that follow one another have no height to keep to, but a
        // pipe's reader on a console shows them at its width.
        if (pipeWidth_ < 0) {
            pipeWidth_ = ConsoleWidthBehindPipe();
        }
        window = {pipeWidth_, 0};
    }
    if (console_ && startRow_ >= 0 && (window.width != window_.width || window.height != window_.height)) {
        ClearConsole();
        startRow_ = 0;
        lastLines_ = 0;
    }
    window_ = window;
    return window;
}

std::string LiveFrame::FrameText(const std::vector<std::string>& lines) const {
    std::string frame;
    if (escapes_ && lastLines_ > 0) {
        frame += "\x1b[" + std::to_string(lastLines_) + "A\r";
    }
    for (const std::string& line : lines) {
        if (escapes_) {
            frame += line + "\x1b[K\n";
        } else if (console_ && window_.width > 1) {
            // Padded to the width, so that nothing of a longer line stays.
            const std::size_t w = DisplayWidth(line);
            const auto cells = static_cast<std::size_t>(window_.width - 1);
            frame += line + std::string(cells - std::min(w, cells), ' ') + "\n";
        } else {
            frame += line + "\n";
        }
    }
    if (mode_ == Redraw::None) {
        frame += "\n";
    }
    return frame;
}

void LiveFrame::Paint(std::vector<std::string> lines, const std::vector<ColouredCells>& colours) {
    // A shorter frame blanks what the longer one before it left below.
    const std::size_t drawn = lines.size();
    while (lines.size() < lastLines_) {
        lines.emplace_back();
    }
    if (console_ && startRow_ >= 0) {
        MoveToRow(startRow_);
    }
    Print(FrameText(lines));
    if (console_ && startRow_ < 0) {
        // Where the frame began, after any scrolling its printing caused.
        const short row = CursorRow();
        startRow_ = row >= 0 ? static_cast<short>(row - static_cast<short>(lines.size())) : -1;
    }
    if (console_ && startRow_ >= 0) {
        for (const ColouredCells& c : colours) {
            ColourCells(static_cast<short>(startRow_ + static_cast<short>(c.line)), static_cast<short>(c.column),
                        static_cast<int>(c.cells), c.colour);
        }
    }
    lastLines_ = std::max(drawn, lastLines_);
}

}  // namespace hwtools
