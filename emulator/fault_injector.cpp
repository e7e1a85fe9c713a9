/*
 * Parses and describes fault rules, and applies pending faults and rules to the emulated
 * programmer's traffic in both directions. For each frame heard, TakeFrame counts it and arms the
 * frame- and rate-triggered faults in faults_. TakeSilence may then swallow the frame, and Apply
 * builds the answer bytes, uses up every pending fault except silence, and runs the per-byte rules
 * through ApplyByteRules. Bytes from the PC go one by one through TakeIncoming, which keeps its
 * own byte, frame and in-frame index counters. Every rate draw comes from the one seeded
 * generator, in rule order, so the same seed and traffic strike the same bytes.
 */
#include "fault_injector.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kivemu {
namespace {

// Drop, garble, stray and delay act on single bytes. Rate rules of these kinds are drawn per byte
// in ApplyByteRules and TakeIncoming, while rate rules of the other kinds are drawn per frame in
// TakeFrame.
bool IsByteKind(FaultKind kind) {
    return kind == FaultKind::Drop || kind == FaultKind::Garble || kind == FaultKind::Stray ||
           kind == FaultKind::Delay;
}

// These names are both what ParseFaultRule accepts as KIND and what DescribeFaultRule prints;
// FromName finds a kind by scanning them.
const char* KindName(FaultKind kind) {
    switch (kind) {
    case FaultKind::Drop: return "drop";
    case FaultKind::Garble: return "garble";
    case FaultKind::Stray: return "stray";
    case FaultKind::Delay: return "delay";
    case FaultKind::Silence: return "silence";
    case FaultKind::Status: return "status";
    case FaultKind::BadChecksum: return "badsum";
    case FaultKind::WrongMode: return "wrongmode";
    case FaultKind::Corrupt: return "corrupt";
    }
    return "?";
}

const char* MemoryName(Memory memory) {
    switch (memory) {
    case Memory::Program: return "pm";
    case Memory::Id: return "id";
    case Memory::Config: return "config";
    case Memory::Data: return "data";
    }
    return "?";
}

// The value of E, from its first to `last`, whose name is `name`.
template <class E>
bool FromName(const std::string& name, E last, const char* (*nameOf)(E), E* out) {
    // Walks the enumerators by number, so it holds only while E runs from 0 to `last` with no
    // gaps.
    for (int i = 0; i <= static_cast<int>(last); ++i) {
        if (name == nameOf(static_cast<E>(i))) {
            *out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
    // A leading minus is refused here because strtoull would otherwise accept it and wrap it to a
    // huge unsigned value.
    if (text.empty() || text[0] == '-') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // Base 0 takes C notation: "0x1F" is hex, "017" octal, "17" decimal. Trailing text, overflow
    // (errno set) or a value above `max` all fail and leave *out untouched.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    *out = v;
    return true;
}

bool ParseRate(const std::string& text, double* out) {
    if (text.empty()) {
        return false;
    }
    // Read in the C locale's notation whatever the process set: digits and
    // one point only.
    double whole = 0;
    double scale = 0;
    // "0.25": the point sets scale to 1, then '2' makes scale 0.1 and whole 0.2, and '5' makes
    // scale 0.01 and whole 0.25. A second point fails because scale is no longer 0, and so do
    // signs and exponents.
    for (char c : text) {
        if (c == '.' && scale == 0) {
            scale = 1;
        } else if (c >= '0' && c <= '9') {
            if (scale == 0) {
                whole = whole * 10 + (c - '0');
            } else {
                scale /= 10;
                whole += (c - '0') * scale;
            }
        } else {
            return false;
        }
    }
    // Only 0..1 passes, so "1" and "1.0" are accepted but "1.5" is not.
    if (whole > 1) {
        return false;
    }
    *out = whole;
    return true;
}

}  // namespace

// Works on a local copy and writes *rule only after every check passes, so on failure the caller's
// rule is unchanged and only *error is set.
bool ParseFaultRule(const std::string& text, FaultRule* rule, std::string* error) {
    FaultRule r;
    std::vector<std::string> parts;
    std::stringstream in(text);
    // getline yields no part for empty text, hence the "empty" error. A doubled comma yields an
    // empty part, which fails below as needing a value.
    for (std::string part; std::getline(in, part, ',');) {
        parts.push_back(part);
    }
    auto fail = [&](const std::string& why) {
        *error = "fault '" + text + "': " + why;
        return false;
    };
    if (parts.empty()) {
        return fail("empty");
    }
    const std::string& kind = parts[0];
    if (!FromName(kind, FaultKind::Corrupt, KindName, &r.kind)) {
        return fail("unknown kind " + kind);
    }
    // A corrupted word without a frame strikes before the first one.
    r.trigger = r.kind == FaultKind::Corrupt ? FaultTrigger::Start : FaultTrigger::Frame;
    // when records that one of frame, byte or rate was given, and a second one fails. Repeated
    // keys of any other name simply overwrite earlier ones.
    bool when = false;
    bool memorySet = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        const size_t eq = p.find('=');
        const std::string key = p.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : p.substr(eq + 1);
        uint64_t n = 0;
        // after-ack is the only key taken without '='; written as after-ack=... it falls through
        // to the bad-key error.
        if (key == "after-ack" && eq == std::string::npos) {
            r.afterAck = true;
            continue;
        }
        if (eq == std::string::npos) {
            return fail("'" + p + "' needs a value");
        }
        if (key == "frame" || key == "byte") {
            // An N of 0 is refused because the frame and byte counters are 1-based and are
            // compared after being incremented.
            if (when || !ParseUnsigned(value, UINT64_MAX, &n) || n == 0) {
                return fail("one frame=N or byte=N (N from 1) or rate=P");
            }
            r.trigger = key == "frame" ? FaultTrigger::Frame : FaultTrigger::Byte;
            r.at = n;
            when = true;
        } else if (key == "rate") {
            if (when || !ParseRate(value, &r.rate)) {
                return fail("one frame=N or byte=N or rate=P (P from 0 to 1)");
            }
            r.trigger = FaultTrigger::Rate;
            when = true;
        } else if (key == "index" && ParseUnsigned(value, 255, &n)) {
            r.index = static_cast<int>(n);
        } else if (key == "mask" && ParseUnsigned(value, 255, &n)) {
            r.mask = static_cast<uint8_t>(n);
        } else if (key == "value" && ParseUnsigned(value, 255, &n)) {
            r.value = static_cast<uint8_t>(n);
        } else if (key == "ms" && ParseUnsigned(value, 600000, &n)) {
            r.ms = static_cast<int>(n);
        } else if (key == "count" && (value == "-1" || ParseUnsigned(value, 1000000, &n))) {
            r.count = value == "-1" ? -1 : static_cast<int>(n);
        } else if (key == "side" && (value == "answer" || value == "pc")) {
            // "pc" selects FaultSide::Frame, the PC's frames; "answer" selects the programmer's
            // replies.
            r.side = value == "pc" ? FaultSide::Frame : FaultSide::Answer;
        } else if (key == "memory" && FromName(value, Memory::Data, MemoryName, &r.memory)) {
            memorySet = true;
        } else if (key == "word" && ParseUnsigned(value, UINT32_MAX, &n)) {
            r.word = static_cast<uint32_t>(n);
        } else {
            // Reached by an unknown key, or by a known key whose value fails to parse or is out of
            // range.
            return fail("bad '" + p + "'");
        }
    }
    // These combination checks run after all keys are read, so their outcome does not depend on
    // the order the keys were written in.
    if (r.side == FaultSide::Frame && !IsByteKind(r.kind)) {
        return fail("only drop, garble, stray and delay strike the PC's frames");
    }
    // A corrupt rule without frame or rate keeps the Start trigger chosen above, which is why the
    // check below exempts corrupt from needing a trigger.
    if (r.kind == FaultKind::Corrupt && (!memorySet || r.trigger == FaultTrigger::Byte)) {
        return fail("corrupt needs memory=... and word=..., and strikes at the start, a frame or a rate");
    }
    if (!when && r.kind != FaultKind::Corrupt) {
        return fail("needs frame=N, byte=N or rate=P");
    }
    if (r.trigger == FaultTrigger::Byte && !IsByteKind(r.kind)) {
        return fail("byte=N strikes one byte: drop, garble, stray or delay");
    }
    if (r.kind == FaultKind::Delay && r.ms <= 0) {
        return fail("delay needs ms=...");
    }
    // With a rate, mask 0 is allowed because MaskOf then draws a random non-zero mask for each
    // hit.
    if (r.kind == FaultKind::Garble && r.mask == 0 && r.trigger != FaultTrigger::Rate) {
        return fail("a garble with mask 0 changes nothing");
    }
    *rule = r;
    return true;
}

std::string DescribeFaultRule(const FaultRule& r) {
    std::ostringstream s;
    // The classic locale keeps the numbers free of grouping separators and the rate in point
    // notation, whatever the global locale is.
    s.imbue(std::locale::classic());
    s << KindName(r.kind);
    if (r.kind == FaultKind::Corrupt) {
        // std::hex stays on the stream until reset, so each hex field switches back to dec before
        // the next number.
        s << " word " << r.word << " of " << MemoryName(r.memory) << " (mask 0x" << std::hex << int(r.mask)
          << std::dec << ")";
    }
    s << (r.side == FaultSide::Frame ? " of a PC byte" : "");
    switch (r.trigger) {
    case FaultTrigger::Start: s << " at the start"; break;
    // A frame trigger also prints the index, since that is the byte it strikes.
    case FaultTrigger::Frame: s << " at frame " << r.at << " byte " << r.index; break;
    case FaultTrigger::Byte: s << " at byte " << r.at; break;
    case FaultTrigger::Rate: s << " at rate " << r.rate; break;
    }
    if (r.kind == FaultKind::Garble) s << " mask 0x" << std::hex << int(r.mask) << std::dec;
    if (r.kind == FaultKind::Stray || r.kind == FaultKind::Status) s << " value 0x" << std::hex << int(r.value) << std::dec;
    if (r.kind == FaultKind::Delay) s << ' ' << r.ms << " ms" << (r.afterAck ? " after the ack" : "");
    if (r.kind == FaultKind::Silence) s << ' ' << r.count << " frame(s)";
    return s.str();
}

// The random generator is not reseeded here; rate draws carry on from where they were unless
// SetSeed is called again.
void FaultInjector::Clear() {
    faults_ = Faults{};
    rules_.clear();
    frames_ = 0;
    answerBytes_ = 0;
    incomingBytes_ = 0;
    incomingFrames_ = 0;
    incomingIndex_ = 0;
}

bool FaultInjector::Chance(double rate) {
    // Rate 0 returns before drawing, so a zero-rate rule does not advance the generator. The draw
    // lies in [0,1), so rate 1 always hits.
    return rate > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < rate;
}

uint8_t FaultInjector::MaskOf(const FaultRule& rule) {
    if (rule.mask != 0) {
        return rule.mask;
    }
    // Drawn from 1..255 and never 0, so a rate garble with mask 0 always changes the byte.
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(random_));
}

