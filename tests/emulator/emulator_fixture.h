// A running emulator and the PC end of its line, for the emulator tests.
#pragma once

#include <gtest/gtest.h>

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
        emu_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emu_->Start()) << emu_->ErrorText();
        pc_ = std::make_unique<PcLine>(emu_->SlavePath());
        ASSERT_TRUE(pc_->IsOpen());
    }
    void SetUp() override { StartWith(kivemu::Options::ForProfile(kivemu::Profile::Kiv2)); }

    // Sends a frame and waits until the emulator has dealt with it.
    void Send(const std::vector<uint8_t>& frame) {
        const size_t before = emu_->FramesReceived();
        pc_->Write(frame);
        ASSERT_TRUE(emu_->WaitForFrames(before + 1, std::chrono::seconds(3)));
    }

    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& frame, size_t answerLength) {
        Send(frame);
        return pc_->Read(answerLength);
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
        std::vector<uint8_t> head = pc_->Read(2);
        if (head.size() != 2 || head[0] != 0x55) {
            ADD_FAILURE() << "no ack and length";
            return r;
        }
        std::vector<uint8_t> rest = pc_->Read(static_cast<size_t>(head[1]) + 1);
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
        std::vector<uint8_t> got = pc_->Read(2);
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
};

// A frame that always gets status 0x11: write setting byte 200.
inline std::vector<uint8_t> HealthyFrame(uint8_t address = kAddr0) { return Frame(address, 43, {200, 0}); }

}  // namespace kivemu_test
