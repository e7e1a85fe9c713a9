#include "device_sweep.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "api/library_context.h"
#include "emulator.h"
#include "in_process_emulator.h"
#include "kiv_api.h"
#include "link/link_transport.h"
#include "platform/clock.h"
#include "platform/host_events.h"
#include "programming_voltages.h"
#include "sweep_image.h"
#include "target_serial_flash.h"

namespace sweep {

namespace {

namespace fs = std::filesystem;

constexpr int kPort = 50;  // COM51, never opened: the line is in-process
constexpr uint32_t kAllMemories = 0x1F;
enum Action { kActProgram = 1, kActVerify = 2, kActRead = 3, kActBlankCheck = 4 };
// Verify after programming, bulk erase, the calibration kept; as a user's
// configuration has them.
constexpr int kPreferences = 0x0116;

const char* const kStepNames[kStepCount] = {"set-up", "blank", "program", "memories", "verify", "read", "empty"};

// The serial-flash devices by their fixed numbers: the library selects them
// by number, they stand in no menu.
struct FlashDevice {
    uint32_t number;
    const char* name;
};
constexpr FlashDevice kFlashDevices[] = {
    {1166, "INT_AT45DB081"}, {1167, "INT_AT45DB081_32K"}, {1168, "INT_AT45DB081_4M"}};

// Message boxes the library shows during a device, as its host would see
// them; each gets the answer the library's silent stand-in gives.
std::vector<std::string>& Boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}
int32_t KIV_CALL TakeBox(const char* text, const char* /*caption*/, uint32_t style) {
    Boxes().emplace_back(text != nullptr ? text : "");
    return kiv::SafeAnswer(style);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The result code with the library's last-error text and the boxes it showed.
std::string Said(int result) {
    std::string text = std::to_string(result);
    const char* message = KivGetLastMessage();
    if (message == nullptr || *message == '\0') message = KivGetErrorMessage(result);
    if (message != nullptr && *message != '\0') text += std::string(" \"") + message + "\"";
    for (const std::string& box : Boxes()) text += " [box: " + box + "]";
    Boxes().clear();
    return text;
}

// Sets the library's image buffers to 0, so that what a read leaves out shows.
void ClearBuffers() {
    BufferInfo info{};
    KivGetBuffers(&info);
    const auto* raw = reinterpret_cast<const uint8_t*>(&info);
    auto clear = [&](size_t pointerAt, uint32_t size) {
        uint8_t* p = nullptr;
        std::memcpy(&p, raw + pointerAt, sizeof p);
        if (p != nullptr) std::memset(p, 0, size);
    };
    clear(offsetof(BufferInfo, PmImage), info.PmSize);
    clear(offsetof(BufferInfo, IdImage), info.IdSize);
    clear(offsetof(BufferInfo, DmImage), info.DmSize);
    clear(offsetof(BufferInfo, ConfigBuffer), info.ConfigSize);
}

// KIV_SWEEP_FRAMES=<step number>: the frames of that step's actions go to
// stderr, to look at a failing device.
int FramesWanted() {
    const char* step = std::getenv("KIV_SWEEP_FRAMES");
    return step != nullptr ? std::atoi(step) : -1;
}

void PrintFrames(const kivemu::Emulator& emu) {
    for (const kivemu::FrameLogEntry& e : emu.Log()) {
        std::fprintf(stderr, "%s %-30s", e.direction == kivemu::Direction::ToProgrammer ? ">" : "<", e.text.c_str());
        for (size_t k = 0; k < e.bytes.size() && k < 40; ++k) std::fprintf(stderr, " %02X", e.bytes[k]);
        std::fprintf(stderr, "\n");
    }
}

const kivemu::DeviceModel* ModelOf(const std::string& name) {
    const kivemu::DeviceModel* model = kivemu::FindDeviceModel(name);
    return model != nullptr ? model : kivemu::FindSerialFlashDeviceModel(name.c_str());
}

// The line, the clock and the library's hold on them, for one device.
struct Line {
    explicit Line(kivemu::Emulator& emu) : wire(emu), useWire(wire), useClock(clock) {}
    kivtest::InProcessLine wire;
    kivtest::LineClock clock;
    kiv::ScopedLinkTransport useWire;
    kiv::ScopedClock useClock;
};

}  // namespace

const char* StepName(int step) { return step >= 0 && step < kStepCount ? kStepNames[step] : "?"; }

int StepByName(const std::string& name) {
    for (int s = 0; s < kStepCount; ++s)
        if (name == kStepNames[s] || name == std::to_string(s)) return s;
    return -1;
}

std::vector<MenuDevice> SweptDevices() {
    kiv::ResetLibrary();
    std::vector<MenuDevice> devices;
    std::string heading;
    KivMenuItem item{};
    for (int i = 0; KivGetMenuItem(i, &item) != 0; ++i) {
        const std::string name = item.Name != nullptr ? item.Name : "";
        if (item.Kind == 1) heading = name;
        else if (item.Kind == 2) devices.push_back({item.Id, name, heading});
    }
    for (const FlashDevice& f : kFlashDevices) {
        bool listed = false;
        for (const MenuDevice& d : devices) listed = listed || d.number == f.number;
        if (!listed) devices.push_back({f.number, f.name, "serial flash (by number)"});
    }
    for (size_t i = 0; i < devices.size(); ++i) devices[i].position = static_cast<int>(i);
    return devices;
}

DeviceOutcome SweepDevice(const MenuDevice& device, const fs::path& dir) {
    const auto started = std::chrono::steady_clock::now();
    DeviceOutcome out;
    out.device = device;
    const kivemu::DeviceModel* model = ModelOf(device.name);
    if (model == nullptr) {
        out.refusal = kivemu::DeviceRefusal(device.name);
        return out;
    }
    out.modelled = true;
    auto fail = [&](int step, int result, const std::string& detail) {
        out.failures.push_back({step, result, detail});
    };

    kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    options.device = device.name;
    // An encoder is programmed with a key the programmer makes from the
    // manufacturer's key it holds.
    options.manufacturerKey = std::array<uint8_t, 8>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    kivemu::Emulator emu(options);
    const Image image = MakeImage(*model, emu.TargetMemoryOf());
    const fs::path imageFile = dir / "image.hex", emptyFile = dir / "empty.hex", readFile = dir / "read.hex",
                   config = dir / "sweep.cfg";
    std::ofstream(imageFile) << HexText(image);
    std::ofstream(emptyFile) << ":00000001FF\n";
    std::ofstream(config) << "Device = " << device.number << "\nCom = " << kPort
                          << "\nProgrammerType = 1\nBaudRate = 1\nPreferences = " << kPreferences << "\n"
                          << kivtest::VoltageLines(*model);

    kiv::ResetLibrary();
    Boxes().clear();
    auto line = std::make_unique<Line>(emu);
    KivInstallCBMessageBox(TakeBox);
    int r = KivStartApplication(config.c_str());
    if (r != 0) fail(kSetUp, r, "start: " + Said(r));
    if (r == 0 && (r = KivInitCom(0, 0, 0)) != 0) fail(kSetUp, r, "port: " + Said(r));
    if (r == 0 && (r = KivLoadHexAndSerFile(imageFile.c_str(), "")) != 0) fail(kSetUp, r, "image: " + Said(r));
    if (r == 0) {
        KivEnableProgressWindow(0);
        KivSetSleepOnWaitingRS232(1);
        auto act = [&](int step, Action action) {
            static const char* const kActions[] = {"", "program", "verify", "read", "blank check"};
            Boxes().clear();
            emu.ClearLog();
            const int result = KivDoAction(action, kAllMemories, 0, 0, 0, 0, nullptr);
            if (FramesWanted() == step) PrintFrames(emu);
            if (result != 0) fail(step, result, std::string(kActions[action]) + ": " + Said(result));
            return result == 0;
        };

        act(kFreshBlank, kActBlankCheck);
        if (act(kProgram, kActProgram)) {
            const std::string wrong = TargetDifferences(image, emu.TargetMemoryOf());
            if (!wrong.empty()) fail(kMemories, -1, wrong);
            act(kVerify, kActVerify);
            ClearBuffers();
            if (act(kRead, kActRead)) {
                fs::remove(readFile);
                const int saved = KivSaveHexFile(readFile.c_str());
                HexBytes file;
                std::string error;
                if (saved != 0) fail(kRead, saved, "save: " + Said(saved));
                else if (!file.Parse(ReadFile(readFile), &error)) fail(kRead, -1, "read file: " + error);
                else if (const std::string wrong = FileDifferences(image, file); !wrong.empty())
                    fail(kRead, -1, "read file: " + wrong);
            }
        }
        // A HEX file with no data leaves the image as it is: the device
        // selected again blanks it, as a fresh start of a host does.
        int loaded = KivSelectDevice(static_cast<int>(device.number), 1);
        if (loaded != 0) fail(kEmptyBlank, loaded, "select again: " + Said(loaded));
        else if ((loaded = KivLoadHexAndSerFile(emptyFile.c_str(), "")) != 0)
            fail(kEmptyBlank, loaded, "empty image: " + Said(loaded));
        else if (act(kEmptyBlank, kActProgram))
            act(kEmptyBlank, kActBlankCheck);
    }
    KivEndApplication();
    KivInstallCBMessageBox(nullptr);
    line.reset();
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
}

}  // namespace sweep
