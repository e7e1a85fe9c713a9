#include "environment_store.h"

namespace kivemu {
namespace {

constexpr uint32_t kHeaderBytes = 557;
constexpr uint16_t kVersion = 0x0101;
constexpr uint32_t kDeviceBlock = 253;

uint32_t Le(const std::vector<uint8_t>& b, size_t at, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

}  // namespace

std::vector<uint8_t> EnvironmentStore::Environment(int slot) const {
    if (slot < 0 || slot >= kEnvironmentSlots) return {};
    const uint32_t base = static_cast<uint32_t>(slot) * kEnvironmentSlotBytes;
    const std::vector<uint8_t> head = flash_.Bytes(base, kHeaderBytes);
    const uint32_t size = Le(head, 6, 4);
    // An environment larger than a slot (a 512 KB PIC32's) runs on into the
    // next ones; only one past the flash's end cannot be held.
    if (size < kHeaderBytes || size > kProgrammerFlashBytes - base) return head;
    return flash_.Bytes(base, size);
}

EnvironmentCheck EnvironmentStore::Check(int slot) const {
    EnvironmentCheck c;
    const std::vector<uint8_t> env = Environment(slot);
    if (env.size() < kHeaderBytes || Le(env, 0, 2) == 0xFFFF) {
        c.result = 33;  // erased: nothing stored there
        return c;
    }
    c.size = Le(env, 6, 4);
    c.state = 2;
    if (Le(env, 0, 2) != kVersion || c.size != env.size()) {
        c.result = 33;
        return c;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < env.size(); ++i) {
        if (i < 2 || i >= 6) sum += env[i];
    }
    if (static_cast<uint16_t>(sum) != Le(env, 2, 2)) {
        c.result = 37;
        return c;
    }
    // The packed device description is of the database the firmware knows.
    if (env[kDeviceBlock] != 1 || env[kDeviceBlock + 1] != 1) {
        c.result = 35;
        return c;
    }
    c.state = 3;
    return c;
}

}  // namespace kivemu
