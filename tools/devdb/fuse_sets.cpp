/*
 * Builds fuse-set bodies in the database language from gputils configuration words. Each directive
 * name maps to a row of kiv's fuse-name table, either directly or through kFuseSynonyms. Each
 * option becomes a setting word the lexer reads as plain, followed by a bit pattern over the
 * directive's combined mask. Directives are grouped by word index and emitted in index order. A
 * body with no usable word gets the placeholder " {1L }".
 */
#include "fuse_sets.h"

#include <cstdio>
#include <map>

#include "device/database_lexer.h"
#include "device/database_tables.h"
#include "format.h"

namespace devdb {
namespace {

// Synonyms are tried only after the exact name has no row; keys are upper case because the lookup
// upper-cases the directive.
const std::map<std::string, std::string> kFuseSynonyms = {
    {"FOSC", "OSC"}, {"WDTE", "WDT"}, {"WDTEN", "WDT"}, {"PWRTE", "PWRT"}, {"PWRTEN", "PWRT"},
    {"MCLRE", "MCLR"}, {"BODEN", "BOD"}, {"BOR", "BOD"}, {"DEBUG", "BKBUG"}, {"OSCS", "OSCEN"},
    {"CCPMX", "CCP1MX"}, {"STVR", "STVREN"}, {"MSSP7B_EN", "MSSP7"}, {"ECCPMX", "ECCPMUX"},
    {"CCP2MUX", "CCP2MX"}, {"PRICLKEN", "PCLKEN"}, {"CLKOEN", "CLKOUTEN"}, {"NPWRTEN", "PWRT"},
    {"BODENV", "BORV"}, {"BOR4V", "BORV"}, {"PBAD", "PBADEN"}, {"NZCD", "ZCDDIS"}, {"LPBOREN", "LPBOR"},
    {"NLPBOR", "LPBOR"}, {"WRTEN", "WRT"}, {"MPEEN", "MPE"},
    // gputils spells the table-read protection bits EBRT on some parts.
    {"EBRT0", "EBTR0"}, {"EBRT1", "EBTR1"}, {"EBRT2", "EBTR2"}, {"EBRT3", "EBTR3"}, {"EBRT4", "EBTR4"},
    {"EBRT5", "EBTR5"}, {"EBRT6", "EBTR6"}, {"EBRT7", "EBTR7"}, {"EBRTB", "EBTRB"}};

int FuseRowFor(const std::string& directive) {
    // The table is searched with a trailing colon, so "FOSC" fails and then retries as "OSC:".
    int row = kiv::FindFuseNameRow((directive + ":").c_str());
    if (row >= 0) return row;
    auto it = kFuseSynonyms.find(Upper(directive));
    if (it != kFuseSynonyms.end()) return kiv::FindFuseNameRow((it->second + ":").c_str());
    return -1;
}

// A setting name the lexer reads back as a plain word.
std::string SettingWord(std::string name) {
    // Names are cut to 31 characters. The loop appends '_' until the lexer classifies the word as
    // plain, so a setting spelled like another token kind gains underscores.
    for (char& c : name) if (c == '"' || c == ' ' || c == '\t') c = '_';
    if (name.size() > 31) name.resize(31);
    for (;;) {
        kiv::DatabaseToken t{};
        std::snprintf(t.text, sizeof t.text, "%s", name.c_str());
        kiv::ClassifyDatabaseWord(t);
        if (t.kind == kiv::TokenKind::PlainWord) return "\"" + name + "\"";
        name += "_";
    }
}

std::string Pattern(uint32_t value, uint32_t mask, int bits) {
    std::string p;
    for (int b = bits - 1; b >= 0; --b) {
        // Patterns run from the most significant bit, with 'x' for bits outside the mask and '_'
        // after every fourth bit: value 0x5 with mask 0xF over 8 bits gives "xxxx_0101".
        p += (mask >> b & 1) ? ((value >> b & 1) ? '1' : '0') : 'x';
        if (b % 4 == 0 && b) p += '_';
    }
    return p;
}

// Each index is one half of a word: 0 gives "{1L", 1 gives "{1H", 2 gives "{2L".
std::string WordOpener(int index) { return Fmt("{%d%c", index / 2 + 1, index % 2 ? 'H' : 'L'); }

}  // namespace

std::string GputilsFuseBody(const GpProcessor& p, uint32_t first, uint32_t step, int numWords, int bytes,
                            int* skipped) {
    std::string body = Fmt(" NumWords %d BytesInWord %d", numWords, bytes);
    std::map<int, std::string> blocks;
    for (const auto& w : p.words) {
        // With first 0x300000 and step 1, address 0x300003 gives index 3, which opens with "{2H".
        int index = int((w.address - first) / step);
        if (index < 0 || index >= numWords) continue;
        std::string& b = blocks[index];
        for (const auto& d : w.directives) {
            int row = FuseRowFor(d.name);
            // Directives with no table row, no options, or options that together set no bit are
            // counted in *skipped and left out.
            if (row < 0 || d.options.empty()) { ++*skipped; continue; }
            uint32_t mask = 0;
            // The mask is the OR of all option values, so options 0x00 and 0x04 give mask 0x04 and
            // every pattern shows only bit 2.
            for (const auto& o : d.options) mask |= o.value;
            if (!mask) { ++*skipped; continue; }
            b += std::string(" ") + kiv::kFuseNames[row].shortName;
            size_t n = 0;
            for (const auto& o : d.options) {
                // At most 32 options of one directive are written.
                if (++n > 32) break;
                b += " " + SettingWord(o.name) + " " + Pattern(o.value, mask, bytes == 1 ? 8 : 16);
            }
        }
    }
    for (const auto& [index, b] : blocks) body += " " + WordOpener(index) + b + " }";
    if (blocks.empty()) body += " {1L }";
    return body;
}

std::string ProtectionFuseBody(int numWords, int word, uint32_t codeMask, uint32_t dataMask) {
    std::string body = Fmt(" NumWords %d BytesInWord 2", numWords);
    std::string fuses;
    auto add = [&](const char* name, uint32_t mask) {
        if (mask == 0) return;
        // The protection bits are active low: "ON" clears every masked bit and "OFF" sets them
        // all.
        fuses += Fmt(" %s \"ON\" %s \"OFF\" %s", name, Pattern(0, mask, 16).c_str(), Pattern(mask, mask, 16).c_str());
    };
    add("CP:", codeMask);
    add("CPD:", dataMask);
    // The placeholder is used when both masks are 0 or the 1-based word lies outside 1..numWords.
    if (fuses.empty() || word < 1 || word > numWords) return body + " {1L }";
    return body + " " + WordOpener(word - 1) + fuses + " }";
}

}  // namespace devdb
