/*
 * Drives a pseudo-terminal from the test side. The master descriptor plays the remote device, and
 * a second raw, non-blocking descriptor on the slave lets the test count bytes still waiting for
 * the port layer. The port layer opens the slave itself through the KIV_COM<n> variable that
 * Publish sets. Every read and write pairs a quick attempt with a bounded poll and gives back what
 * it has when time runs out. ScriptedPeer builds on this, reading one length-prefixed frame per 1
 * ms tick and writing the next scripted answer.
 */
#include "pty_pair.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>

#include "link/link.h"

namespace kivlink_test {

PtyPair::PtyPair() {
    // O_NONBLOCK makes reads on an empty master and writes on a full one return at once, which is
    // why the I/O methods below poll between attempts.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Each early return leaves spy_ at -1, so Ok() reports the failure; a master that was already
    // opened is still closed by the destructor.
    if (master_ < 0) return;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slavePath_ = name;
    // The spy is another descriptor on the same slave tty, so it sees the input queue the port
    // layer reads from, and FIONREAD on it counts what the port layer has not yet taken.
    spy_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (spy_ >= 0) {
        // Raw from the start, so nothing written before the port layer opens
        // the slave is echoed or translated.
        struct termios2 tio {};
        if (ioctl(spy_, TCGETS2, &tio) == 0) {
            // Only the input, output and local flags and the read timing are cleared; c_cflag and
            // the speed fields stay as the pty had them.
            tio.c_iflag = 0;
            tio.c_oflag = 0;
            tio.c_lflag = 0;
            tio.c_cc[VMIN] = 0;
            tio.c_cc[VTIME] = 0;
            ioctl(spy_, TCSETS2, &tio);
        }
    }
}

PtyPair::~PtyPair() {
    if (spy_ >= 0) close(spy_);
    if (master_ >= 0) close(master_);
}

void PtyPair::Publish(unsigned com) const {
    setenv(("KIV_COM" + std::to_string(com)).c_str(), slavePath_.c_str(), 1);
}

void PtyPair::WriteMaster(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            // When the master has no room, wait up to 2 s for some; if none comes, return with the
            // rest of the bytes unwritten.
            struct pollfd pfd {master_, POLLOUT, 0};
            if (poll(&pfd, 1, 2000) <= 0) return;
        }
    }
}

bool PtyPair::WaitSlaveReadable(int limitMs) const {
    struct pollfd pfd {spy_, POLLIN, 0};
    return poll(&pfd, 1, limitMs) > 0;
}

bool PtyPair::WaitSlaveHolds(size_t count, int limitMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int waiting = 0;
        if (ioctl(spy_, FIONREAD, &waiting) == 0 && static_cast<size_t>(waiting) >= count) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        struct pollfd pfd {spy_, POLLIN, 0};
        poll(&pfd, 1, 1);
    }
}

std::vector<uint8_t> PtyPair::ReadMaster(size_t count, int limitMs) {
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (got.size() < count) {
        uint8_t buffer[256];
        // Never asks for more than is still missing, so bytes of a following frame stay in the
        // master for the next call.
        const size_t want = std::min(count - got.size(), sizeof buffer);
        const ssize_t n = read(master_, buffer, want);
        if (n > 0) {
            got.insert(got.end(), buffer, buffer + n);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // With limitMs 0 one read is tried and the loop ends here, so a caller can look for data
        // without waiting.
        if (left.count() <= 0) break;
        struct pollfd pfd {master_, POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(left.count()));
    }
    return got;
}

std::vector<uint8_t> PtyPair::DrainMaster() {
    std::vector<uint8_t> got;
    uint8_t buffer[256];
    for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

uint32_t PtyPair::SlaveBaud() const {
    struct termios2 tio {};
    if (ioctl(master_, TCGETS2, &tio) != 0) return 0;
    return tio.c_ospeed;
}

uint8_t RuleSum(const std::vector<uint8_t>& bytes, int mode) {
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
        // Mode 0 folds the carry back in: for 0xFF then 0x02 the sum 0x101 becomes 0x01 + 1 =
        // 0x02, while any other mode keeps 0x101 & 0xFF = 0x01.
        if (mode == 0 && sum > 0xFF) sum = (sum & 0xFF) + 1;
        sum &= 0xFF;
    }
    return static_cast<uint8_t>(sum);
}

ScriptedPeer::ScriptedPeer(PtyPair& pty)
    : pty_(pty), sentBase_(kiv::Link().framesSent), timer_(std::make_unique<kiv::TMyTimer>([this] { Tick(); }, 1)) {}

ScriptedPeer::~ScriptedPeer() = default;

void ScriptedPeer::Tick() {
    // A frame starts with its count N and has N + 2 bytes in all.
    // When the link has sent a frame the peer has not read, wait for it to
    // cross the pty rather than let the link's clock run meanwhile.
    const bool sent = kiv::Link().framesSent - sentBase_ > frames_.size();
    std::vector<uint8_t> head = pty_.ReadMaster(1, sent ? 2000 : 0);
    if (head.empty()) return;
    // A count byte of 3 means 4 more bytes, 5 in all.
    std::vector<uint8_t> rest = pty_.ReadMaster(static_cast<size_t>(head[0]) + 1);
    head.insert(head.end(), rest.begin(), rest.end());
    frames_.push_back(head);
    // Each frame read uses up one step, an empty answer included; once the steps run out, frames
    // are still recorded but get no answer.
    if (next_ >= steps_.size()) return;
    const Step& step = steps_[next_++];
    if (step.answer.empty()) return;
    pty_.WriteMaster(step.answer);
    // The tty takes at most 4095 bytes of a flood; wait only for what it can hold.
    pty_.WaitSlaveHolds(std::min<size_t>(step.answer.size(), 4095));
}

}  // namespace kivlink_test
