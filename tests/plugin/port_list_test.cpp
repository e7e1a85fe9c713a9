// The plug-in's port list and field parsing. The scan runs on a fixture tree
// of device nodes and sysfs entries inside the test folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "port_list.h"
#include "test_folder.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using kivplugin::PortEntry;
using kivplugin::PortScanRoots;

// Creates the parent folders first, so a node or a sysfs attribute can be written at any depth;
// the text always ends in a newline, as sysfs attribute files do.
void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// Relative links, as sysfs has them, so the tree resolves wherever it lies.
void Link(const fs::path& link, const fs::path& target) {
    // Both the link's folder and its target are created, so no link in the tree dangles; the
    // stored path is relative to the link's own folder.
    fs::create_directories(link.parent_path());
    fs::create_directories(target);
    fs::create_symlink(fs::relative(target, link.parent_path()), link);
}

class PortList : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        dev_ = dir_ / "dev";
        sys_ = dir_ / "sys";
        // Besides the serial nodes, tty0, ttySX and console exist too, and no expected list below
        // ever shows them.
        for (const char* node : {"ttyS0", "ttyS1", "ttyS2", "ttyUSB0", "ttyACM0", "tty0", "ttySX", "console"})
            WriteText(dev_ / node, "");
        // Each driver link ends in the driver's folder name, and that name is what closes each
        // expected description: serial, serial8250, ftdi_sio, cdc_acm.
        const fs::path drivers = sys_ / "bus";
        const fs::path tty = sys_ / "class" / "tty";
        // ttyS0: a PnP UART; ttyS1: a platform UART; ttyS2: a slot with no chip.
        const fs::path pnp = sys_ / "devices" / "pnp0" / "00:01";
        Link(pnp / "driver", drivers / "pnp" / "drivers" / "serial");
        Link(tty / "ttyS0" / "device", pnp);
        // ttyS0 gets type 4, ttyS1 no type file at all, and ttyS2 type 0 on the same platform
        // device as ttyS1; only ttyS0 and ttyS1 are expected in the list, ttyS2 being the slot
        // with no chip.
        WriteText(tty / "ttyS0" / "type", "4");
        const fs::path platform = sys_ / "devices" / "platform" / "serial8250";
        Link(platform / "driver", drivers / "platform" / "drivers" / "serial8250");
        Link(tty / "ttyS1" / "device", platform);
        WriteText(tty / "ttyS2" / "type", "0");
        Link(tty / "ttyS2" / "device", platform);
        // A USB serial adapter: the tty under the interface under the device.
        const fs::path ftdi = sys_ / "devices" / "pci0000:00" / "usb1" / "1-1";
        // The identity attributes sit on the USB device 1-1, two levels above the tty node; the
        // expected text joins manufacturer and product, then shows "USB 0403:6001, serial A1B2C3".
        WriteText(ftdi / "idVendor", "0403");
        WriteText(ftdi / "idProduct", "6001");
        WriteText(ftdi / "manufacturer", "FTDI");
        WriteText(ftdi / "product", "FT232R USB UART");
        WriteText(ftdi / "serial", "A1B2C3");
        const fs::path ftdiTty = ftdi / "1-1:1.0" / "ttyUSB0";
        Link(ftdiTty / "driver", drivers / "usb-serial" / "drivers" / "ftdi_sio");
        Link(tty / "ttyUSB0" / "device", ftdiTty);
        // A CDC modem with a product name only.
        const fs::path acm = sys_ / "devices" / "pci0000:00" / "usb1" / "1-2";
        // No manufacturer or serial file here, so the expected description starts with the product
        // name and has no serial part.
        WriteText(acm / "idVendor", "04d8");
        WriteText(acm / "idProduct", "000a");
        WriteText(acm / "product", "CDC RS-232 Emulation Demo");
        // The driver link is on the interface itself, whereas for ttyUSB0 it is on the tty folder
        // under the interface.
        Link(acm / "1-2:1.0" / "driver", drivers / "usb" / "drivers" / "cdc_acm");
        Link(tty / "ttyACM0" / "device", acm / "1-2:1.0");
    }

    // The list starts with a stale entry numbered 99, so each case also checks that the scan
    // replaces the list rather than appending to it; the environment is passed in, not read from
    // the process.
    std::vector<PortEntry> Scan(std::vector<std::pair<std::string, std::string>> environment) const {
        PortScanRoots roots{dev_.string(), sys_.string(), std::move(environment)};
        std::vector<PortEntry> ports{{99, "stale"}};
        EXPECT_TRUE(kivplugin::EnumerateSerialPorts(roots, &ports));
        return ports;
    }

    std::string Node(const char* name) const { return (dev_ / name).string(); }

    fs::path dev_, sys_;
};

