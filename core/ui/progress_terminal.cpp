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

}  // namespace

ProgressTerminalLine::ProgressTerminalLine(Writer writer, int width)
    : writer_(std::move(writer)), width_(width) {}

void ProgressTerminalLine::SetWidth(int width) { width_ = width; }

void ProgressTerminalLine::Update(int32_t mode, const char* msg1, const char* msg2,
                                  const char* title, int32_t maximum, int32_t position) {
    if (mode == 0 || mode == 2) {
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
        Clear();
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

std::string ProgressTerminalLine::Compose() const {
    std::string text = title_;
    auto add = [&text](const std::string& piece, const char* separator) {
        if (piece.empty()) return;
        if (!text.empty()) text += separator;
        text += piece;
    };
    add(msg1_, ": ");
    // The second line is on screen only while the bar is not.
    if (!barMode_) add(msg2_, " ");
    if (barMode_) {
        const int64_t pos = std::clamp<int64_t>(position_, 0, maximum_);
        const int64_t percent = maximum_ > 0 ? pos * 100 / maximum_ : 0;
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%lld%%", static_cast<long long>(percent));
        add(buffer, " ");
    }
    const size_t room = width_ > 1 ? static_cast<size_t>(width_ - 1) : 1;
    if (text.size() > room) text.resize(room);
    return text;
}

void ProgressTerminalLine::Render() {
    std::string text = Compose();
    if (text == shown_) return;
    std::string out = "\r" + text;
    // Blank what is left of a longer previous text.
    if (shown_.size() > text.size()) out.append(shown_.size() - text.size(), ' ');
    if (writer_) writer_(out);
    shown_ = std::move(text);
}

void ProgressTerminalLine::Clear() {
    if (shown_.empty()) return;
    std::string out = "\r";
    out.append(shown_.size(), ' ');
    out += '\r';
    if (writer_) writer_(out);
    shown_.clear();
}

int StderrTerminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace kiv
