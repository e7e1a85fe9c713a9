// emudev DEVICES_DIR OUTPUT: writes the emulator's table of word-addressed
// targets (emulator/device_models.cpp) from the public device facts.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "model_generator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: emudev DEVICES_DIR OUTPUT\n");
        return 2;
    }
    std::string text;
    try {
        text = emudev::GenerateDeviceModels(argv[1]);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "emudev: %s\n", e.what());
        return 1;
    }
    if (text.find("{\"") == std::string::npos) {
        std::fprintf(stderr, "emudev: no devices read from %s\n", argv[1]);
        return 1;
    }
    // Written beside the target and renamed, so a failed run leaves the old table.
    const std::string temp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "emudev: cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "emudev: cannot rename to %s\n", argv[2]);
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
