#include "programmer_model.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "keeloq.h"
#include "programming_entry.h"
#include "standalone_run.h"

namespace kivemu {
namespace {

constexpr uint8_t kStatusVddOverload = 0x66;
constexpr uint8_t kStatusVppOverload = 0x77;
constexpr uint8_t kStatusI2cError = 0x99;

// How a command touches the target (ProgrammerModel::Command::flags).
// It drives the target and is answered with a status byte: an overload
// shows in its status while the programmer supplies the target.
constexpr uint8_t kDrivesTarget = 0x01;
// It stores into the target; a part out of programming mode ignores it.
constexpr uint8_t kStoresIntoTarget = 0x02;
// It is answered with what the target puts on the data line.
constexpr uint8_t kReadsTarget = 0x04;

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

// One frame being answered: the frame, its channel and target, and the
// answer its handler builds.
struct ProgrammerModel::Exchange {
    const uint8_t* p;   // the frame; p[3..n] the payload
    size_t n;
    int code;
    int channel;
    ChannelState& ch;
    TargetMemory& mem;
    bool parity;        // device parameters byte 3 bit 2: words carry parity bits
    bool vddShort;
    bool vppShort;
    // Target options byte 7 bit 6: the words go to a serial flash in bytes,
    // the programmer's own unless the selected device is that flash.
    SerialFlashTarget* ownFlash;
    Answer& a;

