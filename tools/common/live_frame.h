// A frame of lines that a live display redraws in place on standard output,
// in whichever way the output allows (RedrawMode): a console through its
// API, with colours; a bare terminal through escape sequences; redirected
// output one frame after another.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/console.h"

namespace hwtools {

// Cells of a frame's line that the console colours.
struct ColouredCells {
    std::size_t line;    // of the frame, its first being 0
    std::size_t column;  // in cells
    std::size_t cells;
    CellColour colour;
};

class LiveFrame {
public:
    // Hides a terminal's cursor, which would flicker while frames are drawn.
    LiveFrame();
    // Shows it again, however the display ends.
    ~LiveFrame();
    LiveFrame(const LiveFrame&) = delete;
    LiveFrame& operator=(const LiveFrame&) = delete;

    Redraw Mode() const { return mode_; }
    // The window the next frame is fitted to: a console's size (it may
    // change between frames, so it is measured every time), 80 by 24 for a
    // terminal that cannot be asked; redirected, no height, and no width
    // but that of the console behind a pipe (0: no limit). A
    // console that changed size since the last frame is cleared: what the
    // old size drew may have wrapped or scrolled.
    WindowSize Measure();
    // Draws `lines` over the frame before, blanking what a longer one left
    // below, and colours `colours` on a console.
    void Paint(std::vector<std::string> lines, const std::vector<ColouredCells>& colours);

private:
    std::string FrameText(const std::vector<std::string>& lines) const;

    Redraw mode_;
    bool escapes_;
    bool console_;
    WindowSize window_{0, 0};
    int pipeWidth_ = -1;  // redirected: the console's width behind a pipe, once asked
    short startRow_ = -1;  // the console row the frame starts at, once known
    std::size_t lastLines_ = 0;
};

}  // namespace hwtools
