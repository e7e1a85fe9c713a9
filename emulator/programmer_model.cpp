#include "programmer_model.h"

#include <algorithm>
#include <cstdio>

#include "programming_entry.h"

namespace kivemu {
namespace {

constexpr uint8_t kStatusVddOverload = 0x66;
constexpr uint8_t kStatusVppOverload = 0x77;
constexpr uint8_t kStatusI2cError = 0x99;

// Commands answered with a data reply that this emulator does not simulate
// yet: answered with an empty reply.
bool IsUnsimulatedDataCommand(int code) {
    switch (code) {
    case 49:
        return true;
    default:
        return false;
    }
}

// Commands answered with a status byte that need no programmer state here.
bool IsPlainStatusCommand(int code) {
    switch (code) {
    case 15:
        return true;
    default:
        return false;
    }
}

// Commands that drive the target and are answered with a status byte: an
// overload shows in their status while the programmer supplies the target.
bool IsStatusTargetCommand(int code) {
    switch (code) {
    case 1: case 2: case 31: case 32: case 36: case 37: case 41:
        return true;
    default:
        return false;
    }
}

// Commands that store into the target; a part out of programming mode
// ignores them.
bool IsTargetWriteCommand(int code) {
    switch (code) {
    case 2: case 32: case 37: case 41:
        return true;
    default:
        return false;
    }
}

// Commands answered with what the target puts on the data line.
bool IsTargetReadCommand(int code) { return code == 3 || code == 38 || code == 48; }

// Why the part is out of programming mode at the levels last set (empty
// when it enters, or when no levels were set: the target is then whatever
// the tests made it).
std::string Refusal(const ChannelState& ch, const TargetMemory& mem) {
    const TargetView& t = ch.target;
    if (!t.levelsSet || (!t.powerFromTarget && t.vddByte == 0)) return {};
    EntryLevels levels;
    levels.vddVolts = t.VddVolts();
    levels.vddFromProgrammer = !t.powerFromTarget;
    levels.vppVolts = t.vppByte != 0 ? t.VppVolts() : 0.0;
    levels.lowVoltageMode = (ch.targetOptions[4] & 0x01) != 0;
    return EntryRefusal(mem.Model(), levels);
}

// A/D channels that raw 40 accepts.
bool IsAdChannel(uint8_t channel) { return channel == 2 || (channel >= 5 && channel <= 15); }

bool SameTarget(const TargetView& a, const TargetView& b) {
    return a.vddOn == b.vddOn && a.vppOn == b.vppOn && a.vddByte == b.vddByte && a.vppByte == b.vppByte &&
           a.vddToVppMs == b.vddToVppMs && a.powerFromTarget == b.powerFromTarget &&
           a.mclrRelease == b.mclrRelease && a.mode == b.mode && a.refused == b.refused &&
           a.levelsSet == b.levelsSet && a.powerUps == b.powerUps &&
           a.overloads == b.overloads;
}

// Supply and programming voltage off; a target that powers itself stays
// up, held in reset unless the set-up asked for MCLR to be released.
void PowerDown(ChannelState& ch) {
    TargetView& t = ch.target;
    t.vddOn = false;
    t.vppOn = false;
    if (t.powerFromTarget) {
        t.mode = t.mclrRelease ? TargetMode::Running : TargetMode::Reset;
    } else {
        t.mode = TargetMode::Off;
    }
}

void SetChannelBits(uint64_t* mask, bool on, int channel) {
    if (channel >= kChannels) {
        return;
    }
    const uint64_t bits = channel < 0 ? ~uint64_t{0} : (uint64_t{1} << channel);
    *mask = on ? (*mask | bits) : (*mask & ~bits);
}

}  // namespace

const char* CommandName(int code) {
    switch (code) {
    case 1: return "set address";
    case 2: return "write words";
    case 3: return "read words";
    case 4: return "set RAM address";
    case 5: return "write RAM";
    case 6: return "read RAM";
    case 7: return "RAM usage";
    case 8: return "shut down";
    case 10: return "mode parameters";
    case 11: return "write manufacturer key";
    case 12: return "key request";
    case 13: return "indicators";
    case 14: return "identify (address assignment)";
    case 15: return "assign box address";
    case 16: return "portable settings";
    case 17: return "read status";
    case 18: return "channel serial number";
    case 19: return "standalone control";
    case 20: return "read standalone result";
    case 22: return "set link speed";
    case 23: return "set link speed (standalone)";
    case 26: return "executive command";
    case 31: return "set word address";
    case 32: return "write word";
    case 33: return "identify";
    case 34: return "device parameters";
    case 35: return "set voltages";
    case 36: return "increment address";
    case 37: return "write data bytes";
    case 38: return "read data";
    case 41: return "erase";
    case 43: return "write setting byte";
    case 44: return "read setting byte";
    case 47: return "target options";
    case 48: return "read configuration";
    case 49: return "read single word";
    case 127: return "enter boot loader";
    case 128: return "leave boot loader";
    case 129: return "boot address";
    case 130: return "boot write";
    case 131: return "boot read";
    default: return nullptr;
    }
}

ProgrammerModel::ProgrammerModel(const Options& options) : options_(options) {
    for (ChannelState& ch : channels_) {
        InitChannel(ch);
    }
    model_ = FindDeviceModel(options.device);
    if (model_ == nullptr) {
        model_ = &DefaultDeviceModel();
    }
    targets_.assign(kChannels, TargetMemory(*model_));
}

void ProgrammerModel::InitChannel(ChannelState& ch) const {
    ch = ChannelState{};
    ch.settings[0] = static_cast<uint8_t>(options_.serialNumber & 0xFF);
    ch.settings[1] = static_cast<uint8_t>(options_.serialNumber >> 8);
    // The serial EEPROM behind setting indexes 32..95 starts blank.
    for (int i = 32; i < 96; ++i) {
        ch.settings[static_cast<size_t>(i)] = 0xFF;
    }
    ch.board = NewTestBoard(options_.testBoardInputs);
}

void ProgrammerModel::AcceptSecureImage(const SerialFlashTarget& flash, size_t count, std::string* text) {
    secureImageBytes_ += count;
    if (secureImageBytes_ < kSecureImageSize) return;
    // The flash keeps the image as it came (the PC reads it back to verify);
    // the secure store keeps it deciphered.
    const uint16_t result =
        secure_.AcceptImage(flash.Bytes(secureImageBase_, static_cast<uint32_t>(kSecureImageSize)));
    secureImageBytes_ = 0;
    if (text != nullptr) *text += ": secure image, status " + std::to_string(result);
}

size_t ProgrammerModel::TargetIndex(int channel) const {
    if (options_.profile != Profile::Kiv2Gang) {
        return 0;
    }
    if (channel < 0) {
        for (int c = 0; c < kChannels; ++c) {
            if ((options_.presentChannels >> c) & 1) {
                return static_cast<size_t>(c);
            }
        }
        return 0;
    }
    return channel < kChannels ? static_cast<size_t>(channel) : 0;
}

bool ProgrammerModel::SetDevice(const std::string& name) {
    const DeviceModel* model = FindDeviceModel(name);
    if (model == nullptr) {
        return false;
    }
    model_ = model;
    options_.device = model->name;
    targets_.assign(kChannels, TargetMemory(*model));
    return true;
}

void ProgrammerModel::SetVddOverload(bool on, int channel) { SetChannelBits(&vddOverload_, on, channel); }

void ProgrammerModel::SetVppOverload(bool on, int channel) { SetChannelBits(&vppOverload_, on, channel); }

void ProgrammerModel::SetRawReply(uint8_t unit, uint8_t code, uint8_t status, const std::vector<uint8_t>& block) {
    CannedRaw c;
    c.unit = unit;
    c.code = code;
    c.status = status;
    std::copy_n(block.begin(), std::min(block.size(), c.block.size()), c.block.begin());
    cannedRaw_.erase(std::remove_if(cannedRaw_.begin(), cannedRaw_.end(),
                                    [&](const CannedRaw& x) { return x.unit == unit && x.code == code; }),
                     cannedRaw_.end());
    cannedRaw_.push_back(c);
}

void ProgrammerModel::SetAdcCounts(uint8_t adChannel, uint16_t first, uint16_t second) {
    if (adChannel < adcCounts_.size()) {
        adcCounts_[adChannel] = {first, second};
    }
}

const char* ProgrammerModel::Unheard(const std::vector<uint8_t>& f, uint32_t baud) const {
    const size_t n = f[0];
    const int mode = (f[1] & 0x80) ? 1 : 0;
    const int channel = f[1] & 0x7F;
    const std::vector<uint32_t>& bauds = options_.acceptedBauds;
    if (!bauds.empty() && std::find(bauds.begin(), bauds.end(), baud) == bauds.end()) {
        return "rate not heard";
    }
    if ((options_.acceptedChecksumModes & (1u << mode)) == 0) {
        return "checksum mode not accepted";
    }
    // A bad checksum gets no acknowledge: the PC times out and resends.
    if (FrameChecksum(f.data() + 1, n, mode) != f[n + 1]) {
        return "bad checksum";
    }
    if (options_.profile == Profile::Kiv2Gang &&
        (channel >= kChannels || ((options_.presentChannels >> channel) & 1) == 0)) {
        return "channel not present";
    }
    return nullptr;
}

Answer ProgrammerModel::Handle(const std::vector<uint8_t>& f) {
    const int channel = (f[1] & 0x7F) < kChannels ? (f[1] & 0x7F) : 0;
    Answer a;
    const size_t n = f[0];
    const int code = f[2];
    const uint8_t* p = f.data();   // p[3..n] payload
    const char* name = CommandName(code);
    a.text = name ? name : "unknown command";
    auto need = [&](size_t minN) {
        if (n < minN) {
            a.text += ": frame too short";
            return false;
        }
        return true;
    };
    ChannelState& ch = channels_[static_cast<size_t>(channel)];
    auto status = [&]() {
        a.silent = false;
        a.data = false;
        a.status = kStatusOk;
    };
    auto data = [&](std::vector<uint8_t> bytes) {
        a.silent = false;
        a.data = true;
        a.reply = std::move(bytes);
    };
    if (options_.profile == Profile::Kiv01 && (code == 13 || code == 26)) {
        // Indicators and raw commands are second-generation commands.
        a.text += ": not a first-generation command";
        return a;
    }
    const TargetView before = ch.target;
    TargetMemory& mem = TargetOf(channel);
    // Device parameters (command 34) byte 3 bit 2: words carry parity bits.
    const bool parity = (ch.deviceParameters[0] & 0x04) != 0;
    const bool vddShort = ((vddOverload_ >> channel) & 1) != 0;
    const bool vppShort = ((vppOverload_ >> channel) & 1) != 0;
    // An overload answers with its status; the programmer cuts the supply.
    auto overload = [&](bool vdd) {
        a.silent = false;
        a.data = false;
        a.status = vdd ? kStatusVddOverload : kStatusVppOverload;
        a.text += vdd ? ": Vdd overload" : ": Vpp overload";
        ++ch.target.overloads;
        PowerDown(ch);
    };
    if (IsStatusTargetCommand(code) && ((ch.target.vddOn && vddShort) || (ch.target.vppOn && vppShort))) {
        overload(ch.target.vddOn && vddShort);
        ++ch.framesAnswered;
        a.targetChanged = true;
        return a;
    }
    // Target options byte 7 bit 6: the words go to a serial flash in bytes,
    // the programmer's own unless the selected device is that flash.
    SerialFlashTarget* ownFlash = (ch.targetOptions[4] & 0x40) != 0 && mem.FamilyOf() != Family::SerialFlash
                                      ? &StoreOf(channel).Flash()
                                      : nullptr;
    // A part left out of programming mode: a serial EEPROM does not
    // acknowledge (the programmer reports an I2C error, a read comes back
    // empty); another part ignores what is written, and what is read is the
    // data line's pull-down, zeros.
    const bool refused = ownFlash == nullptr && !Refusal(ch, mem).empty();
    if (ownFlash == nullptr) ch.target.refused = refused;
    if (refused && mem.FamilyOf() == Family::I2c && (IsStatusTargetCommand(code) || IsTargetReadCommand(code))) {
        a.text += ": no acknowledge, the part is not powered within its range";
        if (IsTargetReadCommand(code)) {
            data({});
        } else {
            a.silent = false;
            a.data = false;
            a.status = kStatusI2cError;
        }
        ++ch.framesAnswered;
        return a;
    }
    if (refused && IsTargetWriteCommand(code)) {
        a.text += ": ignored, the target is not in programming mode";
        status();
        ++ch.framesAnswered;
        return a;
    }
    if (refused && code == 26 && n >= 5 && p[3] == 0 && p[4] == 128) {
        // No executive runs in a part that never entered programming mode.
        a.text += ": executive request, the target is not in programming mode";
        data(HandleRaw(ch, p + 3, n - 2, &a.text));
        ++ch.framesAnswered;
        return a;
    }
    switch (code) {
    case 1:
        if (need(6)) {
            ch.deviceAddress = static_cast<uint32_t>(p[3] | (p[4] << 8) | (p[5] << 16)) |
                               (static_cast<uint32_t>(p[6]) << 24);
            ++ch.addressFrames;
            if (ownFlash != nullptr) {
                // A transfer that starts anywhere but where the last one stopped
                // starts the image again (an interrupted one is forgotten).
                if (secure_.ImageExpected() && ch.deviceAddress != secureImageBase_ + secureImageBytes_) {
                    secureImageBase_ = ch.deviceAddress;
                    secureImageBytes_ = 0;
                }
                ownFlash->SetPointer(ch.deviceAddress);
                status();
                break;
            }
            // Byte address: a word-addressed target's word pointer is half of it.
            mem.SetByteAddress(ch.deviceAddress);
            status();
        }
        break;
    case 8:
        ++ch.shutdowns;
        PowerDown(ch);
        // Leaving programming mode resets the target's address counter.
        mem.SetPointer(0);
        status();
        break;
    case 2:
        if (ownFlash != nullptr) {
            ownFlash->WriteBytes(p + 3, n - 2);
            if (secure_.ImageExpected()) AcceptSecureImage(*ownFlash, n - 2, &a.text);
        } else {
            mem.WriteWords(p + 3, n - 2, parity);
        }
        status();
        break;
    case 3:
        if (need(3)) {
            const size_t count = p[3];
            if (count <= kMaxReplyData) {
                data(ownFlash != nullptr ? ownFlash->ReadBytes(count) : mem.ReadWords(count, parity));
            } else {
                a.text += ": count too large";
                data({});
            }
        }
        break;
    case 31:
        if (need(4)) {
            mem.SetPointer(static_cast<uint32_t>(p[3] | (p[4] << 8)));
            status();
        }
        break;
    case 32:
        if (mem.FamilyOf() == Family::Pic18 || mem.FamilyOf() == Family::Pic24) {
            // The image-words form: configuration bytes (or registers) from the pointer on.
            mem.WriteImageBytes(p + 3, n - 2, parity);
            status();
        } else if (need(4)) {
            // The single-word form; the pointer stays (the library moves it by command 36).
            mem.WriteWord(static_cast<uint16_t>(p[3] | (p[4] << 8)), parity);
            status();
        }
        break;
    case 36:
        if (need(4)) {
            mem.Advance(static_cast<uint32_t>(p[3] | (p[4] << 8)));
            status();
        }
        break;
    case 37:
        mem.WriteDataBytes(p + 3, n - 2);
        status();
        break;
    case 38:
        if (n >= 3 && mem.FamilyOf() == Family::Pic18) {
            // A PIC18 read moves the pointer on with the bytes.
            const size_t count = p[3];
            data(count <= kMaxReplyData ? mem.ReadDataMoving(count) : std::vector<uint8_t>{});
        } else if (n >= 3) {
            const size_t count = p[3];
            data(count <= kMaxReplyData ? mem.ReadDataBytes(count) : std::vector<uint8_t>{});
        } else {
            data(mem.ReadDataWord(parity));
        }
        break;
    case 41:
        if (need(3)) {
            char buf[40];
            std::snprintf(buf, sizeof buf, ": sequence %u, ", unsigned(p[3]));
            a.text += buf;
            // Without the erase parameters (a short frame) the whole part goes.
            bool rows = false;
            if (n >= 27) {
                rows = mem.EraseByParams(p + 4);
            } else {
                mem.BulkErase();
            }
            a.text += rows ? "row erase" : "bulk erase";
            status();
        }
        break;
    case 48: {
        const size_t count = n >= 3 ? p[3] : 2 * mem.Model().configWords;
        data(count <= kMaxReplyData ? mem.ReadConfig(count, parity) : std::vector<uint8_t>{});
        break;
    }
    case 10:
        if (need(18)) {
            std::copy(p + 3, p + 19, ch.modeParameters.begin());
            ch.target.powerFromTarget = (p[9] & 0x02) != 0;
            ch.target.mclrRelease = (p[9] & 0x08) != 0;
            mem.SetControlByte(p[7]);
            status();
        }
        break;
    case 13:
        if (need(8)) {
            std::copy(p + 3, p + 9, ch.indicators.begin());
            ++ch.indicatorFrames;
            status();
        }
        break;
    case 26:
        if (n >= 5 && p[3] == 0 && p[4] == 128 &&
            (mem.FamilyOf() == Family::Pic24 || mem.FamilyOf() == Family::Pic32)) {
            // An executive request: the target's executive answers.
            a.text += ": executive request";
            data(mem.ExecutiveRequest(p[5], p + 6, n - 5));
            break;
        }
        data(HandleRaw(ch, p + 3, n >= 2 ? n - 2 : 0, &a.text));
        break;
    case 34:
        if (need(7)) {
            std::copy(p + 3, p + 8, ch.deviceParameters.begin());
            status();
        }
        break;
    case 35:
        if (need(5)) {
            TargetView& t = ch.target;
            t.vddByte = p[3];
            t.vppByte = p[4];
            t.vddToVppMs = p[5];
            const bool driveVdd = !t.powerFromTarget && t.vddByte != 0;
            const bool driveVpp = t.vppByte != 0;
            if ((driveVdd && vddShort) || (driveVpp && vppShort)) {
                overload(driveVdd && vddShort);
                break;
            }
            if (driveVdd && !t.vddOn) {
                ++t.powerUps;
                mem.SetPointer(0);   // a fresh entry into programming mode
            }
            t.vddOn = driveVdd;
            t.vppOn = driveVpp;
            t.levelsSet = true;
            const bool powered = t.vddOn || t.powerFromTarget;
            const std::string refusal = Refusal(ch, mem);
            t.refused = !refusal.empty();
            if (!powered) {
                t.mode = TargetMode::Off;
            } else if (t.refused) {
                // MCLR at a logic level lets the part run; without it, reset.
                t.mode = t.vppOn ? TargetMode::Running : TargetMode::Reset;
                a.text += ": not in programming mode, " + refusal;
            } else {
                t.mode = TargetMode::Programming;
            }
            status();
        }
        break;
    case 47:
        if (need(14)) {
            if (p[5] == 0x5E && (p[6] & 0x01) != 0) {
                // The self-test marker: the programmer tests its own
                // supplies, so a shorted target shows here too.
                ++ch.selfTests;
                std::copy(p + 11, p + 15, ch.selfTestParameters.begin());
                a.text += ": self-test";
                if (vddShort || vppShort) {
                    overload(vddShort);
                    break;
                }
            } else {
                std::copy(p + 3, p + 3 + std::min<size_t>(16, n - 2), ch.targetOptions.begin());
            }
            status();
        }
        break;
    case 33:
    case 14: {
        std::vector<uint8_t> reply = BuildIdentifyReply(options_);
        // A download begun and never finished leaves no firmware to run: the
        // boot loader answers in its place and says so (option bit 7).
        constexpr size_t kOptionBitsAt = 9;  // d[10]
        if (ch.boot.downloading && ch.boot.downloaded && options_.identifyReplyOverride.empty() &&
            reply.size() > kOptionBitsAt)
            reply[kOptionBitsAt] |= 0x80;
        data(reply);
        break;
    }
    case 4:
        if (need(4)) {
            ch.ramAddress = static_cast<uint16_t>((p[3] | (p[4] << 8)) & 0xFF);
            status();
        }
        break;
    case 5:
        // The RAM is 256 bytes; addresses wrap.
        for (size_t i = 3; i <= n; ++i) {
            const bool faulty = options_.faultyRamCell == static_cast<int>(ch.ramAddress);
            ch.ram[ch.ramAddress] = static_cast<uint8_t>(faulty ? p[i] ^ options_.faultyRamBits : p[i]);
            ch.ramAddress = static_cast<uint16_t>((ch.ramAddress + 1) & 0xFF);
        }
        secureRequestWritten_ = ch.ramUsageMode == kSecureRamUsage;
        status();
        break;
    case 6:
        if (need(3)) {
            // In secure mode a request waiting in the RAM is answered first.
            if (ch.ramUsageMode == kSecureRamUsage && secureRequestWritten_) secure_.Serve(ch.ram, &a.text);
            secureRequestWritten_ = false;
            const size_t count = p[3];
            std::vector<uint8_t> out;
            // A count the reply cannot carry is refused with an empty reply.
            if (options_.emptyRamReads) {
                a.text += ": reply left empty";
            } else if (count <= kMaxReplyData) {
                for (size_t i = 0; i < count; ++i) {
                    out.push_back(ch.ram[ch.ramAddress]);
                    ch.ramAddress = static_cast<uint16_t>((ch.ramAddress + 1) & 0xFF);
                }
            } else {
                a.text += ": count too large";
            }
            data(std::move(out));
        }
        break;
    case 7:
        if (need(15)) {
            ch.ramUsageA = static_cast<uint32_t>(p[3] | (p[4] << 8) | (p[5] << 16)) |
                           (static_cast<uint32_t>(p[6]) << 24);
            ch.ramUsageB = static_cast<uint16_t>(p[7] | (p[8] << 8));
            ch.ramUsageC = static_cast<uint32_t>(p[9] | (p[10] << 8) | (p[11] << 16)) |
                           (static_cast<uint32_t>(p[12]) << 24);
            ch.ramUsageD = static_cast<uint16_t>(p[13] | (p[14] << 8));
            ch.ramUsageMode = p[15];
            status();
        }
        break;
    case 11:
        if (need(11)) {
            std::copy(p + 3, p + 11, ch.manufacturerKey.begin());
            ch.manufacturerKeySet = p[11] != 0;
            status();
        }
        break;
    case 12:
        if (need(11)) {
            // Stand-in for the key generation: the input mixed with the
            // stored manufacturer's key; valid only when one is stored.
            std::vector<uint8_t> out(9, 0);
            for (size_t i = 0; i < 8; ++i) {
                out[i] = static_cast<uint8_t>(p[3 + i] ^ ch.manufacturerKey[i] ^ p[11]);
            }
            out[8] = ch.manufacturerKeySet ? 1 : 0;
            data(std::move(out));
        }
        break;
    case 22:
    case 23:
        if (need(3)) {
            ch.requestedSpeedIndex = p[3];
            status();
        }
        break;
    case 16:
        HandlePortableSettings(ch.portable, p, n, &a.text);
        status();
        break;
    case 127: case 128: case 129: case 130: case 131: {
        bool isData = false;
        std::vector<uint8_t> bytes;
        HandleBootLoader(ch.boot, options_, code, p, n, &isData, &bytes, &a.text);
        if (isData) data(std::move(bytes));
        else status();
        break;
    }
    case 43:
        if (need(4)) {
            ch.settings[p[3]] = p[4];
            status();
        }
        break;
    case 44:
        if (need(3)) {
            data({ch.settings[p[3]], 0});
        }
        break;
    case 17:
        data(StatusRecordReply(options_.standalone, ch.standalone, p + 3, n >= 2 ? n - 2 : 0));
        break;
    case 18:
        data(ChannelSerialReply(ch.standalone, p + 3, n >= 2 ? n - 2 : 0));
        break;
    case 19:
        StandaloneControl(options_.standalone, ch.standalone, p + 3, n >= 2 ? n - 2 : 0);
        status();
        break;
    case 20:
        data(StandaloneResultReply(options_.standalone, ch.standalone, channel));
        break;
    default:
        if (IsPlainStatusCommand(code)) {
            status();
        } else if (IsUnsimulatedDataCommand(code)) {
            a.text += ": not simulated, empty reply";
            data({});
        }
        // Unknown codes go unanswered, as with a programmer that does not know them.
        break;
    }
    if (refused && IsTargetReadCommand(code) && a.data) {
        std::fill(a.reply.begin(), a.reply.end(), uint8_t{0});
        a.text += ": zeros, the target is not in programming mode";
    }
    if (!a.silent) {
        ++ch.framesAnswered;
    }
    a.targetChanged = !SameTarget(before, ch.target);
    return a;
}


// Command 26: request = target unit, command code, payload. The reply is
// a status byte and a 32-byte block. Unit 0 is the programmer itself.
std::vector<uint8_t> ProgrammerModel::HandleRaw(ChannelState& ch, const uint8_t* req, size_t length, std::string* text) {
    std::vector<uint8_t> out(1 + kRawBlockSize, 0);
    uint8_t& st = out[0];
    uint8_t* block = out.data() + 1;
    if (length < 2) {
        st = kRawUnsupported;
        *text += ": raw request too short";
        return out;
    }
    RawCommand raw;
    raw.unit = req[0];
    raw.code = req[1];
    raw.payload.assign(req + 2, req + length);
    const std::vector<uint8_t>& pl = raw.payload;
    auto arg = [&](size_t i) -> uint8_t { return i < pl.size() ? pl[i] : 0; };
    ch.lastRaw = raw;
    ++ch.rawCommands;
    char buf[48];
    std::snprintf(buf, sizeof buf, ": raw unit %u code %u", unsigned(raw.unit), unsigned(raw.code));
    *text += buf;

    for (const CannedRaw& c : cannedRaw_) {
        if (c.unit == raw.unit && c.code == raw.code) {
            st = c.status;
            std::copy(c.block.begin(), c.block.end(), block);
            *text += ", canned";
            return out;
        }
    }
    auto noteStatus = [&]() {
        if (st != kRawOk) {
            std::snprintf(buf, sizeof buf, ", status %02X", unsigned(st));
            *text += buf;
        }
    };
    if (options_.testBoard && raw.unit == 0 && IsTestBoardCommand(raw.code)) {
        st = HandleTestBoardCommand(ch.board, raw.code, pl, block, text);
        noteStatus();
        return out;
    }
    st = kRawOk;
    if (raw.unit != 0) {
        // No test board or other unit behind this programmer.
        st = kRawUnsupported;
        *text += ", no such unit";
        return out;
    }
    switch (raw.code) {
    case 40:   // A/D conversion: [channel, 0, a, b, w]; two counts back
        if (!IsAdChannel(arg(0))) {
            st = kRawNack;
            break;
        }
        for (size_t i = 0; i < 2; ++i) {
            const uint16_t v = adcCounts_[arg(0)][i];
            block[2 * i] = static_cast<uint8_t>(v & 0xFF);
            block[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        break;
    case 41:   // D/A voltage: [channel, counts]
        if (arg(0) > 2) {
            st = kRawNack;
            break;
        }
        ch.daCounts[arg(0)] = static_cast<uint16_t>(arg(1) | (arg(2) << 8));
        break;
    case 42:   // pin state: [pin, state]; the pin's level back
        if (arg(0) >= ch.pinStates.size() || arg(1) > 3) {
            st = kRawNack;
            break;
        }
        ch.pinStates[arg(0)] = arg(1);
        block[0] = arg(1) == 1 ? 1 : 0;
        break;
    case 44:   // clock/data communication parameters
    case 47:   // test pattern
        break;
    case 45:   // single clock/data action: one byte back
        block[0] = 0;
        break;
    case 46:   // safe off: every output of the programmer to its idle state
        ++ch.safeOffs;
        ch.daCounts = {};
        ch.pinStates = {};
        PowerDown(ch);
        break;
    case 48:   // multiple clock/data actions: 1..60
        if (arg(0) < 1 || arg(0) > 60) {
            st = kRawNack;
        }
        break;
    case 49:   // clock/data frequency: byte, then tenths of a hertz (u16)
        break;
    default:
        // Executive requests (128) need a target; everything else is unknown here.
        st = kRawUnsupported;
        break;
    }
    noteStatus();
    return out;
}

}  // namespace kivemu
