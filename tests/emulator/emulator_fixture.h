// A running emulator and the PC end of its line, for the emulator tests; or
// the emulator without a line, each frame served in the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "emulator.h"
#include "pc_line.h"

namespace kivemu_test {
using kivemu::Options;
using kivemu::Profile;

constexpr uint8_t kAddr0 = 0x01;   // channel 1, checksum mode 0
constexpr uint8_t kAddr1 = 0x81;   // channel 1, checksum mode 1

// An answer read off the line: ack, then a status byte or a data reply.
struct DataReply {
    bool ok = false;
    std::vector<uint8_t> data;
    uint8_t checksum = 0;
};

class EmulatorTest : public ::testing::Test {
protected:
    void StartWith(const kivemu::Options& options) {
        served_ = false;
        emu_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emu_->Start()) << emu_->ErrorText();
        pc_ = std::make_unique<PcLine>(emu_->SlavePath());
        ASSERT_TRUE(pc_->IsOpen());
    }
    // No line: Send() hands frames to Emulator::Serve at 115200 and the
    // answers wait in order for ReadAnswer().
    void StartServed(const kivemu::Options& options) {
        pc_.reset();
        emu_ = std::make_unique<kivemu::Emulator>(options);
        served_ = true;
        answers_.clear();
    }
    void SetUp() override { StartWith(kivemu::Options::ForProfile(kivemu::Profile::Kiv2)); }

    // Sends a frame and waits until the emulator has dealt with it.
    void Send(const std::vector<uint8_t>& frame) {
        if (served_) {
            const kivemu::WireReply reply = emu_->Serve(frame, 115200);
            answers_.insert(answers_.end(), reply.bytes.begin(), reply.bytes.end());
            return;
        }
        const size_t before = emu_->FramesReceived();
        pc_->Write(frame);
        ASSERT_TRUE(emu_->WaitForFrames(before + 1, std::chrono::seconds(3)));
    }

    // Up to `count` answer bytes (on a line, waiting for them a while).
    std::vector<uint8_t> ReadAnswer(size_t count) {
        if (!served_) {
            return pc_->Read(count);
        }
        const size_t n = std::min(count, answers_.size());
        std::vector<uint8_t> got(answers_.begin(), answers_.begin() + static_cast<long>(n));
        answers_.erase(answers_.begin(), answers_.begin() + static_cast<long>(n));
        return got;
    }
    size_t AnswerWaiting() const { return served_ ? answers_.size() : static_cast<size_t>(pc_->Waiting()); }

    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& frame, size_t answerLength) {
        Send(frame);
        return ReadAnswer(answerLength);
    }

    uint8_t StatusOf(const std::vector<uint8_t>& frame) {
        std::vector<uint8_t> got = Exchange(frame, 2);
        EXPECT_EQ(got.size(), 2u);
        if (got.size() != 2) {
            return 0;
        }
        EXPECT_EQ(got[0], 0x55);
        return got[1];
    }

    DataReply DataOf(const std::vector<uint8_t>& frame) {
        DataReply r;
        Send(frame);
        std::vector<uint8_t> head = ReadAnswer(2);
        if (head.size() != 2 || head[0] != 0x55) {
            ADD_FAILURE() << "no ack and length";
            return r;
        }
        std::vector<uint8_t> rest = ReadAnswer(static_cast<size_t>(head[1]) + 1);
        if (rest.size() != static_cast<size_t>(head[1]) + 1) {
            ADD_FAILURE() << "short data reply";
            return r;
        }
        r.checksum = rest.back();
        rest.pop_back();
        r.data = rest;
        r.ok = true;
        return r;
    }

    // The emulator answers frames in order, so when the answer to a later,
    // healthy frame is the first thing on the line, the earlier frame got none.
    void ExpectNoAnswerBefore(const std::vector<uint8_t>& healthy) {
        Send(healthy);
        std::vector<uint8_t> got = ReadAnswer(2);
        EXPECT_EQ(got, (std::vector<uint8_t>{0x55, 0x11}));
    }

    bool WaitForLogText(const std::string& part) {
        for (int i = 0; i < 600; ++i) {
            for (const kivemu::FrameLogEntry& e : emu_->Log()) {
                if (e.text.find(part) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::unique_ptr<kivemu::Emulator> emu_;
    std::unique_ptr<PcLine> pc_;

private:
    bool served_ = false;
    std::vector<uint8_t> answers_;
};

// A frame that always gets status 0x11: write setting byte 200.
inline std::vector<uint8_t> HealthyFrame(uint8_t address = kAddr0) { return Frame(address, 43, {200, 0}); }

}  // namespace kivemu_test
