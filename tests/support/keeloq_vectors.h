// The KeeLoq vectors kept beside the encoder tests (tests/data/keeloq), made
// by keeloq_vectors.py with a cipher of its own: cipher rows, and the device
// keys of normal and secure learning by manufacturer's key, serial number and
// seed (32, 48 and 60 bits long). Every number in the file is hexadecimal, most significant digit first.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kivtest {

struct KeeLoqVectors {
    struct CipherRow {
        uint64_t key;
        uint32_t plain;
        uint32_t cipher;
    };
    std::vector<CipherRow> cipher;
    std::map<std::pair<uint64_t, uint32_t>, uint64_t> normal;            // (manufacturer's key, S/N) -> key
    std::map<std::tuple<uint64_t, uint32_t, uint32_t>, uint64_t> secure;  // (manufacturer's key, S/N, seed) -> key
    std::map<std::tuple<uint64_t, uint32_t, uint64_t>, uint64_t> secure48;  // (manufacturer's key, S/N, 48-bit seed)
    std::map<std::pair<uint64_t, uint64_t>, uint64_t> secure60;            // (manufacturer's key, 60-bit seed) -> key
    std::string error;  // what could not be read, with its line; empty when all was read

    std::optional<uint64_t> Normal(uint64_t manufacturerKey, uint32_t serial) const {
        const auto it = normal.find({manufacturerKey, serial & 0x0FFFFFFF});
        return it == normal.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    }
    std::optional<uint64_t> Secure(uint64_t manufacturerKey, uint32_t serial, uint32_t seed) const {
        const auto it = secure.find({manufacturerKey, serial & 0x0FFFFFFF, seed});
        return it == secure.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    }
    std::optional<uint64_t> Secure48(uint64_t manufacturerKey, uint32_t serial, uint64_t seed) const {
        const auto it = secure48.find({manufacturerKey, serial & 0x0FFFFFFF, seed});
        return it == secure48.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    }
    std::optional<uint64_t> Secure60(uint64_t manufacturerKey, uint64_t seed) const {
        const auto it = secure60.find({manufacturerKey, seed});
        return it == secure60.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    }
};

inline std::string KeeLoqVectorsPath() { return std::string(KIV_TEST_DATA) + "/keeloq/keeloq_vectors.txt"; }

inline KeeLoqVectors ReadKeeLoqVectors(const std::string& path = KeeLoqVectorsPath()) {
    KeeLoqVectors v;
    std::ifstream in(path);
    if (!in) {
        v.error = "cannot read " + path;
        return v;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        std::vector<uint64_t> n;
        fields >> kind;
        for (std::string word; fields >> word;) {
            size_t used = 0;
            try {
                n.push_back(std::stoull(word, &used, 16));
            } catch (...) {
                used = 0;
            }
            if (used != word.size()) {
                v.error = path + " line " + std::to_string(number) + ": not a hexadecimal number: " + word;
                return v;
            }
        }
        if (kind == "cipher" && n.size() == 3) {
            v.cipher.push_back({n[0], static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2])});
        } else if (kind == "normal" && n.size() == 3) {
            v.normal[{n[0], static_cast<uint32_t>(n[1])}] = n[2];
        } else if (kind == "secure" && n.size() == 4) {
            v.secure[{n[0], static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2])}] = n[3];
        } else if (kind == "secure48" && n.size() == 4) {
            v.secure48[{n[0], static_cast<uint32_t>(n[1]), n[2]}] = n[3];
        } else if (kind == "secure60" && n.size() == 3) {
            v.secure60[{n[0], n[1]}] = n[2];
        } else {
            v.error = path + " line " + std::to_string(number) + ": not a vector: " + line;
            return v;
        }
    }
    if (v.cipher.empty() || v.normal.empty() || v.secure.empty() || v.secure48.empty() || v.secure60.empty())
        v.error = path + ": a kind of row is missing";
    return v;
}

// A 64-bit key as an encoder holds it: four 16-bit words, bits 0..15 first.
inline std::vector<uint16_t> KeyWords(uint64_t key) {
    std::vector<uint16_t> words;
    for (int k = 0; k < 4; ++k) words.push_back(static_cast<uint16_t>(key >> (16 * k)));
    return words;
}

}  // namespace kivtest
