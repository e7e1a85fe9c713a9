// The jobs that cross families, for one device of every family: the
// environment saved, transferred into the programmer and run standalone, the
// secure environment transferred, and serial numbers from a ".ser" file and
// from a user ".num" file, each run through the library's exports against
// the emulated programmer in-process. Every job also checks the family bits
// of the target options (command 47, byte 7: 0x10 PIC18, 0x20 the 24-bit
// families, 0x40 a serial flash, 0x80 PIC32; 0x08 flag B): a transfer names
// the serial flash beside the part's own bits, so that the programmer writes
// into its own flash and never into the part; every other run carries the
// part's own bits alone.
//
// Each row is a test of its own; the table of every row run in the process,
// a cell per check, is printed at the end (one row when ctest runs them one
// by one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "in_process_emulator.h"
#include "kiv_api.h"
#include "link/link_transport.h"
#include "platform/clock.h"
#include "programming_voltages.h"
#include "target_memory.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using Image = std::map<uint32_t, uint8_t>;
using Bytes = std::vector<uint8_t>;

constexpr int kPort = 33;           // COM34, never opened: the line is in-process
constexpr uint32_t kAllMemories = 0x1F;
enum Action { kProgram = 1, kVerify = 2, kStandaloneProgram = 5 };
// A KIV2 keeps its environment at 0 (a portable programmer has six).
constexpr uint16_t kEnvironment = 0;
constexpr uint32_t kSlotBytes = 0x80000;       // environment n lies at n x this in the programmer's flash
constexpr size_t kSecureImageBytes = 10240;    // the environment a secure file carries
constexpr uint8_t kTargetOptions = 47;
constexpr uint8_t kWriteWords = 2;

// Command 47, byte 7.
constexpr uint8_t kFlagB = 0x08;
constexpr uint8_t kPic18 = 0x10, kDsPic = 0x20, kSerialFlash = 0x40, kPic32 = 0x80;
constexpr uint8_t kFamilyBits = 0xF0;

// How a family holds a serial number (the instruction sets of the data
// sheets; the HEX layout the toolchains write).
enum class Form {
    Retlw12,     // a 12-bit RETLW word 0x8kk a byte, at word address A + i
    Retlw14,     // a 14-bit RETLW word 0x34kk a byte, at word address A + i
    Pic18Retlw,  // RETLW 0x0Ckk a byte, at byte address A + 2i
    Pic24Retlw,  // RETLW #k,Wn (0x05 kk n, n from the file's word) a byte, at device address A + 2i
    Raw,         // the bytes in a row from byte address A
    Encoder,     // the encoder's serial-number words 6 and 7 (28 bits)
};

struct SerialPlace {
    Form form;
    uint32_t address;  // as the ".ser" file names it
    int bytes;         // NumberOfWords
};

// HEX bytes first..last whose bits the part keeps only under a mask that
// repeats with the cell (a 24-bit word is four bytes): the bits a part
// implements, as its data sheet has them; a read gives the others back as
// the part holds them, whatever the file wrote there.
struct Kept {
    uint32_t first, last;
    std::vector<uint8_t> mask;
};

struct Row {
    const char* family;
    const char* device;   // the emulator's device and the library's menu name
    uint32_t number;      // device number of the built-in table
    const char* source;   // tests/data/...: ".asm" assembled by gpasm, ".hex" as it stands
    uint8_t familyBits;   // what byte 7 of command 47 carries for the part itself
    SerialPlace serial;
    std::vector<Kept> kept;
    const char* extraConfig = "";
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.device; }

// The encoder's seed and discrimination bits stay the file's, so that the
// part can be compared with it; its key words come from the programmer.
constexpr const char* kEncoderConfig = "FixedSeed = 1\nFixedDiscriminationBits = 1\nExtendedSerialNumber = 0\n";
constexpr uint8_t kManufacturerKey[8] = {0x21, 0x43, 0x65, 0x87, 0x12, 0x34, 0x56, 0x78};