struct Expected {
    int32_t number;
    std::string description;
};

TEST_F(PortList, ListsEachPortUnderTheComNumberTheResolverOpensItBy) {
    const std::string s0 = "Serial port (" + Node("ttyS0") + ", serial)";
    const std::string s1 = "Serial port (" + Node("ttyS1") + ", serial8250)";
    const std::string usb = "FTDI FT232R USB UART (" + Node("ttyUSB0") + ", USB 0403:6001, serial A1B2C3, ftdi_sio)";
    const std::string acm = "CDC RS-232 Emulation Demo (" + Node("ttyACM0") + ", USB 04d8:000a, cdc_acm)";
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<Expected> ports;
    } cases[] = {
        {"built-in UARTs only; the empty slot, USB and ACM nodes have no number", {}, {{1, s0}, {2, s1}}},
        {"a variable names the USB adapter", {{"KIV_COM5", Node("ttyUSB0")}}, {{1, s0}, {2, s1}, {5, usb}}},
        {"a variable takes COM1 away from ttyS0", {{"KIV_COM1", Node("ttyACM0")}}, {{1, acm}, {2, s1}}},
        {"an empty variable leaves the default", {{"KIV_COM1", ""}}, {{1, s0}, {2, s1}}},
        {"a second number for ttyS0 lists both", {{"KIV_COM3", Node("ttyS0")}}, {{1, s0}, {2, s1}, {3, s0}}},
        {"a missing device is not present", {{"KIV_COM7", Node("ttyUSB9")}}, {{1, s0}, {2, s1}}},
        {"two-digit numbers sort by value",
         {{"KIV_COM10", Node("ttyACM0")}, {"KIV_COM4", Node("ttyUSB0")}},
         {{1, s0}, {2, s1}, {4, usb}, {10, acm}}},
        {"names that are not COM + digits are ignored",
         {{"KIV_COM", Node("ttyUSB0")}, {"KIV_COMA", Node("ttyUSB0")}, {"KIV_COM0", Node("ttyUSB0")},
          {"KIV_LPT1", Node("ttyUSB0")}, {"COM6", Node("ttyUSB0")}},
         {{1, s0}, {2, s1}}},
    };
    // Entries are compared in order, so each expected list also fixes the order, ascending by
    // number: 10 after 4, not after 1 as text would sort.
    for (const auto& c : cases) {
        const std::vector<PortEntry> ports = Scan(c.environment);
        ASSERT_EQ(ports.size(), c.ports.size()) << c.what;
        for (size_t i = 0; i < ports.size(); ++i) {
            EXPECT_EQ(ports[i].number, c.ports[i].number) << c.what << " #" << i;
            EXPECT_EQ(ports[i].description, c.ports[i].description) << c.what << " #" << i;
        }
    }
}

// Roots that do not exist are not an error: the call succeeds and the stale entry is cleared; only
// a null output list makes it fail.
TEST_F(PortList, MissingRootsGiveAnEmptyListAndNoListIsRefused) {
    PortScanRoots roots{(dir_ / "nodev").string(), (dir_ / "nosys").string(), {}};
    std::vector<PortEntry> ports{{1, "stale"}};
    EXPECT_TRUE(kivplugin::EnumerateSerialPorts(roots, &ports));
    EXPECT_TRUE(ports.empty());
    EXPECT_FALSE(kivplugin::EnumerateSerialPorts(roots, nullptr));
}

