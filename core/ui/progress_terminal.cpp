#include "ui/progress_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kiv {
namespace {

// Status texts may hold line breaks or tabs; on one line they become blanks.
std::string OneLine(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return out;
}

// The text cut to `room` characters, the cut marked with "...".
std::string Shorten(const std::string& text, size_t room) {
    if (text.size() <= room) return text;
    if (room <= 3) return text.substr(0, room);
    return text.substr(0, room - 3) + "...";
}

constexpr size_t kPercentWidth = 4;  // "100%", smaller values right-aligned
// Below this many characters of text the bar gives up its place to the text.
constexpr size_t kTextMinWithBar = 12;

}  // namespace

ProgressTerminalLine::ProgressTerminalLine(Writer writer, int width)
    : writer_(std::move(writer)), width_(width) {}

void ProgressTerminalLine::SetWidth(int width) { width_ = width; }

void ProgressTerminalLine::Update(int32_t mode, const char* msg1, const char* msg2,
                                  const char* title, int32_t maximum, int32_t position) {
    if (mode == 0 || mode == 2) {
        // A bar that is replaced keeps its line: how far it got stays readable.
        if (barShown_) Finish();
        if (mode == 2) {
            barMode_ = true;
            position_ = 0;
        } else {
            barMode_ = false;
        }
        msg1_ = OneLine(msg1);
        msg2_ = OneLine(msg2);
        title_ = OneLine(title);
        visible_ = true;
    } else if (mode == 4) {
        Finish();
        visible_ = false;
        return;
    }
    if (msg1) msg1_ = OneLine(msg1);
    if (msg2) msg2_ = OneLine(msg2);
    if (title) title_ = OneLine(title);
    if (maximum > 0) maximum_ = maximum;
    if (position != 0) position_ = position;
    if (visible_) Render();
}

// "operation: area [#####.....]  45%"; the percentage is never cut, the
// text is shortened first, then the bar narrowed, then left out.
std::string ProgressTerminalLine::ComposeBar() const {
    const int64_t pos = std::clamp<int64_t>(position_, 0, maximum_);
    const int64_t percent = maximum_ > 0 ? pos * 100 / maximum_ : 0;
    char percentText[16];
    std::snprintf(percentText, sizeof percentText, "%3lld%%", static_cast<long long>(percent));

    std::string text = title_;
    if (!msg1_.empty()) text += (text.empty() ? "" : ": ") + msg1_;

    const size_t room = width_ > 1 ? static_cast<size_t>(width_ - 1) : 1;
    if (room <= kPercentWidth + 1) return percentText;
    const size_t budget = room - kPercentWidth - 1;  // text, bar and their blank
    const size_t separator = text.empty() ? 0 : 1;
    // With the bar: text + " [" + cells + "]" + " " + percentage.
    size_t cells = 0;
    if (budget >= kBarMinCells + 2 + separator + std::min(text.size(), kTextMinWithBar)) {
        const size_t spare = budget - 2 - separator;
        cells = spare > text.size() ? std::min(spare - text.size(), kBarMaxCells) : 0;
        cells = std::max(cells, kBarMinCells);
        text = Shorten(text, budget - 2 - separator - cells);
    } else {
        text = Shorten(text, budget - separator);
    }

    std::string line = text;
    if (cells > 0) {
        const size_t filled = static_cast<size_t>(percent) * cells / 100;
        if (!line.empty()) line += ' ';
        line += '[';
        line.append(filled, '#');
        line.append(cells - filled, '.');
        line += ']';
    }
    if (!line.empty()) line += ' ';
    return line + percentText;
}

std::string ProgressTerminalLine::Compose() const {
    if (barMode_) return ComposeBar();
    std::string text = title_;
    auto add = [&text](const std::string& piece, const char* separator) {
        if (piece.empty()) return;
        if (!text.empty()) text += separator;
        text += piece;
    };
    add(msg1_, ": ");
    add(msg2_, " ");
    const size_t room = width_ > 1 ? static_cast<size_t>(width_ - 1) : 1;
    return Shorten(text, room);
}

void ProgressTerminalLine::Render() {
    std::string text = Compose();
    if (text == shown_) return;
    std::string out = "\r" + text;
    // Blank what is left of a longer previous text.
    if (shown_.size() > text.size()) out.append(shown_.size() - text.size(), ' ');
    if (writer_) writer_(out);
    shown_ = std::move(text);
    barShown_ = barMode_;
}

void ProgressTerminalLine::Finish() {
    barShown_ = false;
    if (shown_.empty()) return;
    if (writer_) writer_("\n");
    shown_.clear();
}

int StderrTerminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace kiv