const Row kRows[] = {
    {"midrange", "PIC16F877A", 392, "families/pic16f877a.asm", 0, {Form::Retlw14, 0x0700, 2}, {}},
    {"baseline", "PIC12F509", 205, "families/pic12f509.asm", 0, {Form::Retlw12, 0x0100, 2}, {}},
    {"enhanced midrange", "PIC16F1827", 285, "families/pic16f1827.asm", 0, {Form::Retlw14, 0x0300, 2}, {}},
    {"PIC18", "PIC18F452", 445, "families/pic18f452.asm", kPic18, {Form::Pic18Retlw, 0x0700, 2}, {}},
    {"PIC18 J", "PIC18F46J50", 517, "families/pic18f46j50.asm", kPic18, {Form::Pic18Retlw, 0x0700, 2}, {}},
    {"dsPIC30F", "dsPIC30F2010", 791, "conformance/dspic30f2010.hex", kDsPic, {Form::Pic24Retlw, 0x0040, 2}, {}},
    // Configuration registers FBS..FICD a byte each (DS70291; the bits of
    // piklab's 33FJ128GP802.xml), the ID bytes a byte each.
    {"dsPIC33F", "dsPIC33FJ128GP802", 887, "conformance/dspic33fj128gp802.hex", kDsPic,
     {Form::Pic24Retlw, 0x0040, 2},
     {{0x1F00000, 0x1F0001F, {0xCF, 0, 0, 0, 0xCF, 0, 0, 0, 0x07, 0, 0, 0, 0x87, 0, 0, 0,
                              0xE7, 0, 0, 0, 0xDF, 0, 0, 0, 0xF7, 0, 0, 0, 0xC3, 0, 0, 0}},
      {0x1F00020, 0x1F0002F, {0xFF, 0, 0, 0}}}},
    // The two configuration words in the last program words: 16 bits each
    // (DS39881; bits 23-16 read as 1).
    {"PIC24FJ", "PIC24FJ64GA002", 745, "conformance/pic24fj64ga002.hex", kDsPic, {Form::Pic24Retlw, 0x0040, 2},
     {{0x157F8, 0x157FF, {0xFF, 0xFF, 0, 0}}}},
    // The dsPIC33EP64MC202's file: the MC502 has the same program memory and
    // configuration words (the device facts give both the same layout). The
    // ten configuration words above the last user word: a byte each.
    {"dsPIC33E", "dsPIC33EP64MC502", 872, "conformance/dspic33ep64mc202.hex", kDsPic, {Form::Pic24Retlw, 0x0040, 2},
     {{0x15FD8, 0x15FFF, {0xFF, 0, 0, 0}}}},
    {"PIC32MX", "PIC32MX250F128B", 991, "conformance/pic32mx250f128b.hex", kPic32, {Form::Raw, 0x1D000100, 4}, {}},
    {"serial EEPROM", "24LC256", 1135, "conformance/24lc256.hex", 0, {Form::Raw, 0x0200, 3}, {}},
    {"serial flash", "INT_AT45DB081", 1166, "conformance/at45db081.hex", kSerialFlash, {Form::Raw, 0x0200, 3}, {}},
    {"encoder", "HCS301", 1081, "conformance/hcs301.hex", 0, {Form::Encoder, 6, 2}, {}, kEncoderConfig},
};

// ---- The table ---------------------------------------------------------

// The checks, in the order of the table's columns.
enum Column {
    kProgramPart,      // programmed and verified: the part holds the file
    kProgramBits,      // ... byte 7 carries the part's own family bits
    kEnvSaved,         // KivSaveEnvironment
    kEnvTransferred,   // KivTransferEnvironmentToKiv gives 0
    kEnvStored,        // the programmer's flash holds the saved file byte for byte
    kEnvTargetBlank,   // the part is as fresh as before the transfer
    kEnvBits,          // byte 7 = 0x48 | the family's bits in every frame of the transfer
    kStandaloneRun,    // KivDoAction 5 gives 0
    kStandalonePart,   // the part holds the file afterwards
    kStandaloneBits,   // no frame of the run carries other family bits
    kSecureTransfer,   // the secure environment made and accepted
    kSecureStored,     // the programmer holds the image as sent, and deciphered the saved file
    kSecureTargetBlank,
    kSecureBits,
    kSerPlaced,        // two parts: successive numbers in the family's form
    kSerBits,
    kNumPlaced,        // two parts: the ".num" file's first two numbers, the lines used up
    kNumBits,
    kColumns
};

const char* const kColumnNames[kColumns] = {
    "prog", "prog bits", "env save", "env xfer", "env stored", "env tgt", "env bits", "sa run", "sa part",
    "sa bits", "sec xfer", "sec stored", "sec tgt", "sec bits", "ser", "ser bits", "num", "num bits"};

// A check listed for a row, with the reason.
struct Listed {
    const char* device;
    Column column;
    const char* reason;
};

