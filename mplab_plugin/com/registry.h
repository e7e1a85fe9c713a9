// The registry the COM server writes its classes into and the host reads
// ProgIDs from: a text file (path in KIV_REGISTRY, else kiv/registry in the
// XDG data folder), loaded whole and written whole through a temporary file.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "com_base.h"

namespace kivcom {

// The registry file in use.
std::string RegistryPath();

// Keys are paths with '\' between names, under the classes root; a value
// name "" is the key's default value.
class Registry {
public:
    // An unreadable or missing file is an empty registry.
    static Registry Load(const std::string& path = RegistryPath());
    // False with `error` set when the file could not be written; the old file
    // stays then.
    bool Save(std::string* error = nullptr) const;

    void CreateKey(const std::string& key);
    void SetValue(const std::string& key, const std::string& name, const std::string& value);
    // Removes the key and every key below it; false when there was none.
    bool DeleteTree(const std::string& key);
    bool KeyExists(const std::string& key) const;
    bool GetValue(const std::string& key, const std::string& name, std::string* value) const;
    std::vector<std::string> Keys() const;
    // The file's text as Save writes it.
    std::string Text() const;

private:
    std::string path_;
    std::map<std::string, std::map<std::string, std::string>> keys_;
};

// The CLSID registered for a ProgID ("KIVMFC.KIV2Programmer" or its ".1"
// form), read from the registry file.
HRESULT CLSIDFromProgID(const std::string& progId, CLSID* out);

}  // namespace kivcom
