/*
 * Lists the machine's serial ports as COM-numbered entries for the settings page, and supplies the
 * small text helpers of its fields. EnumerateSerialPorts first takes each KIV_COMn variable from
 * the roots' environment whose device exists. It then adds each /dev/ttySk as COM(k+1) unless a
 * variable already claims that number, and sorts the result by number. Describe builds each
 * entry's text from sysfs under the same roots, so tests can point dev, sys and the environment at
 * a fixture tree.
 */
#include "port_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

// The process environment, which Machine() walks whole so every KIV_ variable is found without
// knowing its name beforehand.
extern char** environ;

namespace kivplugin {
namespace {

namespace fs = std::filesystem;

// Device name stems the /dev scan recognises; a name must be one of these followed only by digits.
constexpr const char* kSerialPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};

// Gives the first line of a sysfs attribute with trailing whitespace removed. A missing,
// unreadable or empty file gives an empty string, which callers treat as no value.
std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// Resolves links such as a by-id alias to the real tty. On any error the path comes back
// unchanged, so Describe then looks up sysfs under the alias's own name.
fs::path Canonical(const fs::path& path) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(path, ec);
    return ec ? path : c;
}

// A built-in UART slot that the kernel found no chip behind reports type 0;
// it is not a port of this machine.
bool EmptyUartSlot(const fs::path& classDir) {
    // A tty without a type file is kept as a port.
    std::error_code ec;
    if (!fs::exists(classDir / "type", ec)) return false;
    return ReadLine(classDir / "type") == "0";
}

// What sysfs tells of a tty: its driver and, for a USB adapter, the maker,
// product, vendor:product ids and serial number.
std::string Describe(const fs::path& sysRoot, const std::string& ttyName, const std::string& path) {
    const fs::path classDir = sysRoot / "class" / "tty" / ttyName;
    std::error_code ec;
    // The path always comes first, the USB ids and serial are inserted right after it, and the
    // driver ends up last. Example: Maker Adapter (/dev/ttyUSB0, USB 1234:5678, serial X1,
    // somedriver). Without sysfs data the text is just Serial port (path).
    std::vector<std::string> details{path};
    std::string head = "Serial port";
    if (!ttyName.empty() && fs::exists(classDir / "device", ec)) {
        const fs::path driverLink = classDir / "device" / "driver";
        if (fs::is_symlink(driverLink, ec)) {
            const fs::path driver = fs::read_symlink(driverLink, ec).filename();
            if (!ec && !driver.empty()) details.push_back(driver.string());
        }
        // The USB device sits a level or two above the tty's interface.
        fs::path dir = Canonical(classDir / "device");
        // Examines the resolved device directory and up to three parents, stopping at the first
        // one with idVendor. A missing idVendor moves on to the parent through the loop's
        // increment, and the filesystem root is never examined.
        for (int level = 0; level < 4 && !dir.empty() && dir != dir.root_path(); ++level, dir = dir.parent_path()) {
            if (!fs::exists(dir / "idVendor", ec)) continue;
            const std::string maker = ReadLine(dir / "manufacturer");
            const std::string product = ReadLine(dir / "product");
            if (!maker.empty() || !product.empty())
                head = maker.empty() ? product : product.empty() ? maker : maker + " " + product;
            details.insert(details.begin() + 1,
                           "USB " + ReadLine(dir / "idVendor") + ":" + ReadLine(dir / "idProduct"));
            if (const std::string serial = ReadLine(dir / "serial"); !serial.empty())
                details.insert(details.begin() + 2, "serial " + serial);
            break;
        }
    }
    std::string text = head + " (";
    for (size_t i = 0; i < details.size(); ++i) text += (i ? ", " : "") + details[i];
    return text + ")";
}

}  // namespace

PortScanRoots PortScanRoots::Machine() {
    PortScanRoots roots;
    // Only entries that start with KIV_ and contain '=' are kept. The value is everything after
    // the first '=', so it may itself contain '='.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && entry.compare(0, 4, "KIV_") == 0)
            roots.environment.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return roots;
}

bool IsDigitString(const std::string& text, bool allowColon) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [allowColon](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (allowColon && c == ':');
    });
}

