// The bar window's stand-in on a terminal: when no window can be shown and
// stderr is a terminal, the title, the message and the percentage of a run
// are kept on one stderr line that is rewritten in place and cleared at the
// end, so command-line users see the run progress.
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
    void Update(int32_t mode, const char* msg1, const char* msg2, const char* title,
                int32_t maximum, int32_t position);
    // Blanks the line if anything is on it.
    void Clear();

    // The text the line shows now ("" when nothing is shown).
    const std::string& Shown() const { return shown_; }
    void SetWidth(int width);

private:
    std::string Compose() const;
    void Render();

    Writer writer_;
    int width_;
    bool visible_ = false;
    bool barMode_ = true;   // the window starts with the bar shown
    std::string title_, msg1_, msg2_;
    int32_t maximum_ = 100;
    int32_t position_ = 0;
    std::string shown_;
};

// The columns of the terminal on stderr, 80 when unknown.
int StderrTerminalWidth();

}  // namespace kiv
