// The static core has no load-time entry of its own: attach it once, as
// loading libKivDll.so would.
#include <gtest/gtest.h>

#include "api/library_entry.h"

namespace {

class AttachEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kiv::OnLibraryAttach(); }
    void TearDown() override { kiv::OnLibraryDetach(); }
};

[[maybe_unused]] const auto* const kAttach = ::testing::AddGlobalTestEnvironment(new AttachEnvironment);

}  // namespace