    // False, noting it, when the frame is shorter than N = minN.
    bool Need(size_t minN) {
        if (n < minN) {
            a.text += ": frame too short";
            return false;
        }
        return true;
    }
    void Status() {
        a.silent = false;
        a.data = false;
        a.status = kStatusOk;
    }
    void Data(std::vector<uint8_t> bytes) {
        a.silent = false;
        a.data = true;
        a.reply = std::move(bytes);
    }
    // An overload answers with its status; the programmer cuts the supply.
    void Overload(bool vdd) {
        a.silent = false;
        a.data = false;
        a.status = vdd ? kStatusVddOverload : kStatusVppOverload;
        a.text += vdd ? ": Vdd overload" : ": Vpp overload";
        ++ch.target.overloads;
        PowerDown(ch);
    }
};

// Every command the programmer answers; codes not listed go unanswered, as
// with a programmer that does not know them.
const ProgrammerModel::Command ProgrammerModel::kCommands[] = {
    {1, "set address", kDrivesTarget, &ProgrammerModel::OnSetAddress},
    {2, "write words", kDrivesTarget | kStoresIntoTarget, &ProgrammerModel::OnWriteWords},
    {3, "read words", kReadsTarget, &ProgrammerModel::OnReadWords},
    {4, "set RAM address", 0, &ProgrammerModel::OnSetRamAddress},
    {5, "write RAM", 0, &ProgrammerModel::OnWriteRam},
    {6, "read RAM", 0, &ProgrammerModel::OnReadRam},
    {7, "RAM usage", 0, &ProgrammerModel::OnRamUsage},
    {8, "shut down", 0, &ProgrammerModel::OnShutDown},
    {10, "mode parameters", 0, &ProgrammerModel::OnModeParameters},
    {11, "write manufacturer key", 0, &ProgrammerModel::OnWriteManufacturerKey},
    {12, "key request", 0, &ProgrammerModel::OnKeyRequest},
    {13, "indicators", 0, &ProgrammerModel::OnIndicators},
    {14, "identify (address assignment)", 0, &ProgrammerModel::OnIdentify},
    {15, "assign box address", 0, &ProgrammerModel::OnPlainStatus},
    {16, "portable settings", 0, &ProgrammerModel::OnPortableSettings},
    {17, "read status", 0, &ProgrammerModel::OnReadStatus},
    {18, "channel serial number", 0, &ProgrammerModel::OnChannelSerialNumber},
    {19, "standalone control", 0, &ProgrammerModel::OnStandaloneControl},
    {20, "read standalone result", 0, &ProgrammerModel::OnReadStandaloneResult},
    {22, "set link speed", 0, &ProgrammerModel::OnSetLinkSpeed},
    {23, "set link speed (standalone)", 0, &ProgrammerModel::OnSetLinkSpeed},
    {26, "executive command", 0, &ProgrammerModel::OnRawCommand},
    {31, "set word address", kDrivesTarget, &ProgrammerModel::OnSetWordAddress},
    {32, "write word", kDrivesTarget | kStoresIntoTarget, &ProgrammerModel::OnWriteWord},
    {33, "identify", 0, &ProgrammerModel::OnIdentify},
    {34, "device parameters", 0, &ProgrammerModel::OnDeviceParameters},
    {35, "set voltages", 0, &ProgrammerModel::OnSetVoltages},
    {36, "increment address", kDrivesTarget, &ProgrammerModel::OnIncrementAddress},
    {37, "write data bytes", kDrivesTarget | kStoresIntoTarget, &ProgrammerModel::OnWriteDataBytes},
    {38, "read data", kReadsTarget, &ProgrammerModel::OnReadData},
    {41, "erase", kDrivesTarget | kStoresIntoTarget, &ProgrammerModel::OnErase},
    {43, "write setting byte", 0, &ProgrammerModel::OnWriteSettingByte},
    {44, "read setting byte", 0, &ProgrammerModel::OnReadSettingByte},
    {47, "target options", 0, &ProgrammerModel::OnTargetOptions},
    {48, "read configuration", kReadsTarget, &ProgrammerModel::OnReadConfiguration},
    {49, "read single word", 0, &ProgrammerModel::OnNotSimulated},
    {127, "enter boot loader", 0, &ProgrammerModel::OnBootLoader},
    {128, "leave boot loader", 0, &ProgrammerModel::OnBootLoader},
    {129, "boot address", 0, &ProgrammerModel::OnBootLoader},
    {130, "boot write", 0, &ProgrammerModel::OnBootLoader},
    {131, "boot read", 0, &ProgrammerModel::OnBootLoader},
};

const ProgrammerModel::Command* ProgrammerModel::FindCommand(int code) {
    static const std::array<const Command*, 256> byCode = [] {
        std::array<const Command*, 256> table{};
        for (const Command& c : kCommands) table[c.code] = &c;
        return table;
    }();
    return code >= 0 && code < 256 ? byCode[static_cast<size_t>(code)] : nullptr;
}

const char* CommandName(int code) {
    const ProgrammerModel::Command* c = ProgrammerModel::FindCommand(code);
    return c != nullptr ? c->name : nullptr;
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
    if (options_.manufacturerKey) {
        ch.manufacturerKey = *options_.manufacturerKey;
        ch.manufacturerKeySet = std::any_of(ch.manufacturerKey.begin(), ch.manufacturerKey.end(),
                                            [](uint8_t b) { return b != 0; });
    }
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
    const Command* command = FindCommand(code);
    const uint8_t flags = command != nullptr ? command->flags : 0;
    a.text = command != nullptr ? command->name : "unknown command";
    ChannelState& ch = channels_[static_cast<size_t>(channel)];
    if (options_.profile == Profile::Kiv01 && (code == 13 || code == 26)) {
        // Indicators and raw commands are second-generation commands.
        a.text += ": not a first-generation command";
        return a;
    }
    const TargetView before = ch.target;
    TargetMemory& mem = TargetOf(channel);
    const bool ownFlashBytes = (ch.targetOptions[4] & 0x40) != 0 && !mem.Kind().serialFlash;
    Exchange x{p,
               n,
               code,
               channel,
               ch,
               mem,
               (ch.deviceParameters[0] & 0x04) != 0,
               ((vddOverload_ >> channel) & 1) != 0,
               ((vppOverload_ >> channel) & 1) != 0,
               ownFlashBytes ? &StoreOf(channel).Flash() : nullptr,
               a};
    if ((flags & kDrivesTarget) != 0 && ((ch.target.vddOn && x.vddShort) || (ch.target.vppOn && x.vppShort))) {
        x.Overload(ch.target.vddOn && x.vddShort);
        ++ch.framesAnswered;
        a.targetChanged = true;
        return a;
    }
    // A part left out of programming mode: a serial EEPROM does not
    // acknowledge (the programmer reports an I2C error, a read comes back
    // empty); another part ignores what is written, and what is read is the
    // data line's pull-down, zeros.
    const bool refused = x.ownFlash == nullptr && !Refusal(ch, mem).empty();
    if (x.ownFlash == nullptr) ch.target.refused = refused;
    if (refused && mem.Kind().i2cBus && (flags & (kDrivesTarget | kReadsTarget)) != 0) {
        a.text += ": no acknowledge, the part is not powered within its range";
        if ((flags & kReadsTarget) != 0) {
            x.Data({});
        } else {
            a.silent = false;
            a.data = false;
            a.status = kStatusI2cError;
        }
        ++ch.framesAnswered;
        return a;
    }
    if (refused && (flags & kStoresIntoTarget) != 0) {
        a.text += ": ignored, the target is not in programming mode";
        x.Status();
        ++ch.framesAnswered;
        return a;
    }
    if (refused && code == 26 && n >= 5 && p[3] == 0 && p[4] == 128) {
        // No executive runs in a part that never entered programming mode.
        a.text += ": executive request, the target is not in programming mode";
        x.Data(HandleRaw(ch, p + 3, n - 2, &a.text));
        ++ch.framesAnswered;
        return a;
    }
    if (command != nullptr) {
        (this->*command->handle)(x);
    }
    if (refused && (flags & kReadsTarget) != 0 && a.data) {
        std::fill(a.reply.begin(), a.reply.end(), uint8_t{0});
        a.text += ": zeros, the target is not in programming mode";
    }
    if (!a.silent) {
        ++ch.framesAnswered;
    }
    a.targetChanged = !SameTarget(before, ch.target);
    return a;
}

void ProgrammerModel::OnSetAddress(Exchange& x) {
    if (!x.Need(6)) return;
    ChannelState& ch = x.ch;
    const uint8_t* p = x.p;
    ch.deviceAddress = static_cast<uint32_t>(p[3] | (p[4] << 8) | (p[5] << 16)) | (static_cast<uint32_t>(p[6]) << 24);
    ++ch.addressFrames;
    if (x.ownFlash != nullptr) {
        // A transfer that starts anywhere but where the last one stopped
        // starts the image again (an interrupted one is forgotten).
        if (secure_.ImageExpected() && ch.deviceAddress != secureImageBase_ + secureImageBytes_) {
            secureImageBase_ = ch.deviceAddress;
            secureImageBytes_ = 0;
        }
        x.ownFlash->SetPointer(ch.deviceAddress);
        x.Status();
        return;
    }
    // Byte address: a word-addressed target's word pointer is half of it.
    x.mem.SetByteAddress(ch.deviceAddress);
    x.Status();
}

void ProgrammerModel::OnShutDown(Exchange& x) {
    ++x.ch.shutdowns;
    PowerDown(x.ch);
    // Leaving programming mode resets the target's address counter.
    x.mem.SetPointer(0);
    x.Status();
}

void ProgrammerModel::OnWriteWords(Exchange& x) {
    if (x.ownFlash != nullptr) {
        x.ownFlash->WriteBytes(x.p + 3, x.n - 2);
        if (secure_.ImageExpected()) AcceptSecureImage(*x.ownFlash, x.n - 2, &x.a.text);
    } else {
        x.mem.WriteWords(x.p + 3, x.n - 2, x.parity);
    }
    x.Status();
}

void ProgrammerModel::OnReadWords(Exchange& x) {
    if (!x.Need(3)) return;
    const size_t count = x.p[3];
    if (count <= kMaxReplyData) {
        x.Data(x.ownFlash != nullptr ? x.ownFlash->ReadBytes(count) : x.mem.ReadWords(count, x.parity));
    } else {
        x.a.text += ": count too large";
        x.Data({});
    }
}

void ProgrammerModel::OnSetWordAddress(Exchange& x) {
    if (!x.Need(4)) return;
    x.mem.SetPointer(static_cast<uint32_t>(x.p[3] | (x.p[4] << 8)));
    x.Status();
}

void ProgrammerModel::OnWriteWord(Exchange& x) {
    // The family's form: configuration bytes (or registers) from the pointer
    // on, or a single word, where the pointer stays (the library moves it by
    // command 36).
    if (!x.mem.Driver().WriteImageBytes(x.p + 3, x.n >= 2 ? x.n - 2 : 0, x.parity, x.mem)) {
        x.a.text += ": frame too short";
        return;
    }
    x.Status();
}

void ProgrammerModel::OnIncrementAddress(Exchange& x) {
    if (!x.Need(4)) return;
    x.mem.Advance(static_cast<uint32_t>(x.p[3] | (x.p[4] << 8)));
    x.Status();
}

void ProgrammerModel::OnWriteDataBytes(Exchange& x) {
    x.mem.WriteDataBytes(x.p + 3, x.n - 2);
    x.Status();
}

void ProgrammerModel::OnReadData(Exchange& x) {
    if (x.n >= 3) {
        // A read with a count moves the pointer on where the family's does.
        const size_t count = x.p[3];
        x.Data(count <= kMaxReplyData ? x.mem.ReadDataMoving(count) : std::vector<uint8_t>{});
    } else {
        x.Data(x.mem.ReadDataWord(x.parity));
    }
}

void ProgrammerModel::OnErase(Exchange& x) {
    if (!x.Need(3)) return;
    char buf[40];
    std::snprintf(buf, sizeof buf, ": sequence %u, ", unsigned(x.p[3]));
    x.a.text += buf;
    // Without the erase parameters (a short frame) the whole part goes.
    bool rows = false;
    if (x.n >= 27) {
        rows = x.mem.EraseByParams(x.p + 4);
    } else {
        x.mem.BulkErase();
    }
    x.a.text += rows ? "row erase" : "bulk erase";
    x.Status();
}

void ProgrammerModel::OnReadConfiguration(Exchange& x) {
    const size_t count = x.n >= 3 ? x.p[3] : 2 * x.mem.Model().configWords;
    x.Data(count <= kMaxReplyData ? x.mem.ReadConfig(count, x.parity) : std::vector<uint8_t>{});
}

void ProgrammerModel::OnModeParameters(Exchange& x) {
    if (!x.Need(18)) return;
    const uint8_t* p = x.p;
    std::copy(p + 3, p + 19, x.ch.modeParameters.begin());
    x.ch.target.powerFromTarget = (p[9] & 0x02) != 0;
    x.ch.target.mclrRelease = (p[9] & 0x08) != 0;
    x.mem.SetControlByte(p[7]);
    x.Status();
}

void ProgrammerModel::OnIndicators(Exchange& x) {
    if (!x.Need(8)) return;
    std::copy(x.p + 3, x.p + 9, x.ch.indicators.begin());
    ++x.ch.indicatorFrames;
    x.Status();
}

void ProgrammerModel::OnRawCommand(Exchange& x) {
    const uint8_t* p = x.p;
    if (x.n >= 5 && p[3] == 0 && p[4] == 128) {
        // An executive request: the executive running in the target answers,
        // where its family has one.
        std::optional<std::vector<uint8_t>> reply = x.mem.Driver().ExecutiveRequest(p[5], p + 6, x.n - 5);
        if (reply) {
            x.a.text += ": executive request";
            x.Data(std::move(*reply));
            return;
        }
    }
    x.Data(HandleRaw(x.ch, p + 3, x.n >= 2 ? x.n - 2 : 0, &x.a.text));
}

void ProgrammerModel::OnDeviceParameters(Exchange& x) {
    if (!x.Need(7)) return;
    std::copy(x.p + 3, x.p + 8, x.ch.deviceParameters.begin());
    x.Status();
}

void ProgrammerModel::OnSetVoltages(Exchange& x) {
    if (!x.Need(5)) return;
    TargetView& t = x.ch.target;
    t.vddByte = x.p[3];
    t.vppByte = x.p[4];
    t.vddToVppMs = x.p[5];
    const bool driveVdd = !t.powerFromTarget && t.vddByte != 0;
    const bool driveVpp = t.vppByte != 0;
    if ((driveVdd && x.vddShort) || (driveVpp && x.vppShort)) {
        x.Overload(driveVdd && x.vddShort);
        return;
    }
    if (driveVdd && !t.vddOn) {
        ++t.powerUps;
        x.mem.SetPointer(0);   // a fresh entry into programming mode
    }
    t.vddOn = driveVdd;
    t.vppOn = driveVpp;
    t.levelsSet = true;
    const bool powered = t.vddOn || t.powerFromTarget;
    const std::string refusal = Refusal(x.ch, x.mem);
    t.refused = !refusal.empty();
    if (!powered) {
        t.mode = TargetMode::Off;
    } else if (t.refused) {
        // MCLR at a logic level lets the part run; without it, reset.
        t.mode = t.vppOn ? TargetMode::Running : TargetMode::Reset;
        x.a.text += ": not in programming mode, " + refusal;
    } else {
        t.mode = TargetMode::Programming;
    }
    x.Status();
}

void ProgrammerModel::OnTargetOptions(Exchange& x) {
    if (!x.Need(14)) return;
    const uint8_t* p = x.p;
    if (p[5] == 0x5E && (p[6] & 0x01) != 0) {
        // The self-test marker: the programmer tests its own supplies, so a
        // shorted target shows here too.
        ++x.ch.selfTests;
        std::copy(p + 11, p + 15, x.ch.selfTestParameters.begin());
        x.a.text += ": self-test";
        if (x.vddShort || x.vppShort) {
            x.Overload(x.vddShort);
            return;
        }
    } else {
        std::copy(p + 3, p + 3 + std::min<size_t>(16, x.n - 2), x.ch.targetOptions.begin());
    }
    x.Status();
}

void ProgrammerModel::OnIdentify(Exchange& x) {
    std::vector<uint8_t> reply = BuildIdentifyReply(options_);
    // A download begun and never finished leaves no firmware to run: the
    // boot loader answers in its place and says so (option bit 7).
    constexpr size_t kOptionBitsAt = 9;  // d[10]
    if (x.ch.boot.downloading && x.ch.boot.downloaded && options_.identifyReplyOverride.empty() &&
        reply.size() > kOptionBitsAt)
        reply[kOptionBitsAt] |= 0x80;
    x.Data(reply);
}

void ProgrammerModel::OnSetRamAddress(Exchange& x) {
    if (!x.Need(4)) return;
    x.ch.ramAddress = static_cast<uint16_t>((x.p[3] | (x.p[4] << 8)) & 0xFF);
    x.Status();
}

void ProgrammerModel::OnWriteRam(Exchange& x) {
    ChannelState& ch = x.ch;
    // The RAM is 256 bytes; addresses wrap.
    for (size_t i = 3; i <= x.n; ++i) {
        const bool faulty = options_.faultyRamCell == static_cast<int>(ch.ramAddress);
        ch.ram[ch.ramAddress] = static_cast<uint8_t>(faulty ? x.p[i] ^ options_.faultyRamBits : x.p[i]);
        ch.ramAddress = static_cast<uint16_t>((ch.ramAddress + 1) & 0xFF);
    }
    secureRequestWritten_ = ch.ramUsageMode == kSecureRamUsage;
    x.Status();
}

void ProgrammerModel::OnReadRam(Exchange& x) {
    if (!x.Need(3)) return;
    ChannelState& ch = x.ch;
    // In secure mode a request waiting in the RAM is answered first.
    if (ch.ramUsageMode == kSecureRamUsage && secureRequestWritten_) secure_.Serve(ch.ram, &x.a.text);
    secureRequestWritten_ = false;
    const size_t count = x.p[3];
    std::vector<uint8_t> out;
    // A count the reply cannot carry is refused with an empty reply.
    if (options_.emptyRamReads) {
        x.a.text += ": reply left empty";
    } else if (count <= kMaxReplyData) {
        for (size_t i = 0; i < count; ++i) {
            out.push_back(ch.ram[ch.ramAddress]);
            ch.ramAddress = static_cast<uint16_t>((ch.ramAddress + 1) & 0xFF);
        }
    } else {
        x.a.text += ": count too large";
    }
    x.Data(std::move(out));
}

void ProgrammerModel::OnRamUsage(Exchange& x) {
    if (!x.Need(15)) return;
    ChannelState& ch = x.ch;
    const uint8_t* p = x.p;
    ch.ramUsageA = static_cast<uint32_t>(p[3] | (p[4] << 8) | (p[5] << 16)) | (static_cast<uint32_t>(p[6]) << 24);
    ch.ramUsageB = static_cast<uint16_t>(p[7] | (p[8] << 8));
    ch.ramUsageC = static_cast<uint32_t>(p[9] | (p[10] << 8) | (p[11] << 16)) | (static_cast<uint32_t>(p[12]) << 24);
    ch.ramUsageD = static_cast<uint16_t>(p[13] | (p[14] << 8));
    ch.ramUsageMode = p[15];
    x.Status();
}

void ProgrammerModel::OnWriteManufacturerKey(Exchange& x) {
    if (!x.Need(11)) return;
    std::copy(x.p + 3, x.p + 11, x.ch.manufacturerKey.begin());
    x.ch.manufacturerKeySet = x.p[11] != 0;
    x.Status();
}

void ProgrammerModel::OnKeyRequest(Exchange& x) {
    if (!x.Need(11)) return;
    // The encoder's key from the stored manufacturer's key by the mode in
    // byte 11; valid only with a key stored and a mode known (else no key,
    // zeros).
    std::array<uint8_t, 8> key{};
    const bool made = x.ch.manufacturerKeySet && GenerateEncoderKey(x.p + 3, x.p[11], x.ch.manufacturerKey, &key);
    std::vector<uint8_t> out(key.begin(), key.end());
    out.push_back(made ? 1 : 0);
    x.a.text += x.ch.manufacturerKeySet ? (made ? ": key made" : ": unknown key mode") : ": no manufacturer's key";
    x.Data(std::move(out));
}

void ProgrammerModel::OnSetLinkSpeed(Exchange& x) {
    if (!x.Need(3)) return;
    x.ch.requestedSpeedIndex = x.p[3];
    x.Status();
}

void ProgrammerModel::OnPortableSettings(Exchange& x) {
    HandlePortableSettings(x.ch.portable, x.p, x.n, &x.a.text);
    x.Status();
}

void ProgrammerModel::OnBootLoader(Exchange& x) {
    bool isData = false;
    std::vector<uint8_t> bytes;
    HandleBootLoader(x.ch.boot, options_, x.code, x.p, x.n, &isData, &bytes, &x.a.text);
    if (isData) x.Data(std::move(bytes));
    else x.Status();
}

void ProgrammerModel::OnWriteSettingByte(Exchange& x) {
    if (!x.Need(4)) return;
    x.ch.settings[x.p[3]] = x.p[4];
    x.Status();
}

void ProgrammerModel::OnReadSettingByte(Exchange& x) {
    if (!x.Need(3)) return;
    x.Data({x.ch.settings[x.p[3]], 0});
}

void ProgrammerModel::OnReadStatus(Exchange& x) {
    std::vector<uint8_t> record =
        StatusRecordReply(options_.standalone, x.ch.standalone, x.p + 3, x.n >= 2 ? x.n - 2 : 0);
    // 0xFF: the environment the programmer's switch chose, the last one named.
    if (x.n >= 3 && x.p[3] != 0xFF) x.ch.standalone.environment = x.p[3];
    if (options_.standalone.runsStoredEnvironment && record.size() == kStatusRecordSize)
        record[0] = StoreOf(x.channel).Check(x.ch.standalone.environment).state;
    x.Data(std::move(record));
}

void ProgrammerModel::OnChannelSerialNumber(Exchange& x) {
    x.Data(ChannelSerialReply(x.ch.standalone, x.p + 3, x.n >= 2 ? x.n - 2 : 0));
}

void ProgrammerModel::OnStandaloneControl(Exchange& x) {
    StandaloneControl(options_.standalone, x.ch.standalone, x.p + 3, x.n >= 2 ? x.n - 2 : 0);
    StandaloneChannel& run = x.ch.standalone;
    if (options_.standalone.runsStoredEnvironment && x.n >= 3 && x.p[3] == 1 && run.state == kRunProgramming) {
        const int slot = run.environment;
        const EnvironmentStore& store = StoreOf(x.channel);
        uint16_t result = kStandaloneNoEnvironment;
        if (store.Check(slot).state == 3) {
            result = ProgramFromEnvironment(store.Environment(slot), TargetOf(x.channel), &x.a.text);
            x.a.targetChanged = true;
        } else {
            x.a.text += ": no valid environment " + std::to_string(slot);
        }
        if (result == kStandaloneDone) {
            ++run.partsProgrammed;
        } else {
            // The run ends at once with the reason.
            run.state = kRunDone;
            run.result = result;
        }
    }
    x.Status();
}

void ProgrammerModel::OnReadStandaloneResult(Exchange& x) {
    x.Data(StandaloneResultReply(options_.standalone, x.ch.standalone, x.channel));
}

// Commands answered with a status byte that need no programmer state here.
void ProgrammerModel::OnPlainStatus(Exchange& x) { x.Status(); }

// Commands answered with a data reply that this emulator does not simulate
// yet: answered with an empty reply.
void ProgrammerModel::OnNotSimulated(Exchange& x) {
    x.a.text += ": not simulated, empty reply";
    x.Data({});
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
