// The registry file: one line per key ("[key]") followed by its values
// ("name=value", "@" for the default value).
#include "registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kivcom {

// A non-empty KIV_REGISTRY wins. Otherwise the folder is XDG_DATA_HOME, then HOME plus
// "/.local/share", then ".". For example, with HOME set to /home/u and no XDG_DATA_HOME, the
// result is /home/u/.local/share/kiv/registry.
std::string RegistryPath() {
    if (const char* env = std::getenv("KIV_REGISTRY"); env != nullptr && *env != 0) return env;
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != 0) base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) base = std::string(home) + "/.local/share";
    else base = ".";
    return base + "/kiv/registry";
}

Registry Registry::Load(const std::string& path) {
    Registry r;
    r.path_ = path;
    std::ifstream in(path);
    std::string line, key;
    while (std::getline(in, line)) {
        // A trailing carriage return is stripped, so a file with CRLF line ends parses the same as
        // one with LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            key = line.substr(1, line.size() - 2);
            // The key is created even when no values follow, so a key line on its own still makes
            // KeyExists true.
            r.keys_[key];
        } else if (const size_t eq = line.find('='); eq != std::string::npos && !key.empty()) {
            std::string name = line.substr(0, eq);
            if (name == "@") name.clear();
            r.keys_[key][name] = line.substr(eq + 1);
        }
    }
    return r;
}

std::string Registry::Text() const {
    std::string text;
    for (const auto& [key, values] : keys_) {
        text += "[" + key + "]\n";
        // The empty name is written back as "@", so Load reads Text's output back into the same
        // map.
        for (const auto& [name, value] : values) text += (name.empty() ? "@" : name) + "=" + value + "\n";
    }
    return text;
}

bool Registry::Save(std::string* error) const {
    // The XDG default folder may not exist yet.
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    // A failure to create the folder is left to show up when the temporary file is opened.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    const std::string temp = path_ + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << Text();
        out.flush();
        // The stream is checked after the flush, so errors raised while flushing are also caught.
        if (!out) {
            if (error != nullptr) *error = "cannot write \"" + temp + "\": " + std::strerror(errno);
            std::remove(temp.c_str());
            return false;
        }
    }
    // Renaming the finished temporary file over the path swaps the whole file in one step, so a
    // reader sees either the old file or the new one.
    if (std::rename(temp.c_str(), path_.c_str()) != 0) {
        if (error != nullptr) *error = "cannot replace \"" + path_ + "\": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

void Registry::CreateKey(const std::string& key) {
    // Every key on the path exists, as the registry's own keys do.
    for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1)) keys_[key.substr(0, at)];
    keys_[key];
}

void Registry::SetValue(const std::string& key, const std::string& name, const std::string& value) {
    CreateKey(key);
    keys_[key][name] = value;
}

bool Registry::DeleteTree(const std::string& key) {
    bool found = false;
    for (auto it = keys_.begin(); it != keys_.end();) {
        // The prefix includes the backslash, so deleting "a" removes "a\b" but leaves "ab" alone.
        if (it->first == key || it->first.rfind(key + "\\", 0) == 0) {
            it = keys_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

bool Registry::KeyExists(const std::string& key) const { return keys_.count(key) != 0; }

bool Registry::GetValue(const std::string& key, const std::string& name, std::string* value) const {
    const auto k = keys_.find(key);
    if (k == keys_.end()) return false;
    const auto v = k->second.find(name);
    if (v == k->second.end()) return false;
    if (value != nullptr) *value = v->second;
    return true;
}

std::vector<std::string> Registry::Keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, values] : keys_) keys.push_back(key);
    return keys;
}

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* out) {
    if (out == nullptr) return E_POINTER;
    std::string text;
    // The file is read afresh on each call. A missing key, a missing default value or malformed
    // text all give REGDB_E_CLASSNOTREG.
    if (!Registry::Load().GetValue(progId + "\\CLSID", "", &text) || !GuidFromString(text, out))
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

}  // namespace kivcom