// Checks that mean nothing for a row: they are not judged, and the row's
// cell shows the reason.
const Listed kNotMeaningful[] = {
    // The INT_AT45DB081 is the programmer's own flash: the flash that would
    // keep the environment is the part itself. And the part's environment
    // (its 1 MB image and the headers, 1 MB + 2 KB) is larger than the whole
    // part and than an environment's place (a KIV2's environment lies at 0,
    // over the part's own image; a portable programmer's six lie 512 KB
    // apart), so wherever it is sent it overwrites itself and the part's
    // image, and no standalone run can find it whole. What the transfer
    // sends (the family bits) is still checked.
    {"INT_AT45DB081", kEnvStored, "the part is the flash: its environment (1 MB + 2 KB) fits no slot"},
    {"INT_AT45DB081", kEnvTargetBlank, "the part is the programmer's flash the transfer writes"},
    {"INT_AT45DB081", kStandaloneRun, "no environment of this part can be stored whole"},
    {"INT_AT45DB081", kStandalonePart, "no environment of this part can be stored whole"},
};

// Checks that fail for a row because the emulator does not model what the
// part needs yet: the cell shows the reason, and one that passes fails the
// test (take it off the list).
const Listed kNotModelledByTheEmulator[] = {
    // A standalone encoder run makes each part's key from the manufacturer's
    // key and the serial number in the programmer; the emulator's standalone
    // run does not program encoders (it ends with 31).
    {"HCS301", kStandaloneRun, "the emulator's standalone run does not program an encoder"},
    {"HCS301", kStandalonePart, "the emulator's standalone run does not program an encoder"},
};

const Listed* Find(const Listed* list, size_t count, const std::string& device, Column column) {
    for (size_t i = 0; i < count; ++i)
        if (device == list[i].device && column == list[i].column) return &list[i];
    return nullptr;
}

struct Cell {
    enum State { kNotRun, kOk, kFailed, kNotMeaningful, kNotModelled } state = kNotRun;
    std::string detail;
};

struct TableRow {
    std::string family, device;
    Cell cells[kColumns];
};

// Every row run in this process, for the table printed at the end.
std::vector<TableRow>& Table() {
    static std::vector<TableRow> rows;
    return rows;
}

std::string CellText(const Cell& c) {
    switch (c.state) {
        case Cell::kNotRun: return "-";
        case Cell::kOk: return "ok";
        case Cell::kFailed: return "FAIL";
        case Cell::kNotMeaningful: return "n/a";
        case Cell::kNotModelled: return "(model)";
    }
    return "?";
}

void PrintTable() {
    if (Table().empty()) return;
    std::ostringstream out;
    char text[64];
    std::snprintf(text, sizeof text, "%-18s %-18s", "family", "device");
    out << "\nThe jobs across families (n/a: not meaningful for the part; (model): not modelled by the emulator "
           "yet; reasons below)\n"
        << text;
    for (const char* name : kColumnNames) out << " | " << name;
    out << "\n";
    std::ostringstream notes;
    for (const TableRow& row : Table()) {
        std::snprintf(text, sizeof text, "%-18s %-18s", row.family.c_str(), row.device.c_str());
        out << text;
        for (int c = 0; c < kColumns; ++c) {
            std::string cell = CellText(row.cells[c]);
            cell.resize(std::max(cell.size(), std::strlen(kColumnNames[c])), ' ');
            out << " | " << cell;
            if (row.cells[c].state != Cell::kOk && row.cells[c].state != Cell::kNotRun)
                notes << "  " << row.device << ", " << kColumnNames[c] << ": " << row.cells[c].detail << "\n";
        }
        out << "\n";
    }
    std::cout << out.str() << notes.str() << std::flush;
}

class PrintTableAtEnd : public ::testing::Environment {
    void TearDown() override { PrintTable(); }
};
const bool kTablePrinted = [] {
    ::testing::AddGlobalTestEnvironment(new PrintTableAtEnd);
    return true;
}();

// ---- Files and images ----------------------------------------------------

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bits of a HEX byte the part keeps.
uint8_t KeptBits(const std::vector<Kept>& kept, uint32_t address) {
    for (const Kept& k : kept)
        if (address >= k.first && address <= k.last) return k.mask[(address - k.first) % k.mask.size()];
    return 0xFF;
}

// The first few bytes of `expected` that `actual` holds otherwise, in the
// bits the part keeps. A serial flash's image leaves its erased bytes out.
std::string Differences(const Image& expected, const Image& actual, const std::vector<Kept>& kept = {},
                        bool erasedLeftOut = false) {
    std::ostringstream out;
    int shown = 0;
    size_t total = 0;
    for (const auto& [address, byte] : expected) {
        const auto it = actual.find(address);
        const uint8_t mask = KeptBits(kept, address);
        if (it != actual.end() && (it->second & mask) == (byte & mask)) continue;
        if (it == actual.end() && erasedLeftOut && byte == 0xFF) continue;
        ++total;
        if (++shown > 4) continue;
        char text[80];
        if (it == actual.end()) {
            std::snprintf(text, sizeof text, "0x%X: want %02X, have nothing; ", address, byte);
        } else {
            std::snprintf(text, sizeof text, "0x%X: want %02X, have %02X; ", address, byte, it->second);
        }
        out << text;
    }
    if (total > 4) out << total << " bytes in all";
    return out.str();
}