std::vector<FaultRule> FaultInjector::TakeFrame() {
    // frames_ is raised before the check, so at=1 matches the first frame.
    ++frames_;
    std::vector<FaultRule> corrupt;
    for (const FaultRule& r : rules_) {
        if (r.side != FaultSide::Answer) {
            continue;
        }
        // Byte-kind rate rules are left out here and drawn per byte in ApplyByteRules instead;
        // byte triggers never act here. When several rules hit the same field in one frame, the
        // last one in rules_ wins.
        const bool now = (r.trigger == FaultTrigger::Frame && r.at == frames_) ||
                         (r.trigger == FaultTrigger::Rate && !IsByteKind(r.kind) && Chance(r.rate));
        if (!now) {
            continue;
        }
        switch (r.kind) {
        case FaultKind::Drop: faults_.dropIndex = r.index; break;
        case FaultKind::Garble:
            faults_.garbleIndex = r.index;
            faults_.garbleMask = r.mask;
            break;
        case FaultKind::Stray: faults_.strayByte = r.value; break;
        case FaultKind::Delay:
            faults_.lateMs = r.ms;
            faults_.lateAfterAck = r.afterAck;
            break;
        case FaultKind::Silence: faults_.silence = r.count; break;
        case FaultKind::Status: faults_.status = r.value; break;
        case FaultKind::BadChecksum: faults_.badChecksum = true; break;
        case FaultKind::WrongMode: faults_.wrongMode = true; break;
        // Corrupt rules are not armed but returned for the caller to apply now; a Start-triggered
        // one never matches here.
        case FaultKind::Corrupt: corrupt.push_back(r); break;
        }
    }
    return corrupt;
}

