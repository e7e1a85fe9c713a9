// A folder of its own for each test, with helpers to write configuration
// files into it and start the library on them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kiv_api.h"
#include "test_folder.h"

namespace kivtest {

namespace fs = std::filesystem;

class ExportFolderTest : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        KivGetLastMessage();  // start with no pending text
    }
    std::string WriteText(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }
    // Starts the library on a configuration naming this device.
    void StartWith(uint32_t device, const std::string& extra = "") {
        const std::string path =
            WriteText("start.cfg", "Device = " + std::to_string(device) + "\n" + extra);
        ASSERT_EQ(KivStartApplication(path.c_str()), 0) << KivGetLastMessage();
    }
};

// The live settings as a host sees them through the configuration blob.
inline KivSettings LiveSettingsCopy() {
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    KivGetConfig(&blob, &size);
    KivSettings s{};
    if (blob != nullptr && size == sizeof s) std::memcpy(&s, blob, sizeof s);
    return s;
}

inline std::string CurrentDeviceName() {
    KivInfoStrings info{};
    KivGetInfoStrings(&info);
    return info.DeviceName != nullptr ? info.DeviceName : "(none)";
}

}  // namespace kivtest