// Where two byte strings part, as text; empty when equal.
std::string Mismatch(const Bytes& expected, const Bytes& actual) {
    const size_t n = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < n; ++i) {
        if (expected[i] == actual[i]) continue;
        char text[96];
        std::snprintf(text, sizeof text, "byte %zu of %zu: want %02X, have %02X", i, expected.size(), expected[i],
                      actual[i]);
        return text;
    }
    if (expected.size() != actual.size())
        return std::to_string(actual.size()) + " bytes where " + std::to_string(expected.size()) + " were wanted";
    return "";
}

// A 24-bit word at its device address in the toolchains' layout.
uint32_t WordAt(const Image& image, uint32_t deviceAddress) {
    uint32_t word = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        const auto it = image.find(deviceAddress * 2 + k);
        word |= uint32_t{it == image.end() ? uint8_t{0xFF} : it->second} << (8 * k);
    }
    return word;
}

// The HEX bytes a part holds with serial number `value` (least significant
// byte first), as the family's form places it; the file gives the RETLW
// destination register of a 24-bit word and the encoder's other bits.
Image SerialBytes(const SerialPlace& s, const Image& file, uint64_t value) {
    Image bytes;
    auto byteOf = [&](int i) { return static_cast<uint8_t>(value >> (8 * i)); };
    for (int i = 0; i < s.bytes; ++i) {
        const uint32_t k = static_cast<uint32_t>(i);
        switch (s.form) {
            case Form::Retlw12:
                bytes[2 * (s.address + k)] = byteOf(i);
                bytes[2 * (s.address + k) + 1] = 0x08;
                break;
            case Form::Retlw14:
                bytes[2 * (s.address + k)] = byteOf(i);
                bytes[2 * (s.address + k) + 1] = 0x34;
                break;
            case Form::Pic18Retlw:
                bytes[s.address + 2 * k] = byteOf(i);
                bytes[s.address + 2 * k + 1] = 0x0C;
                break;
            case Form::Pic24Retlw: {
                const uint32_t at = s.address + 2 * k;
                const uint32_t word = 0x050000u | uint32_t{byteOf(i)} << 4 | (WordAt(file, at) & 0x0F);
                for (uint32_t b = 0; b < 3; ++b) bytes[at * 2 + b] = static_cast<uint8_t>(word >> (8 * b));
                break;
            }
            case Form::Raw: bytes[s.address + k] = byteOf(i); break;
            case Form::Encoder: break;
        }
    }
    if (s.form == Form::Encoder) {
        // HCS301 (DS21143): the serial number's 28 bits in words 6 and 7,
        // the top nibble of word 7 kept from the file.
        const auto fileByte = [&](uint32_t at) {
            const auto it = file.find(at);
            return it == file.end() ? uint8_t{0xFF} : it->second;
        };
        bytes[12] = byteOf(0);
        bytes[13] = byteOf(1);
        bytes[14] = byteOf(2);
        bytes[15] = static_cast<uint8_t>((fileByte(15) & 0xF0) | (byteOf(3) & 0x0F));
    }
    return bytes;
}

// The serial number's bytes: an encoder counts its 16-bit words.
int ValueBytes(const SerialPlace& s) { return s.form == Form::Encoder ? 2 * s.bytes : s.bytes; }

std::string SerialText(uint64_t value, int bytes) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", 2 * bytes, static_cast<unsigned long long>(value));
    return text;
}

// ---- The run -------------------------------------------------------------

int32_t KIV_CALL AcceptEveryBox(const char*, const char*, uint32_t) { return 1; }

