// Reads a named pipe from a thread of its own, as the program at the other
// end of a pipe would, while the test writes into it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace kivtest {

class FifoReader {
public:
    // closeEarly: the reader goes away as the first bytes arrive, before
    // reading any. The pipe is opened here, before the test writes: a writer
    // that asks whether the pipe has a reader finds this one whenever the
    // thread runs.
    explicit FifoReader(std::string path, bool closeEarly = false) : path_(std::move(path)) {
        fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        thread_ = std::thread([this, closeEarly] {
            if (closeEarly) {
                pollfd wait{fd_, POLLIN, 0};
                while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
                }
                close(fd_);
                fd_ = -1;
                return;
            }
            char buffer[4096];
            for (;;) {
                // Without a writer yet, poll waits for one rather than report an end.
                pollfd wait{fd_, POLLIN, 0};
                if (poll(&wait, 1, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
                if (n > 0) text_.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    ~FifoReader() { Finish(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    // Everything read until the writer closed. A reader still waiting for a
    // writer that never came is let go with an empty pipe first.
    const std::string& Finish() {
        if (thread_.joinable()) {
            const int release = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (release >= 0) close(release);
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        return text_;
    }

private:
    std::string path_;
    std::string text_;
    std::thread thread_;
    int fd_ = -1;
};

}  // namespace kivtest