// The machine's own scan, with a pseudo-terminal published the way the
// tests of the port layer do it.
TEST(PortListMachine, APseudoTerminalNamedByAVariableIsListedUnderItsNumber) {
    // grantpt and unlockpt must both succeed before the slave path that ptsname returns can be
    // opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    // Any existing KIV_COM3 value is kept, and it is put back before the first assertion on the
    // result, so a failing assertion cannot leave the variable changed.
    const char* before = getenv("KIV_COM3");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("KIV_COM3", slave.c_str(), 1);
    std::vector<PortEntry> ports;
    const bool ok = kivplugin::EnumerateSerialPorts(&ports);
    if (saved)
        setenv("KIV_COM3", saved->c_str(), 1);
    else
        unsetenv("KIV_COM3");
    close(master);
    ASSERT_TRUE(ok);
    const auto it = std::find_if(ports.begin(), ports.end(), [](const PortEntry& p) { return p.number == 3; });
    ASSERT_NE(it, ports.end());
    // A node without sysfs entries is described by its path alone, with no bus, identity or driver
    // part.
    EXPECT_EQ(it->description, "Serial port (" + slave + ")");
}

TEST(PortNames, ComNumberIsComInAnyCaseFollowedByDigitsOnly) {
    const struct {
        const char* name;
        std::optional<int32_t> number;
    } cases[] = {{"COM1", 1},        {"COM10", 10},       {"com3", 3},         {"CoM7", 7},
                 {"COM", std::nullopt}, {"COMA", std::nullopt}, {"LPT1", std::nullopt}, {"COM1x", std::nullopt},
                 {"COM 1", std::nullopt}, {"COM12345678901", std::nullopt}, {"", std::nullopt}};
    // Digits must follow directly and fill the rest of the name; "COM12345678901" is refused
    // because its value does not fit in 32 bits.
    for (const auto& c : cases) EXPECT_EQ(kivplugin::ComPortNumber(c.name), c.number) << c.name;
}

TEST(FieldParsing, DigitStringsAllowAColonOnlyWhenAsked) {
    const struct {
        const char* text;
        bool withColon, withoutColon;
    } cases[] = {{"12:30", true, false}, {"123", true, true}, {"", false, false},
                 {"12a", false, false},  {":", true, false},  {"-1", false, false}};
    // The colon flag widens what is accepted, never narrows it: every text accepted without a
    // colon is accepted with one, and the empty text is refused either way.
    for (const auto& c : cases) {
        EXPECT_EQ(kivplugin::IsDigitString(c.text, true), c.withColon) << c.text;
        EXPECT_EQ(kivplugin::IsDigitString(c.text, false), c.withoutColon) << c.text;
    }
}

// An optional 0x or 0X prefix is skipped and parsing stops at the first non-hex character, so
// "0x1fz" gives 0x1F, 31; no digits at all gives 0, not a refusal.
TEST(FieldParsing, HexNumbersStopAtTheFirstOtherCharacterAndRefuseOverflow) {
    const struct {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {{"0x1fz", 31u},          {"", 0u},           {"xyz", 0u},
                 {"0x", 0u},              {"abc", 0xABCu},    {"0XFFFFFFFF", 0xFFFFFFFFu},
                 {"00000000001", 1u},     {"1FFFF 12", 0x1FFFFu}, {"100000000", std::nullopt},
                 {"0xFFFFFFFFF", std::nullopt}};
    // Leading zeros do not count toward overflow ("00000000001" is 1), but nine significant
    // digits, as in "100000000", exceed 32 bits and give no value.
    for (const auto& c : cases) EXPECT_EQ(kivplugin::ParseHexNumber(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace kivtest
