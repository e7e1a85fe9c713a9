#include "frame_log.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kivemu {
namespace {
// With KIVEMU_TRACE_DIR set, every frame and answer crossing the line is
// also written, as hex, to a file of that folder named after the process's
// command line (a test program run for one test gets a file of its own and
// the same name on every run), so that two builds' traffic can be compared
// with diff.
std::FILE* TraceFile() {
    static std::FILE* file = []() -> std::FILE* {
        const char* dir = std::getenv("KIVEMU_TRACE_DIR");
        if (dir == nullptr || dir[0] == '\0') return nullptr;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t slash = cmdline.find_last_of('/', cmdline.find('\0'));
        if (slash != std::string::npos) cmdline.erase(0, slash + 1);
        std::string name;
        for (char c : cmdline) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
        if (name.size() > 200) name.resize(200);
        return std::fopen((std::string(dir) + "/" + name + ".trace").c_str(), "a");
    }();
    return file;
}

void Trace(const FrameLogEntry& entry) {
    std::FILE* file = TraceFile();
    if (file == nullptr) return;
    std::fputs(entry.direction == Direction::ToProgrammer ? "> " : "< ", file);
    for (uint8_t b : entry.bytes) std::fprintf(file, "%02X", b);
    std::fputc('\n', file);
    std::fflush(file);
}
}  // namespace

void FrameLog::Add(std::vector<FrameLogEntry> entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (FrameLogEntry& entry : entries) {
        if (entries_.size() >= limit_) {
            // The oldest tenth goes at once, so that the log is not moved for every entry.
            const size_t drop = std::max<size_t>(limit_ / 10, entries_.size() + 1 - limit_);
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<long>(std::min(drop, entries_.size())));
        }
        entry.sequence = nextSequence_++;
        Trace(entry);
        entries_.push_back(std::move(entry));
    }
}

void FrameLog::SetLimit(size_t entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = std::max<size_t>(entries, 1);
}

void FrameLog::CountFrame() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++framesReceived_;
    }
    framesCv_.notify_all();
}

std::vector<FrameLogEntry> FrameLog::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

void FrameLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

size_t FrameLog::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

bool FrameLog::Last(FrameLogEntry* entry) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) {
        return false;
    }
    *entry = entries_.back();
    return true;
}

size_t FrameLog::FramesReceived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesReceived_;
}

bool FrameLog::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return framesCv_.wait_for(lock, timeout, [&] { return framesReceived_ >= count; });
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += buf;
    }
    return out;
}

}  // namespace kivemu
