#include "frame_log.h"

#include <cstdio>

namespace kivemu {
namespace {
constexpr size_t kLogLimit = 20000;   // oldest entries go first beyond this
}  // namespace

void FrameLog::Add(std::vector<FrameLogEntry> entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (FrameLogEntry& entry : entries) {
        if (entries_.size() >= kLogLimit) {
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<long>(kLogLimit / 10));
        }
        entry.sequence = nextSequence_++;
        entries_.push_back(std::move(entry));
    }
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
