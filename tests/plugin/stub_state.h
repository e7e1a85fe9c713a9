// The state of the stand-in programming library that the plug-in tests bind
// in place of libKivGui.so: it records every call and answers as told.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kiv_api.h"

struct StubState {
    std::vector<std::string> calls;       // "Name arg arg ..."
    std::map<std::string, int> results;   // forced result by export name
    std::set<std::string> throwing;       // exports that throw
    std::vector<uint8_t> config = std::vector<uint8_t>(446, 0);
    std::vector<uint8_t> lastConfigGiven; // what KivSetConfig got, whole
    uint32_t progMode = 0;
    std::set<std::string> devices = {"PIC16F877A", "PIC18F452", "PIC16F57"};
    std::string lastMessage = "The stub says no";
    KivErrorLineCallback errorLine = nullptr;
    // Lines handed to the error-line callback while an action runs.
    std::vector<std::string> linesDuringAction;
    // The images the library holds, by transfer entry, and the word sizes the host gave.
    std::vector<uint8_t> images[5];
    uint32_t wordSizes[5] = {};
    // What a read (action 3) puts into the images, where not empty.
    std::vector<uint8_t> device[5];
    // KivFirmwareUpgrade overwrites the library's record (as an upgrade does).
    bool upgradeRewritesConfig = true;
    uint32_t pmStart = 0, pmEnd = 0x1FFF;
    // Serialization: on after a KivLoadSerFile that succeeds, off after
    // KivDisableSqtp; where the number lies (KivGetSqtpRegion). Not logged.
    bool serializationOn = false;
    std::string serFile;
    uint32_t sqtpStart = 0, sqtpLength = 0;
    // What a KivLoadSerFile that succeeds writes into the program-memory
    // image, from this byte on (the serial number).
    std::vector<uint8_t> serialBytes;
    std::set<std::string> refusedSerFiles;  // KivLoadSerFile gives 6 for these
    size_t serialOffset = 0;
    // Standalone results by channel (KivReadStaResOneCh); absent ones -1.
    std::map<int, int> channelResults;
    uint16_t memorySpace = 0x17;

    bool Called(const std::string& prefix) const {
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

extern "C" StubState* KivStubState();
