// Reads a named pipe from a thread of its own, as the program at the other
// end of a pipe would, while the test writes into it.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace kivtest {

class FifoReader {
public:
    // closeEarly: the reader goes away at once, before reading anything.
    explicit FifoReader(std::string path, bool closeEarly = false) : path_(std::move(path)) {
        thread_ = std::thread([this, closeEarly] {
            const int fd = open(path_.c_str(), O_RDONLY);   // waits for the writer
            if (fd < 0) return;
            char buffer[4096];
            while (!closeEarly) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EINTR)) break;
                if (n > 0) text_.append(buffer, static_cast<size_t>(n));
            }
            close(fd);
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
        return text_;
    }

private:
    std::string path_;
    std::string text_;
    std::thread thread_;
};

}  // namespace kivtest