class FamilyTable : public kivtest::FolderTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        const Row& row = GetParam();
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = row.device;
        // The programmer runs standalone from what its flash holds.
        options.standalone.runsStoredEnvironment = true;
        emu_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_EQ(emu_->Device().name, std::string(row.device)) << "the emulator lacks the part";
        // A serial flash's runs send some 16000 frames (twice the entries with their
        // answers): the log keeps them all.
        emu_->SetLogLimit(200000);
        wire_ = std::make_unique<kivtest::InProcessLine>(*emu_);
        useWire_ = std::make_unique<kiv::ScopedLinkTransport>(*wire_);
        useClock_ = std::make_unique<kiv::ScopedClock>(clock_);
        result_.family = row.family;
        result_.device = row.device;
    }
    void TearDown() override {
        KivEndApplication();
        KivInstallCBMessageBox(nullptr);
        useClock_.reset();
        useWire_.reset();
        wire_.reset();
        emu_.reset();
        Table().push_back(result_);
        FolderTest::TearDown();
    }

    // Records a check's outcome in the row (a check listed as not meaningful
    // for the row is recorded as such, not judged).
    void Check(Column column, bool ok, const std::string& detail) {
        Cell& cell = result_.cells[column];
        if (cell.state == Cell::kFailed) return;  // the first failure of a cell stands
        if (const Listed* n = Find(kNotMeaningful, std::size(kNotMeaningful), result_.device, column)) {
            cell.state = Cell::kNotMeaningful;
            cell.detail = n->reason;
            return;
        }
        if (const Listed* n =
                Find(kNotModelledByTheEmulator, std::size(kNotModelledByTheEmulator), result_.device, column)) {
            if (cell.state == Cell::kNotModelled && !ok) return;
            cell.state = ok ? Cell::kFailed : Cell::kNotModelled;
            cell.detail = ok ? std::string("passes although listed as not modelled: take it off the list")
                             : std::string(n->reason) + " (" + detail + ")";
            EXPECT_FALSE(ok) << result_.device << ", " << kColumnNames[column] << ": " << cell.detail;
            return;
        }
        if (ok) {
            if (cell.state == Cell::kNotRun) cell.state = Cell::kOk;
            return;
        }
        cell.state = Cell::kFailed;
        cell.detail = detail;
        ADD_FAILURE() << result_.device << ", " << kColumnNames[column] << ": " << detail;
    }
    // The library's text is read (and so taken) only for a result that is not the one expected.
    void CheckResult(Column column, int result, int expected, const char* what) {
        if (result == expected) {
            Check(column, true, "");
            return;
        }
        Check(column, false, std::string(what) + " gave " + std::to_string(result) + " (" + KivGetLastMessage() + ")");
    }

    // The part, the library started on it with its file loaded.
    void Start() {
        const Row& row = GetParam();
        hex_ = dir_ / "family.hex";
        const fs::path source = fs::path(KIV_TEST_DATA) / row.source;
        if (source.extension() == ".asm") {
            const std::string command =
                "gpasm -q -o '" + hex_.string() + "' '" + source.string() + "' > gpasm.log 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(dir_ / "gpasm.log");
        } else {
            fs::copy_file(source, hex_);
        }
        std::string error;
        ASSERT_TRUE(kivemu::ParseIntelHex(ReadText(hex_), &file_, &error)) << error;

        if (row.serial.form == Form::Encoder) StoreManufacturerKey();
        const std::string extra = row.extraConfig;
        std::ofstream(dir_ / "family.cfg") << "Device = " << row.number << "\nCom = " << kPort
                                           << "\nProgrammerType = 1\nProgrammerMode = 0\nBaudRate = 1"
                                           << "\nPreferences = 278\n"
                                           << extra << kivtest::VoltageLines(emu_->Device(), extra);
        KivInstallCBMessageBox(AcceptEveryBox);
        ASSERT_EQ(KivStartApplication((dir_ / "family.cfg").c_str()), 0) << KivGetLastMessage();
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
        ASSERT_EQ(KivLoadHexAndSerFile(hex_.c_str(), ""), 0) << KivGetLastMessage();
        KivEnableProgressWindow(0);
        KivSetSleepOnWaitingRS232(1);
    }

    // A programmer that holds a manufacturer's key, as one given it earlier
    // (command 11: the key and its "set" byte).
    void StoreManufacturerKey() {
        Bytes frame(12, 0);
        frame[0] = 0x0B;  // N: address byte, command, 8 key bytes, "set"
        frame[1] = 0x01;
        frame[2] = 0x0B;
        std::copy(std::begin(kManufacturerKey), std::end(kManufacturerKey), frame.begin() + 3);
        frame[11] = 1;
        unsigned sum = 0;
        for (size_t i = 1; i < frame.size(); ++i) {
            sum += frame[i];
            if (sum > 0xFF) sum = (sum & 0xFF) + 1;  // the carry goes round
        }
        frame.push_back(static_cast<uint8_t>(sum));
        const kivemu::WireReply reply = emu_->Serve(frame, 115200);
        ASSERT_EQ(reply.bytes, (Bytes{0x55, 0x11}));
    }

    // A part from the reel, and what it holds; the log starts afresh.
    Image FreshPart() {
        EXPECT_TRUE(emu_->SetDevice(GetParam().device));
        emu_->ClearLog();
        return emu_->DumpImage();
    }

    // The part holds every byte of the file (the encoder's key words come
    // from the programmer: words 4 on).
    std::string PartAgainstFile() const { return PartAgainst(FileWithoutKey()); }
    Image FileWithoutKey() const {
        Image expected = file_;
        if (GetParam().serial.form == Form::Encoder) expected.erase(expected.begin(), expected.lower_bound(8));
        return expected;
    }
    std::string PartAgainst(const Image& expected) const {
        return Differences(expected, emu_->DumpImage(), GetParam().kept, GetParam().familyBits == kSerialFlash);
    }

    // What a part holds that a fresh one did not.
    std::string Written(const Image& fresh) const {
        const Image now = emu_->DumpImage();
        Image changed;
        for (const auto& [address, byte] : now) {
            const auto it = fresh.find(address);
            if (it == fresh.end() || it->second != byte) changed[address] = byte;
        }
        std::ostringstream out;
        out << changed.size() << " bytes";
        int shown = 0;
        for (const auto& [address, byte] : changed) {
            if (++shown > 4) break;
            char text[32];
            std::snprintf(text, sizeof text, "%s0x%X = %02X", shown == 1 ? ", " : " ", address, byte);
            out << text;
        }
        return out.str();
    }

    // Byte 7 of every target-options frame since the log was cleared (the
    // self-test form aside).
    std::vector<uint8_t> TargetOptionsBits() const {
        std::vector<uint8_t> bits;
        for (const Bytes& f : kivtest::FramesToProgrammer(*emu_)) {
            if (f.size() > 8 && f[2] == kTargetOptions && f[5] != 0x5E) bits.push_back(f[7]);
        }
        return bits;
    }
    static std::string BitsText(const std::vector<uint8_t>& bits) {
        std::string text;
        char b[8];
        for (uint8_t v : bits) {
            std::snprintf(b, sizeof b, "%s%02X", text.empty() ? "" : " ", v);
            text += b;
        }
        return text.empty() ? "no frame" : text;
    }
    // A run on the part: every frame with the part's own family bits.
    void CheckOwnBits(Column column, bool frameRequired) {
        const std::vector<uint8_t> bits = TargetOptionsBits();
        bool ok = !frameRequired || !bits.empty();
        for (uint8_t b : bits) ok = ok && (b & kFamilyBits) == GetParam().familyBits;
        char want[48];
        std::snprintf(want, sizeof want, "want family bits %02X, byte 7 was ", GetParam().familyBits);
        Check(column, ok, want + BitsText(bits));
    }
    // A transfer: every frame marks the device as the serial flash, flag B set.
    void CheckTransferBits(Column column) {
        const std::vector<uint8_t> bits = TargetOptionsBits();
        const uint8_t want = static_cast<uint8_t>(GetParam().familyBits | kSerialFlash | kFlagB);
        bool ok = !bits.empty();
        for (uint8_t b : bits) ok = ok && b == want;
        char text[48];
        std::snprintf(text, sizeof text, "want byte 7 = %02X, was ", want);
        Check(column, ok, text + BitsText(bits));
    }

    Bytes Flash(uint32_t count) const { return emu_->ProgrammerFlash(kEnvironment * kSlotBytes, count); }

    void ProgramJob() {
        FreshPart();
        CheckResult(kProgramPart, KivDoAction(kProgram, kAllMemories, 0, 0, 0, 0, nullptr), 0, "programming");
        const std::string wrong = PartAgainstFile();
        Check(kProgramPart, wrong.empty(), "the part after programming: " + wrong);
        CheckResult(kProgramPart, KivDoAction(kVerify, kAllMemories, 0, 0, 0, 0, nullptr), 0, "verifying");
        CheckOwnBits(kProgramBits, true);
    }

    void EnvironmentJob() {
        env_ = dir_ / "family.env";
        CheckResult(kEnvSaved, KivSaveEnvironment(env_.c_str()), 0, "KivSaveEnvironment");
        envFile_ = ReadBytes(env_);
        Check(kEnvSaved, envFile_.size() > 557,
              "the environment file has " + std::to_string(envFile_.size()) + " bytes");

        const Image fresh = FreshPart();
        CheckResult(kEnvTransferred, KivTransferEnvironmentToKiv(env_.c_str()), 0, "KivTransferEnvironmentToKiv");
        // The environment its header sizes, byte for byte the file.
        const std::string stored = Mismatch(envFile_, emu_->StoredEnvironment(kEnvironment));
        Check(kEnvStored, stored.empty(),
              "the programmer's environment " + std::to_string(kEnvironment) + ": " + stored);
        Check(kEnvTargetBlank, emu_->DumpImage() == fresh, "the transfer wrote into the part: " + Written(fresh));
        CheckTransferBits(kEnvBits);

        // The programmer runs standalone from what it stored.
        ASSERT_EQ(KivSetProgMode(1), 0) << KivGetLastMessage();
        FreshPart();
        CheckResult(kStandaloneRun, KivDoAction(kStandaloneProgram, kAllMemories, 0, 0, 0, 0, nullptr), 0,
                    "the standalone run");
        const std::string wrong = PartAgainstFile();
        Check(kStandalonePart, wrong.empty(), "the part after the standalone run: " + wrong);
        CheckOwnBits(kStandaloneBits, false);
        ASSERT_EQ(KivSetProgMode(0), 0) << KivGetLastMessage();
    }

    void SecureJob() {
        // The cipher's key: the first ten bytes of text B.
        SecureEnvParams p{};
        std::strcpy(p.TextA, "LINE-1");
        std::strcpy(p.TextB, "pass-phrase");
        p.V1 = 0xABCD1234;
        p.V2 = 0x01020304;
        p.OptionMask = 8 | 32;  // the environment included
        CheckResult(kSecureTransfer, KivSecSendSecIdToPrg(&p), 0, "KivSecSendSecIdToPrg");
        const fs::path sec = dir_ / "family.sec";
        if (envFile_.size() > kSecureImageBytes) {
            // A secure file carries 10240 bytes of environment: a larger one
            // is refused whole, before anything is written.
            CheckResult(kSecureTransfer, KivSecCreateSecEnv(&p, env_.c_str(), sec.c_str()), 40, "KivSecCreateSecEnv");
            const std::string why = KivGetLastMessage();
            Check(kSecureTransfer, why.rfind("Image size error", 0) == 0 && !fs::exists(sec),
                  "a refusal without the image size or with a file: " + why);
            // The header alone: the programmer asks for no image.
            p.OptionMask = 8;
            CheckResult(kSecureTransfer, KivSecCreateSecEnv(&p, "", sec.c_str()), 0, "KivSecCreateSecEnv (header)");
        } else {
            CheckResult(kSecureTransfer, KivSecCreateSecEnv(&p, env_.c_str(), sec.c_str()), 0, "KivSecCreateSecEnv");
        }
        const Bytes secFile = ReadBytes(sec);
        const Image fresh = FreshPart();
        CheckResult(kSecureTransfer, KivSecTransferSecEnv(sec.c_str()), 0, "KivSecTransferSecEnv");
        const std::vector<int> commands = kivtest::CommandsToProgrammer(*emu_);
        const bool imageSent = std::find(commands.begin(), commands.end(), kWriteWords) != commands.end();
        if (p.OptionMask & 32) {
            // The programmer keeps the enciphered image as it came and
            // deciphers the saved file (padded with zeros).
            const Bytes image(secFile.begin() + std::min<size_t>(128, secFile.size()), secFile.end());
            const std::string stored = Mismatch(image, Flash(static_cast<uint32_t>(image.size())));
            Bytes plain = envFile_;
            plain.resize(kSecureImageBytes, 0);
            Bytes deciphered;
            emu_->WithSecureStore([&](kivemu::SecureStore& s) { deciphered = s.Environment(); });
            const std::string kept = Mismatch(plain, deciphered);
            Check(kSecureStored, imageSent && stored.empty() && kept.empty(),
                  std::string(imageSent ? "" : "no image sent; ") + "flash: " + stored + "; deciphered: " + kept);
            CheckTransferBits(kSecureBits);
        } else {
            Check(kSecureStored, !imageSent, "an image was sent although the programmer asked for none");
            CheckOwnBits(kSecureBits, false);
        }
        Check(kSecureTargetBlank, emu_->DumpImage() == fresh,
              "the secure transfer wrote into the part: " + Written(fresh));
    }

    // Two parts programmed with the numbers the file gives: each at its
    // place in the family's form, the rest of the part as the file has it.
    void ProgramTwoParts(Column placed, Column bits, const uint64_t (&values)[2]) {
        const Row& row = GetParam();
        for (int part = 0; part < 2; ++part) {
            FreshPart();
            CheckResult(placed, KivDoAction(kProgram, kAllMemories, 0, 0, 0, 0, nullptr), 0,
                        part == 0 ? "programming the first part" : "programming the second part");
            Image expected = FileWithoutKey();
            for (const auto& [address, byte] : SerialBytes(row.serial, file_, values[part])) expected[address] = byte;
            const std::string wrong = PartAgainst(expected);
            const std::string number = SerialText(values[part], ValueBytes(row.serial));
            Check(placed, wrong.empty(), "part " + std::to_string(part + 1) + " with " + number + ": " + wrong);
            CheckOwnBits(bits, true);
        }
    }

    void WriteSerFile(int scheme, uint64_t first, const std::string& userFile) {
        const SerialPlace& s = GetParam().serial;
        std::ofstream out(dir_ / "family.ser");
        char address[16];
        std::snprintf(address, sizeof address, "%04X", s.address);
        out << "SerializationScheme = " << scheme << "\nStartAddress = " << address << "\nNumberOfWords = " << s.bytes
            << "\nCurrentValue = " << SerialText(first, ValueBytes(s)) << "\nIncrementValue = 101\n"
            << (userFile.empty() ? "" : "UserFile = " + userFile + "\n")
            << "AccessMethod = " << (s.form == Form::Raw ? 1 : 0) << "\n";
    }

    std::string CurrentValueInSerFile() const {
        const std::string text = ReadText(dir_ / "family.ser");
        const size_t at = text.find("CurrentValue = ");
        if (at == std::string::npos) return "";
        return text.substr(at + 15, text.find(' ', at + 15) - at - 15);
    }

    void SerFileJob() {
        const SerialPlace& place = GetParam().serial;
        if (place.form == Form::Retlw12 || place.form == Form::Retlw14 || place.form == Form::Pic18Retlw) {
            // The gpasm sources hold RETLW 0 words at the place: the form
            // expected is the one gpasm assembles.
            ASSERT_EQ(Differences(SerialBytes(place, file_, 0), file_), "") << "the file's RETLW table";
        }
        const int bytes = ValueBytes(place);
        const uint64_t first = bytes >= 4 ? 0x0ABC12FE : bytes == 3 ? 0x12A1FE : 0x12FE;
        WriteSerFile(2, first, "");
        CheckResult(kSerPlaced, KivLoadSerFile((dir_ / "family.ser").c_str()), 0, "KivLoadSerFile");
        const uint64_t values[2] = {first, first + 0x101};
        ProgramTwoParts(kSerPlaced, kSerBits, values);
        Check(kSerPlaced, CurrentValueInSerFile() == SerialText(first + 0x202, bytes),
              "the file's next number is " + CurrentValueInSerFile());
        KivDisableSqtp();
    }

    void UserFileJob() {
        const int bytes = ValueBytes(GetParam().serial);
        const uint64_t numbers[3] = {0xA1B2C3D4u, 0x0000BEEFu, 0x13572468u};
        // An encoder's numbers are its 28 bits: a wider one is refused, not cut.
        const uint64_t mask = GetParam().serial.form == Form::Encoder ? 0x0FFFFFFFu
                              : bytes >= 8                            ? ~0ull
                                                                      : (1ull << (8 * bytes)) - 1;
        std::ostringstream lines;
        for (uint64_t n : numbers) lines << SerialText(n & mask, bytes) << "\n";
        const fs::path num = dir_ / "family.num";
        std::ofstream(num) << lines.str();
        WriteSerFile(3, 0, num.string());
        CheckResult(kNumPlaced, KivLoadSerFile((dir_ / "family.ser").c_str()), 0, "KivLoadSerFile");
        const uint64_t values[2] = {numbers[0] & mask, numbers[1] & mask};
        ProgramTwoParts(kNumPlaced, kNumBits, values);
        // The numbers given out are marked used, in place.
        std::string used = lines.str();
        used[0] = ';';
        used[used.find('\n') + 1] = ';';
        Check(kNumPlaced, ReadText(num) == used, "the user file reads\n" + ReadText(num));
        KivDisableSqtp();
    }

    std::unique_ptr<kivemu::Emulator> emu_;
    std::unique_ptr<kivtest::InProcessLine> wire_;
    kivtest::LineClock clock_;
    std::unique_ptr<kiv::ScopedLinkTransport> useWire_;
    std::unique_ptr<kiv::ScopedClock> useClock_;
    fs::path hex_, env_;
    Image file_;
    Bytes envFile_;
    TableRow result_;
};

TEST_P(FamilyTable, EnvironmentSecureEnvironmentAndSerialNumbersWithTheFamilysBits) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ProgramJob();
    EnvironmentJob();
    SecureJob();
    SerFileJob();
    UserFileJob();
}

INSTANTIATE_TEST_SUITE_P(OneDeviceOfEveryFamily, FamilyTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.device;
                             const auto notAlnum = [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); };
                             name.erase(std::remove_if(name.begin(), name.end(), notAlnum), name.end());
                             return name;
                         });

}  // namespace