bool FaultInjector::TakeSilence() {
    // A silence of -1 is never decremented, so it swallows every frame until faults_ is replaced.
    if (faults_.silence == 0) {
        return false;
    }
    if (faults_.silence > 0) {
        --faults_.silence;
    }
    return true;
}

void FaultInjector::ApplyByteRules(std::vector<uint8_t>* out, WireReply* wire, std::string* text) {
    bool any = false;
    for (const FaultRule& r : rules_) {
        // Without any answer-side byte rule on count or rate, the bytes pass untouched but are
        // still counted, so byte=N counts across all answers.
        any = any || (r.side == FaultSide::Answer && IsByteKind(r.kind) && r.trigger != FaultTrigger::Frame);
    }
    if (!any) {
        answerBytes_ += out->size();
        return;
    }
    std::vector<uint8_t> result;
    int delayAt = -1;
    for (uint8_t byte : *out) {
        // answerBytes_ is raised first, making byte=1 the first answer byte written since the last
        // Clear.
        ++answerBytes_;
        bool dropped = false;
        // Several rules may hit one byte: a stray goes in before it, garbles XOR in turn, and a
        // drop takes effect only after this loop, so later rules still see and note the byte.
        for (const FaultRule& r : rules_) {
            if (r.side != FaultSide::Answer || !IsByteKind(r.kind)) {
                continue;
            }
            const bool hit = (r.trigger == FaultTrigger::Byte && r.at == answerBytes_) ||
                             (r.trigger == FaultTrigger::Rate && Chance(r.rate));
            if (!hit) {
                continue;
            }
            // 48 bytes hold the longest of these notes, with two hex bytes or an int of
            // milliseconds.
            char buf[48];
            switch (r.kind) {
            case FaultKind::Drop:
                dropped = true;
                std::snprintf(buf, sizeof buf, " (byte %02X dropped)", byte);
                break;
            case FaultKind::Garble: {
                const uint8_t mask = MaskOf(r);
                std::snprintf(buf, sizeof buf, " (byte %02X garbled to %02X)", byte, byte ^ mask);
                byte = static_cast<uint8_t>(byte ^ mask);
                break;
            }
            case FaultKind::Stray:
                result.push_back(r.value);
                std::snprintf(buf, sizeof buf, " (stray byte %02X)", r.value);
                break;
            default:
                // Only the first delay hit sets the position and the ms. The position is the
                // number of bytes already kept, so the struck byte and all after it come late;
                // later delays are only noted in the text.
                if (delayAt < 0) {
                    delayAt = static_cast<int>(result.size());
                    wire->lateMs = r.ms;
                }
                std::snprintf(buf, sizeof buf, " (late %d ms)", r.ms);
                break;
            }
            *text += buf;
        }
        if (!dropped) {
            result.push_back(byte);
        }
    }
    // A delay at position 0 leaves lateAfterAck false, so the whole answer comes late; otherwise
    // headLength is the bytes sent on time. Example: a delay on the third byte with nothing
    // dropped gives delayAt 2, so the first two bytes go at once.
    if (delayAt > 0) {
        wire->lateAfterAck = true;
        wire->headLength = static_cast<size_t>(delayAt);
    }
    *out = std::move(result);
}