std::optional<int32_t> ComPortNumber(const std::string& name) {
    if (name.size() <= 3) return std::nullopt;
    for (size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return std::nullopt;
    const std::string digits = name.substr(3);
    // Allows at most nine digits, so stol stays within int32_t. COM999999999 is the largest name
    // accepted, and COM0 gives 0.
    if (!IsDigitString(digits, false) || digits.size() > 9) return std::nullopt;
    return static_cast<int32_t>(std::stol(digits));
}

std::string FormatHex4(uint32_t value) {
    char text[16];
    // Precision 4 pads with zeros but never truncates: 0x1F gives 001F and 0x12345 gives 12345.
    // The buffer holds the eight digits of any uint32_t.
    std::snprintf(text, sizeof text, "%.4X", value);
    return text;
}

std::optional<uint32_t> ParseHexNumber(const std::string& text) {
    size_t i = 0;
    // Only 0x or 0X as the first two characters is skipped. So "0x" alone yields 0, and "1A2G"
    // yields 0x1A2 (418), stopping at G.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int c = std::toupper(static_cast<unsigned char>(text[i]));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<uint64_t>(digit);
        // Checked after every digit in 64 bits, so "100000000", whose ninth digit passes FFFFFFFF,
        // gives nothing instead of wrapping.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

bool EnumerateSerialPorts(const PortScanRoots& roots, std::vector<PortEntry>* out) {
    if (out == nullptr) return false;
    // Cleared first so no entries of an earlier scan remain. The function still returns true when
    // /dev cannot be read.
    out->clear();
    const fs::path sysRoot = roots.sys;
    std::error_code ec;

    // The resolver opens COMn at KIV_COMn when that is set and not empty,
    // else at ttyS(n-1).
    std::map<int32_t, std::string> named;
    // The map holds one path per COM number, with the last variable for a number winning, and
    // yields them in ascending order. KIV_com3 and KIV_COM3 both land on 3, while COM0 and empty
    // values are dropped.
    for (const auto& [name, value] : roots.environment) {
        if (name.compare(0, 4, "KIV_") != 0 || value.empty()) continue;
        if (const auto n = ComPortNumber(name.substr(4)); n && *n > 0) named[*n] = value;
    }

    std::vector<PortEntry> found;
    for (const auto& [n, path] : named) {
        // A variable naming a missing path is skipped. Its number stays in named, though, so the
        // ttySk device for that number is skipped below as well and the number is not listed at
        // all.
        if (!fs::exists(path, ec)) continue;
        // The resolved name picks the sysfs entry, while the text shows the path as the variable
        // gave it.
        const fs::path target = Canonical(path);
        found.push_back({n, Describe(sysRoot, target.filename().string(), path)});
    }

    // The error_code form yields no entries rather than throwing when the directory cannot be
    // opened.
    for (const fs::directory_entry& entry : fs::directory_iterator(roots.dev, ec)) {
        const std::string name = entry.path().filename().string();
        const char* prefix = nullptr;
        for (const char* p : kSerialPrefixes) {
            const std::string_view pv(p);
            if (name.size() > pv.size() && name.compare(0, pv.size(), pv) == 0 &&
                IsDigitString(name.substr(pv.size()), false))
                prefix = p;
        }
        // USB and ACM adapters have no COM number of their own: only a
        // KIV_COMn variable reaches them, and those are listed above.
        if (prefix == nullptr || std::string_view(prefix) != "ttyS") continue;
        if (EmptyUartSlot(sysRoot / "class" / "tty" / name)) continue;
        const std::string digits = name.substr(4);
        if (digits.size() > 9) continue;
        // ttySk opens as COM(k+1), so ttyS0 is listed as COM1.
        const int32_t n = static_cast<int32_t>(std::stol(digits)) + 1;
        if (named.count(n) != 0) continue;  // COMn is opened elsewhere
        found.push_back({n, Describe(sysRoot, name, entry.path().string())});
    }
    // Named and ttyS entries interleave by number: KIV_COM5 and ttyS0 come out as COM1, then COM5.
    std::stable_sort(found.begin(), found.end(),
                     [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    *out = std::move(found);
    return true;
}

bool EnumerateSerialPorts(std::vector<PortEntry>* out) {
    return EnumerateSerialPorts(PortScanRoots::Machine(), out);
}

}  // namespace kivplugin
