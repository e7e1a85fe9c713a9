// The bar window's stand-in on a terminal: when no window can be shown and
// stderr is a terminal, a run's progress is kept on one stderr line that is
// rewritten in place: the operation and the area (the title and the first
// message line), a bar and the percentage, within the terminal's width.
// A finished bar's line stays on the screen when the run goes on to
// something else, and the run's last line ends with a newline, so that the
// terminal keeps a short record of what was done and where it stopped.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kiv {

class ProgressTerminalLine {
public:
    using Writer = std::function<void(std::string_view)>;

    // width: the terminal's columns; the line is kept one shorter so that it
    // never wraps, which would defeat the carriage return.
    ProgressTerminalLine(Writer writer, int width);

    // The bar window's update rules (modes 0..4), applied to one text line.
    // Mode 4 ends the line (Finish).
    void Update(int32_t mode, const char* msg1, const char* msg2, const char* title,
                int32_t maximum, int32_t position);
    // Ends the line shown, if any, with a newline; the next text starts on a
    // line of its own.
    void Finish();

    // The text the line shows now ("" when nothing is shown).
    const std::string& Shown() const { return shown_; }
    void SetWidth(int width);

    // The widths of the bar between its brackets.
    static constexpr size_t kBarMinCells = 10;
    static constexpr size_t kBarMaxCells = 30;

private:
    std::string Compose() const;
    std::string ComposeBar() const;
    void Render();

    Writer writer_;
    int width_;
    bool visible_ = false;
    bool barMode_ = true;     // the window starts with the bar shown
    bool barShown_ = false;   // the line on screen is a bar's
    std::string title_, msg1_, msg2_;
    int32_t maximum_ = 100;
    int32_t position_ = 0;
    std::string shown_;
};

// The columns of the terminal on stderr, 80 when unknown.
int StderrTerminalWidth();

}  // namespace kiv