WireReply FaultInjector::Apply(const Answer& answer, int mode, std::string* text) {
    // Takes the pending faults and resets them, so each applies to one answer only. Silence is
    // carried over because TakeSilence, not Apply, uses it up.
    const Faults fault = faults_;
    faults_ = Faults{};
    faults_.silence = fault.silence;

    std::vector<uint8_t> out{kAck};
    std::string outText;
    // An injected status replaces any data reply, whatever the answer holds.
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
        // 1 - mode swaps modes 0 and 1 for the wrong-mode fault. The checksum covers only the
        // reply bytes, not the ack or the length.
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
    // Garble comes before drop and both index the unchanged answer, where index 0 is the ack. An
    // index past the end is ignored, but the fault is still used up.
    if (fault.garbleIndex >= 0 && static_cast<size_t>(fault.garbleIndex) < out.size()) {
        out[static_cast<size_t>(fault.garbleIndex)] ^= fault.garbleMask;
        outText += " (byte " + std::to_string(fault.garbleIndex) + " garbled)";
    }
    if (fault.dropIndex >= 0 && static_cast<size_t>(fault.dropIndex) < out.size()) {
        out.erase(out.begin() + fault.dropIndex);
        outText += " (byte " + std::to_string(fault.dropIndex) + " dropped)";
    }
    WireReply byRule;
    // Byte rules see the bytes after the frame faults, and their byte count leaves out the stray
    // byte added below.
    ApplyByteRules(&out, &byRule, &outText);
    // After a drop the "ack" may be gone; the head still only separates the
    // first byte written from the rest.
    WireReply wire;
    if (fault.strayByte >= 0) {
        wire.bytes.push_back(static_cast<uint8_t>(fault.strayByte));
        outText = "stray byte, " + outText;
    }
    // Example: with a stray byte and a non-empty answer, headLength is 2, the stray and the first
    // answer byte.
    wire.headLength = wire.bytes.size() + (out.empty() ? 0 : 1);
    wire.bytes.insert(wire.bytes.end(), out.begin(), out.end());
    wire.lateMs = fault.lateMs;
    wire.lateAfterAck = fault.lateAfterAck;
    // A frame-armed or injected delay wins over a byte-rule delay; the byte rule's timing is used
    // only when no such delay is pending.
    if (fault.lateMs > 0) {
        outText += " (late " + std::to_string(fault.lateMs) + " ms" + (fault.lateAfterAck ? " after ack)" : ")");
    } else if (byRule.lateMs > 0) {
        wire.lateMs = byRule.lateMs;
        wire.lateAfterAck = byRule.lateAfterAck;
        if (byRule.lateAfterAck) {
            // byRule.headLength counts within out, so the stray byte in front is added: a stray
            // plus a delay at out's third byte gives 1 + 2 = 3.
            wire.headLength = (wire.bytes.size() - out.size()) + byRule.headLength;
        }
    }
    *text = std::move(outText);
    return wire;
}

