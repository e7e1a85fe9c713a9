// A small JSON reader for the device fact files: enough for objects, arrays,
// strings, numbers, booleans and null.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace devdb {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // string value, or the number as written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json& operator[](const std::string& key) const;
    bool Has(const std::string& key) const;
    std::string Str(const std::string& key) const;   // "" when absent
    long long Int(const std::string& key) const;     // numbers and "0x.." strings
    double Num(const std::string& key) const;
};

// Throws std::runtime_error on malformed input.
Json ParseJson(const std::string& text);

}  // namespace devdb
