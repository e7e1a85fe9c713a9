#include "steps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <sys/stat.h>

#include "device/database_lexer.h"
#include "format.h"

namespace devdb {
namespace {

// Piece 20 as the system fixes it: the serial-flash devices. Its trailer is
// computed like every other piece's.
const char* const kPiece20Body =
    " Fu45_DUMMY { CP: OFF xxxx_xxxx_xxx1_xxxx ON xxxx_xxxx_xxx0_xxxx } [INT_AT45DB081] BaseDevice 0 "
    "FirmMin 0x0A02 KivSubReq 0 FirmKiv2Min 0x0A02 FuseSet Fu45_DUMMY bIntAt45 1 VddDef 5.0 VddMin 5.0 "
    "VddMax 5.0 VppDef 13.0 VddToVpp 4 PmSize 1048576 PmStAddr 0 PmInitW 0xffff IdSize 0 DmSize 0 "
    "CmSize 0 FuAbsAddr 0 CsAdd 0 BufferSize 256 [INT_AT45DB081_32K] BaseDevice INT_AT45DB081 PmSize "
    "0x8000 [INT_AT45DB081_4M] BaseDevice INT_AT45DB081 PmSize 0x400000  ";

// Checksum trailer: the sum the project's lexer takes from the text.
uint16_t TrailerSum(const std::string& body) {
    std::string text = body + "::0";
    kiv::DatabaseLexer lexer;
    kiv::StartDatabaseLexer(lexer, text.c_str());
    kiv::DatabaseToken token{};
    for (;;) {
        kiv::NextDatabaseToken(lexer, token);
        if (token.kind == kiv::TokenKind::ChecksumMark || token.kind == kiv::TokenKind::EndOfText) break;
    }
    return lexer.sum;
}

// Written beside the target and renamed into place: a failed run leaves the
// previous file whole.
void WriteOutput(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

std::string CString(const std::string& s) {
    std::string o = "\"";
    for (char c : s) { if (c == '"' || c == '\\') o += '\\'; o += c; }
    return o + "\"";
}

// The finished piece read back by the lexer: its trailer must state the sum
// the lexer takes, and the text must survive the raw string it is written
// in. (The tests parse every generated piece.)
void CheckTrailer(const std::string& piece, uint16_t sum, int index) {
    kiv::DatabaseLexer lexer;
    kiv::StartDatabaseLexer(lexer, piece.c_str());
    kiv::DatabaseToken token{};
    do kiv::NextDatabaseToken(lexer, token);
    while (token.kind != kiv::TokenKind::ChecksumMark && token.kind != kiv::TokenKind::EndOfText);
    kiv::DatabaseToken stated{};
    kiv::NextDatabaseToken(lexer, stated);
    kiv::NextDatabaseToken(lexer, token);
    if (lexer.sum != sum || stated.kind != kiv::TokenKind::Decimal ||
        std::strtoul(stated.text, nullptr, 10) != sum ||
        token.kind != kiv::TokenKind::EndOfText)
        throw std::runtime_error(Fmt("piece %d: its trailer does not read back as %u", index, unsigned(sum)));
    if (piece.find(")kivdb\"") != std::string::npos)
        throw std::runtime_error(Fmt("piece %d holds the end of its raw string", index));
}

}  // namespace

const char* const kHeadings[kHeadingCount] = {
    "PIC12C MCU (OTP)", "PIC16C MCU (OTP)", "PIC10F MCU (Flash)", "PIC12F MCU (Flash)",
    "PIC16F MCU (Flash)", "PIC18F MCU", "PIC18F(J) MCU", "PIC18F(K) MCU", "PIC24E MCU",
    "PIC24FxxKAxxx MCU", "PIC24F(V)xxKL/KMxxx MCU", "PIC24FJ MCU", "PIC24H MCU", "dSPIC30 DSC",
    "dSPIC30 SMPS", "dSPIC33E DSC", "dSPIC33 DSC", "PIC32 MCU", "rfPIC MCU (OTP)",
    "HCSxxx (Keeloq)", "24xxx (I2C)", "PIC17C7xxx MCU (OTP)", "MCP250XX (OTP)"};

std::string SectionText(const Device& d, bool older) {
    std::string s = " [" + d.section + "]";
    for (const auto& [k, v] : d.rec.keys) {
        if (older && (k == "DevId32CsVal" || k == "DevId32CsMask")) continue;
        s += " " + k + " " + v;
    }
    return s;
}

std::vector<std::string> RenderPieces(const Database& db, const DeviceBuilder& g, bool older) {
    std::map<std::string, const FuseSetText*> setByName;
    for (const auto& [body, s] : g.fuseSets) setByName[s.name] = &s;
    std::vector<std::string> pieces(kPieces);
    for (int p = 0; p < kPieces; ++p) {
        std::string body;
        if (p == kAt45Piece) {
            body = kPiece20Body;
        } else {
            std::vector<Device*> in;
            for (auto* d : db.byNumber) if (d->piece == p) in.push_back(d);
            std::vector<std::string> sets;
            for (auto* d : in) {
                std::string s = d->rec.Get("FuseSet");
                if (!s.empty() && std::find(sets.begin(), sets.end(), s) == sets.end()) sets.push_back(s);
            }
            for (const auto& s : sets) body += " " + s + setByName.at(s)->body;
            for (auto* d : in) body += SectionText(*d, older);
            body += " ";
        }
        uint16_t sum = TrailerSum(body);
        pieces[size_t(p)] = body + "::" + D(sum) + " ";
        CheckTrailer(pieces[size_t(p)], sum, p);
    }
    return pieces;
}

void WriteDatabase(const Database& db, const DeviceBuilder& g, const std::vector<std::string>& pieces,
                   const std::string& outDir, bool older) {
    std::string sub = outDir;
    mkdir(sub.c_str(), 0755);
    const char* ns = older ? "kiv::builtin_older" : "kiv::builtin";
    for (int p = 0; p < kPieces; ++p) {
        std::string t = "// Generated by tools/devdb from the public device facts. Do not edit.\n"
                        "#include \"builtin_texts.h\"\n\n"
                        "namespace " + std::string(ns) + " {\n\n";
        t += Fmt("extern const char kPiece%02d[] =\n    R\"kivdb(", p) + pieces[size_t(p)] + ")kivdb\";\n\n}  // namespace " + ns + "\n";
        WriteOutput(sub + Fmt("/text_%02d.cpp", p), t);
    }
    {
        std::string t = "// Generated by tools/devdb. Do not edit.\n#pragma once\n#include <cstdint>\n\nnamespace " + std::string(ns) + " {\n\n";
        t += "extern const char* const* const kPieces;\nextern const uint32_t kPieceCount;\n";
        for (int p = 0; p < kPieces; ++p) t += Fmt("extern const char kPiece%02d[];\n", p);
        t += "\n}  // namespace " + std::string(ns) + "\n";
        WriteOutput(sub + "/builtin_texts.h", t);
    }
    // Device table and menu.
    std::vector<Device*> table = db.byNumber;
    for (auto* d : db.all) if (d->piece == kAt45Piece) table.push_back(d);
    std::sort(table.begin(), table.end(), [](Device* a, Device* b) { return a->number < b->number; });
    std::string t = "// Generated by tools/devdb from the public device facts. Do not edit.\n"
                    "#include \"device/builtin/builtin.h\"\n"
                    "#include \"builtin_texts.h\"\n"
                    "#include \"device/database_parser.h\"\n"
                    "#include \"device/device_menu.h\"\n\n"
                    "namespace " + std::string(ns) + " {\nnamespace {\n\n";
    t += "const char* const kPieceArray[] = {\n";
    for (int p = 0; p < kPieces; ++p) t += Fmt("    kPiece%02d,\n", p);
    t += "};\n\n}  // namespace\n\nconst char* const* const kPieces = kPieceArray;\n\nnamespace {\n\nconst kiv::DeviceTableEntry kDeviceTable[] = {\n";
    for (auto* d : table) t += Fmt("    {%u, ", d->number) + CString(d->section) + Fmt(", %d},\n", d->piece);
    t += "    {0, nullptr, 0},\n};\n\nconst kiv::DeviceMenuEntry kMenu[] = {\n";
    size_t menuCount = 0;
    for (int h = 0; h < 23; ++h) {
        bool any = false;
        for (auto& d : db.menu) if (d.heading == h && !(older && d.newest)) any = true;
        if (!any) continue;
        t += std::string("    {0, ") + CString(kHeadings[h]) + ", kiv::kMenuHeading},\n";
        ++menuCount;
        for (auto& d : db.menu) {
            if (d.heading != h || (older && d.newest)) continue;
            t += Fmt("    {%u, ", d.number) + CString(d.menuName) + ", kiv::kMenuDevice},\n";
            ++menuCount;
        }
    }
    t += "};\n\n}  // namespace\n\n";
    t += Fmt("extern const uint32_t kPieceCount = %d;\n\n", kPieces);
    t += "void Register() {\n"
         "    kiv::SetBuiltinDatabase(kPieceArray, sizeof kPieceArray / sizeof kPieceArray[0], kDeviceTable);\n"
         "    kiv::SetDeviceMenu(kMenu, sizeof kMenu / sizeof kMenu[0]);\n"
         "}\n\n}  // namespace " + std::string(ns) + "\n";
    if (!older)
        t += "\nnamespace kiv {\n"
             "void RegisterBuiltinDatabase() { builtin::Register(); }\n"
             "const char* GetBuiltinPiece(uint32_t index) {\n"
             "    return index < builtin::kPieceCount ? builtin::kPieces[index] : nullptr;\n"
             "}\n"
             "}  // namespace kiv\n";
    WriteOutput(sub + "/builtin_tables.cpp", t);

    // The configuration bytes of a bulk-erased part where they are not the
    // record's blank value, by section name.
    {
        std::string b = "// Generated by tools/devdb from the public device facts. Do not edit.\n"
                        "#include <cstring>\n\n"
                        "#include \"device/blank_config.h\"\n\n"
                        "namespace kiv {\nnamespace {\n\n"
                        "struct BlankConfigEntry {\n    const char* section;\n    uint8_t bytes[kBlankConfigBytes];\n};\n\n"
                        "const BlankConfigEntry kBlankConfig[] = {\n";
        for (auto* d : table) {
            if (d->blankConfig.empty()) continue;
            b += "    {" + CString(d->section) + ", {";
            for (size_t i = 0; i < d->blankConfig.size(); ++i) b += Fmt(i ? ", 0x%02X" : "0x%02X", unsigned(d->blankConfig[i]));
            b += "}},\n";
        }
        b += "    {nullptr, {}},\n};\n\n}  // namespace\n\n"
             "const uint8_t* BuiltinBlankConfigBytes(const char* name) {\n"
             "    if (name == nullptr) return nullptr;\n"
             "    for (const BlankConfigEntry* e = kBlankConfig; e->section != nullptr; ++e)\n"
             "        if (std::strncmp(e->section, name, kDeviceStringSize) == 0) return e->bytes;\n"
             "    return nullptr;\n"
             "}\n\n}  // namespace kiv\n";
        WriteOutput(sub + "/blank_config.cpp", b);
    }

    // Provenance: one row per device, then the candidates left out.
    // The header names the templates' former home: it stays as committed
    // until the committed database is next regenerated on purpose.
    std::string pv = "# Built-in device database: where each device's facts come from.\n"
                     "# Generated by tools/devdb from ../shared/data/devices (see its README for the sources).\n"
                     "# Fields without a public source come from the family templates in tools/devdb/devdb_main.cpp.\n"
                     "# vddabs, vppabs: the part's VDD and MCLR/VPP ceilings (VddAbs, VppAbs). piklab: the part's\n"
                     "# <voltages> in its piklab description (vdd_prog, vdd_prog_write, vpp; 24xx: the supply of its clock ranges);\n"
                     "# pk2: the part list's programming supply (vdd_max); piklab-24xx: the lowest supply top piklab gives\n"
                     "# a 24xx part; piklab-family: the lowest MCLR/VPP top piklab gives the part list family's members;\n"
                     "# pk2-family: the family's programming level placed as the programming guides do (up to 9.5 V: 9 V,\n"
                     "# else 13.5 V); enhanced-midrange: 9 V, the enhanced midrange programming guides' top; vdd: no high\n"
                     "# voltage, MCLR at supply level; template: no facts, the default + 0.5 V. (NAME): the facts of the\n"
                     "# base part the variant is made from. sibling-SOURCE(NAME): no facts of the part's own, the lowest top\n"
                     "# the parts sharing its data sheet or programming document give, NAME the part it came from;\n"
                     "# low-voltage: an LF part without facts, 3.6 V, the top of every LF part's facts.\n"
                     "number\tsection\tmenu name\tpiece\tsources\tstatus\n";
    for (auto* d : table)
        pv += D(d->number) + "\t" + d->section + "\t" + d->menuName + "\t" + D(uint32_t(d->piece)) + "\t" +
              d->provenance + "\t" + d->status + "\n";
    pv += "\n# Left out\nname\treason\n";
    if (older) for (auto& d : db.menu) if (d.newest) pv += d.section + "\tnewest device: not in the older variant\n";
    for (const auto& l : g.leftOut) pv += l + "\n";
    WriteOutput(sub + "/provenance.tsv", pv);
    std::fprintf(stderr, "devdb: %zu table entries, %zu menu entries, %d pieces\n", table.size(), menuCount, kPieces);
}

}  // namespace devdb
