// The programmer model: what the programmer does with one PC frame. It owns
// the programmer's state per channel and the targets behind it, and turns a
// frame into an answer (status byte or data reply) synchronously, on the
// caller's thread. It knows nothing of lines, timing, faults or the log; it
// has no lock, so whoever shares it between threads guards it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "environment_store.h"
#include "programmer_types.h"
#include "secure_store.h"

namespace kivemu {

constexpr uint8_t kAck = 0x55;
constexpr uint8_t kStatusOk = 0x11;
constexpr int kChannels = 64;
constexpr size_t kMaxFrameBody = 197;   // N: address byte, command, payload

// The command's name for logs ("identify", "set voltages" ...), nullptr for
// a code the emulator does not know.
const char* CommandName(int code);

// What the programmer sends back for one frame, before faults.
struct Answer {
    bool silent = true;           // no answer at all
    bool data = false;            // a data reply, else a status byte
    uint8_t status = kStatusOk;
    std::vector<uint8_t> reply;   // data bytes without length and checksum
    std::string text;             // "identify", "erase: sequence 1, bulk erase" ...
    bool targetChanged = false;   // the channel's TargetView changed
};

class ProgrammerModel {
public:
    explicit ProgrammerModel(const Options& options);

    Options& Settings() { return options_; }
    const Options& Settings() const { return options_; }

    // Why a programmer with these settings does not hear the frame (sent at
    // `baud`), or nullptr when it does: a rate or checksum mode it does not
    // listen at, a wrong checksum, an absent gang channel. `frame` is complete.
    const char* Unheard(const std::vector<uint8_t>& frame, uint32_t baud) const;
    // Carries out a heard frame on its channel and gives the answer.
    Answer Handle(const std::vector<uint8_t>& frame);

    // Channel 0..63.
    ChannelState& Channel(int channel) { return channels_[static_cast<size_t>(channel)]; }
    const ChannelState& Channel(int channel) const { return channels_[static_cast<size_t>(channel)]; }

    // Gang profiles have one target per channel, the others one for every
    // channel address; -1 = the first target.
    TargetMemory& TargetOf(int channel) { return targets_[TargetIndex(channel)]; }
    const TargetMemory& TargetOf(int channel) const { return targets_[TargetIndex(channel)]; }
    const DeviceModel& Device() const { return *model_; }
    // The programmer's own flash with its environments: one per gang channel,
    // one for every channel address of the others.
    EnvironmentStore& StoreOf(int channel) { return stores_[TargetIndex(channel)]; }
    const EnvironmentStore& StoreOf(int channel) const { return stores_[TargetIndex(channel)]; }
    // Every target becomes a fresh part of this device; false when unknown.
    bool SetDevice(const std::string& name);

    void SetVddOverload(bool on, int channel);
    void SetVppOverload(bool on, int channel);
    void SetRawReply(uint8_t unit, uint8_t code, uint8_t status, const std::vector<uint8_t>& block);
    void ClearRawReplies() { cannedRaw_.clear(); }
    void SetAdcCounts(uint8_t adChannel, uint16_t first, uint16_t second);
    // The secure messages and environments of the programmer.
    SecureStore& Secure() { return secure_; }

private:
    struct CannedRaw {
        uint8_t unit = 0;
        uint8_t code = 0;
        uint8_t status = kRawOk;
        std::array<uint8_t, kRawBlockSize> block{};
    };

    // One frame being answered (programmer_model.cpp).
    struct Exchange;
    using Handler = void (ProgrammerModel::*)(Exchange& x);
    // A command the programmer answers: its code, its name for logs, how it
    // touches the target and the function that answers it.
    struct Command {
        uint8_t code;
        const char* name;
        uint8_t flags;
        Handler handle;
    };
    static const Command kCommands[];
    static const Command* FindCommand(int code);
    friend const char* CommandName(int code);

    // The handlers, by command.
    void OnSetAddress(Exchange& x);            // 1
    void OnWriteWords(Exchange& x);            // 2
    void OnReadWords(Exchange& x);             // 3
    void OnSetRamAddress(Exchange& x);         // 4
    void OnWriteRam(Exchange& x);              // 5
    void OnReadRam(Exchange& x);               // 6
    void OnRamUsage(Exchange& x);              // 7
    void OnShutDown(Exchange& x);              // 8
    void OnModeParameters(Exchange& x);        // 10
    void OnWriteManufacturerKey(Exchange& x);  // 11
    void OnKeyRequest(Exchange& x);            // 12
    void OnIndicators(Exchange& x);            // 13
    void OnIdentify(Exchange& x);              // 14, 33
    void OnPlainStatus(Exchange& x);           // 15
    void OnPortableSettings(Exchange& x);      // 16
    void OnReadStatus(Exchange& x);            // 17
    void OnChannelSerialNumber(Exchange& x);   // 18
    void OnStandaloneControl(Exchange& x);     // 19
    void OnReadStandaloneResult(Exchange& x);  // 20
    void OnSetLinkSpeed(Exchange& x);          // 22, 23
    void OnRawCommand(Exchange& x);            // 26
    void OnSetWordAddress(Exchange& x);        // 31
    void OnWriteWord(Exchange& x);             // 32
    void OnDeviceParameters(Exchange& x);      // 34
    void OnSetVoltages(Exchange& x);           // 35
    void OnIncrementAddress(Exchange& x);      // 36
    void OnWriteDataBytes(Exchange& x);        // 37
    void OnReadData(Exchange& x);              // 38
    void OnErase(Exchange& x);                 // 41
    void OnWriteSettingByte(Exchange& x);      // 43
    void OnReadSettingByte(Exchange& x);       // 44
    void OnTargetOptions(Exchange& x);         // 47
    void OnReadConfiguration(Exchange& x);     // 48
    void OnNotSimulated(Exchange& x);          // 49
    void OnBootLoader(Exchange& x);            // 127-131

    size_t TargetIndex(int channel) const;
    void InitChannel(ChannelState& ch) const;
    std::vector<uint8_t> HandleRaw(ChannelState& ch, const uint8_t* req, size_t length, std::string* text);
    // Counts `count` more bytes of an expected secure image written to the
    // flash; once all have come, the secure store deciphers and checks them.
    void AcceptSecureImage(const SerialFlashTarget& flash, size_t count, std::string* text);

    Options options_;
    std::array<ChannelState, kChannels> channels_{};
    uint64_t vddOverload_ = 0;   // bit k: channel k
    uint64_t vppOverload_ = 0;
    std::vector<CannedRaw> cannedRaw_;
    std::array<std::array<uint16_t, 2>, 16> adcCounts_{};
    SecureStore secure_;
    // The enciphered image of a secure environment arrives as an ordinary
    // environment transfer into the programmer's flash; once whole it is
    // handed to the secure store.
    uint32_t secureImageBase_ = 0;
    size_t secureImageBytes_ = 0;
    bool secureRequestWritten_ = false;   // the next RAM read answers it first
    // targets_[0] serves every channel of a single programmer, targets_[k]
    // channel k of a gang.
    const DeviceModel* model_ = nullptr;
    std::vector<TargetMemory> targets_;
    std::vector<EnvironmentStore> stores_ = std::vector<EnvironmentStore>(kChannels);
};

}  // namespace kivemu
