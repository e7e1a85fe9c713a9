#include "fault_injector.h"

#include <cstdio>

namespace kivemu {

bool FaultInjector::TakeSilence() {
    if (faults_.silence == 0) {
        return false;
    }
    if (faults_.silence > 0) {
        --faults_.silence;
    }
    return true;
}

WireReply FaultInjector::Apply(const Answer& answer, int mode, std::string* text) {
    const Faults fault = faults_;
    faults_ = Faults{};
    faults_.silence = fault.silence;

    std::vector<uint8_t> out{kAck};
    std::string outText;
    if (fault.status >= 0) {
        out.push_back(static_cast<uint8_t>(fault.status));
        char buf[32];
        std::snprintf(buf, sizeof buf, "ack+status %02X (injected)", fault.status);
        outText = buf;
    } else if (!answer.data) {
        out.push_back(answer.status);
        char buf[24];
        std::snprintf(buf, sizeof buf, "ack+status %02X", answer.status);
        outText = buf;
    } else {
        out.push_back(static_cast<uint8_t>(answer.reply.size()));
        out.insert(out.end(), answer.reply.begin(), answer.reply.end());
        uint8_t sum = FrameChecksum(answer.reply.data(), answer.reply.size(), fault.wrongMode ? 1 - mode : mode);
        if (fault.badChecksum) {
            sum = static_cast<uint8_t>(~sum);
        }
        out.push_back(sum);
        outText = "ack+data " + std::to_string(answer.reply.size());
        if (fault.wrongMode) {
            outText += " (checksum in the other mode)";
        }
        if (fault.badChecksum) {
            outText += " (bad checksum)";
        }
    }
    if (fault.garbleIndex >= 0 && static_cast<size_t>(fault.garbleIndex) < out.size()) {
        out[static_cast<size_t>(fault.garbleIndex)] ^= fault.garbleMask;
        outText += " (byte " + std::to_string(fault.garbleIndex) + " garbled)";
    }
    if (fault.dropIndex >= 0 && static_cast<size_t>(fault.dropIndex) < out.size()) {
        out.erase(out.begin() + fault.dropIndex);
        outText += " (byte " + std::to_string(fault.dropIndex) + " dropped)";
    }
    // After a drop the "ack" may be gone; the head still only separates the
    // first byte written from the rest.
    WireReply wire;
    if (fault.strayByte >= 0) {
        wire.bytes.push_back(static_cast<uint8_t>(fault.strayByte));
        outText = "stray byte, " + outText;
    }
    wire.headLength = wire.bytes.size() + (out.empty() ? 0 : 1);
    wire.bytes.insert(wire.bytes.end(), out.begin(), out.end());
    wire.lateMs = fault.lateMs;
    wire.lateAfterAck = fault.lateAfterAck;
    if (fault.lateMs > 0) {
        outText += " (late " + std::to_string(fault.lateMs) + " ms" + (fault.lateAfterAck ? " after ack)" : ")");
    }
    *text = std::move(outText);
    return wire;
}

}  // namespace kivemu
