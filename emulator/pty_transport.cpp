#include "pty_transport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "programmer_model.h"

namespace kivemu {
namespace {

// Wire time of `bytes` bytes at `baud`: ten bits a byte (8N1). Counted from
// the start of a run of bytes each time, so rounding never adds up.
std::chrono::nanoseconds ByteTime(size_t bytes, uint32_t baud) {
    return std::chrono::nanoseconds(static_cast<int64_t>(bytes) * 10 * 1000000000 / static_cast<int64_t>(baud));
}

}  // namespace

PtyTransport::PtyTransport(FrameServer& server) : server_(server) {}

PtyTransport::~PtyTransport() { Stop(); }

bool PtyTransport::Start(std::string* error) {
    if (running_) {
        return true;
    }
    if (!OpenPtyPair(&pty_, error)) {
        return false;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        ClosePtyPair(&pty_);
        return false;
    }
    pending_.clear();
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void PtyTransport::Stop() {
    if (!running_) {
        return;
    }
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
    thread_.join();
    close(wakeFd_);
    wakeFd_ = -1;
    ClosePtyPair(&pty_);
    running_ = false;
}

uint32_t PtyTransport::LineBaud() const { return ReadLineBaud(pty_.master); }

void PtyTransport::SetSleeper(std::function<Nanoseconds(Nanoseconds)> sleeper) {
    std::lock_guard<std::mutex> lock(clockMutex_);
    sleeper_ = std::move(sleeper);
    virtualNow_ = SteadyClock::now();
    ++clockEpoch_;
}

// The line's clock: the steady clock, or the virtual one while a sleeper is
// installed.
PtyTransport::TimePoint PtyTransport::Now() {
    std::lock_guard<std::mutex> lock(clockMutex_);
    if (lineEpoch_ != clockEpoch_) {
        // Deadlines taken on the other clock mean nothing on this one.
        lineEpoch_ = clockEpoch_;
        inboundFreeAt_ = TimePoint::min();
        outboundFreeAt_ = TimePoint::min();
    }
    return sleeper_ ? virtualNow_ : SteadyClock::now();
}

bool PtyTransport::Paced(uint32_t baud) const { return baud != 0 && server_.Pacing(); }

// Sleeps until an absolute time; false when the transport is stopping.
bool PtyTransport::SleepUntil(TimePoint deadline) {
    std::function<Nanoseconds(Nanoseconds)> s;
    Nanoseconds delay{};
    uint64_t epoch = 0;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        if (sleeper_) {
            s = sleeper_;
            delay = deadline - virtualNow_;
            epoch = clockEpoch_;
        }
    }
    if (s) {
        if (delay <= Nanoseconds::zero()) {
            return true;
        }
        const Nanoseconds slept = std::max(s(delay), delay);
        std::lock_guard<std::mutex> lock(clockMutex_);
        if (clockEpoch_ == epoch) {
            virtualNow_ += slept;
        }
        return true;
    }
    while (true) {
        const TimePoint now = SteadyClock::now();
        if (now >= deadline) {
            return true;
        }
        const int64_t left = Nanoseconds(deadline - now).count();
        const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        // Waiting on the stop event keeps Stop() prompt during long sleeps.
        pollfd stop{wakeFd_, POLLIN, 0};
        const int r = ppoll(&stop, 1, &timeout, nullptr);
        if (r > 0) {
            return false;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool PtyTransport::Sleep(int ms) { return ms <= 0 || SleepUntil(Now() + std::chrono::milliseconds(ms)); }

// Writes everything, waiting for room; false when stopping or the line failed.
bool PtyTransport::WriteRaw(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(pty_.master, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd fds[2] = {{pty_.master, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, 100) > 0 && (fds[1].revents & POLLIN)) {
            return false;
        }
    }
    return true;
}

// Sends bytes. Paced, byte i has crossed the wire at `start` plus i+1 byte
// times and is written then, together with any others already due; the
// outbound line is busy until the last one is through.
bool PtyTransport::Transmit(const uint8_t* data, size_t size, uint32_t baud, bool paced, TimePoint start) {
    if (!paced) {
        return WriteRaw(data, size);
    }
    size_t sent = 0;
    while (sent < size) {
        if (!SleepUntil(start + ByteTime(sent + 1, baud))) {
            return false;
        }
        const TimePoint now = Now();
        size_t due = sent + 1;
        while (due < size && start + ByteTime(due + 1, baud) <= now) {
            ++due;
        }
        if (!WriteRaw(data + sent, due - sent)) {
            return false;
        }
        sent = due;
    }
    outboundFreeAt_ = std::max(outboundFreeAt_, start + ByteTime(size, baud));
    return true;
}

// `start`: when the frame's first byte started on the wire.
void PtyTransport::ProcessFrame(const std::vector<uint8_t>& f, TimePoint start) {
    const uint32_t baud = ReadLineBaud(pty_.master);
    const bool paced = Paced(baud);
    TimePoint frameEnd{};
    if (paced) {
        // Handled once the whole frame has crossed.
        frameEnd = start + ByteTime(f.size(), baud);
        inboundFreeAt_ = std::max(inboundFreeAt_, frameEnd);
        if (!SleepUntil(frameEnd)) {
            return;
        }
    }
    const WireReply reply = server_.Serve(f, baud);
    if (reply.bytes.empty()) {
        return;
    }
    // Paced, the answer follows its frame once the outbound line is free,
    // and a late reply starts that much later on the wire.
    const std::chrono::milliseconds late(reply.lateMs);
    const uint8_t* wire = reply.bytes.data();
    const size_t size = reply.bytes.size();
    TimePoint replyStart = paced ? std::max(frameEnd, outboundFreeAt_) : TimePoint{};
    if (reply.lateMs > 0 && !reply.lateAfterAck) {
        if (paced) {
            replyStart += late;
        } else if (!Sleep(reply.lateMs)) {
            return;
        }
    }
    if (reply.lateMs > 0 && reply.lateAfterAck) {
        if (Transmit(wire, reply.headLength, baud, paced, replyStart)) {
            TimePoint restStart{};
            if (paced) {
                restStart = replyStart + ByteTime(reply.headLength, baud) + late;
            } else if (!Sleep(reply.lateMs)) {
                return;
            }
            Transmit(wire + reply.headLength, size - reply.headLength, baud, paced, restStart);
        }
    } else {
        Transmit(wire, size, baud, paced, replyStart);
    }
}

// Bytes that make no frame still kept the inbound line busy from `start`.
void PtyTransport::Discard(std::vector<uint8_t> bytes, const char* why, TimePoint start) {
    const uint32_t baud = ReadLineBaud(pty_.master);
    if (Paced(baud)) {
        inboundFreeAt_ = std::max(inboundFreeAt_, start + ByteTime(bytes.size(), baud));
    }
    server_.Discard(std::move(bytes), why, baud);
}

// A byte from the PC, through the faults on its side of the line.
void PtyTransport::Feed(uint8_t byte, TimePoint arrived) {
    const bool startsFrame = pending_.empty() && byte >= 2 && byte <= kMaxFrameBody;
    const IncomingByte in = server_.TakeIncoming(byte, startsFrame);
    if (in.delayMs > 0) {
        // What follows waits in the line's buffer meanwhile.
        if (!Sleep(in.delayMs)) {
            return;
        }
        arrived = Now();
    }
    if (in.strayBefore >= 0) {
        Frame(static_cast<uint8_t>(in.strayBefore), arrived);
    }
    if (!in.drop) {
        Frame(in.byte, arrived);
    }
}

// `arrived`: when the read that brought the byte returned. A byte cannot
// start on the wire before the bytes ahead of it are through.
void PtyTransport::Frame(uint8_t byte, TimePoint arrived) {
    if (pending_.empty() && (byte < 2 || byte > kMaxFrameBody)) {
        // Not a possible length byte: resynchronise on the next one.
        Discard({byte}, "discarded byte", std::max(arrived, inboundFreeAt_));
        return;
    }
    if (pending_.empty()) {
        pendingStart_ = std::max(arrived, inboundFreeAt_);
    }
    pending_.push_back(byte);
    if (pending_.size() == static_cast<size_t>(pending_[0]) + 2) {
        std::vector<uint8_t> frame;
        frame.swap(pending_);
        ProcessFrame(frame, pendingStart_);
    }
}

void PtyTransport::Run() {
    // Paced bytes fall due microseconds apart; the default timer slack
    // (50 us) would be added to every reply's last byte.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    uint8_t buf[512];
    while (true) {
        const int timeout = pending_.empty() ? -1 : std::max(1, server_.FrameGapMs());
        pollfd fds[2] = {{pty_.master, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int r = poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents & POLLIN) {
            return;
        }
        if (r == 0) {
            std::vector<uint8_t> partial;
            partial.swap(pending_);
            Discard(std::move(partial), "incomplete frame dropped", pendingStart_);
            continue;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(pty_.master, buf, sizeof buf);
            const TimePoint arrived = got > 0 ? Now() : TimePoint{};
            for (ssize_t i = 0; i < got; ++i) {
                Feed(buf[i], arrived);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Cannot happen while the slave is held open; avoid spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace kivemu