// incomingIndex_ restarts at 0 on a frame's first byte, so index 0 is its length byte. Bytes
// before any frame start have incomingFrames_ 0 and never match a frame trigger.
IncomingByte FaultInjector::TakeIncoming(uint8_t byte, bool startsFrame) {
    IncomingByte in;
    in.byte = byte;
    ++incomingBytes_;
    if (startsFrame) {
        ++incomingFrames_;
        incomingIndex_ = 0;
    } else {
        ++incomingIndex_;
    }
    // Each matching rule adds to the result: garbles XOR in turn, the last stray wins, delays keep
    // the longest, and any drop drops the byte.
    for (const FaultRule& r : rules_) {
        if (r.side != FaultSide::Frame) {
            continue;
        }
        const bool hit =
            (r.trigger == FaultTrigger::Frame && r.at == incomingFrames_ && r.index == incomingIndex_ &&
             incomingFrames_ != 0) ||
            (r.trigger == FaultTrigger::Byte && r.at == incomingBytes_) ||
            (r.trigger == FaultTrigger::Rate && Chance(r.rate));
        if (!hit) {
            continue;
        }
        in.struck = true;
        switch (r.kind) {
        case FaultKind::Drop:
            in.drop = true;
            break;
        case FaultKind::Garble:
            in.byte = static_cast<uint8_t>(in.byte ^ MaskOf(r));
            break;
        case FaultKind::Stray:
            in.strayBefore = r.value;
            break;
        default:
            in.delayMs = std::max(in.delayMs, r.ms);
            break;
        }
    }
    return in;
}

}  // namespace kivemu
