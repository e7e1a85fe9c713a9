// Every test of a program that links the library's sources starts from the
// library as it is loaded, whatever the tests before it left behind, so the
// tests pass in any order. Steps and frames the test drives outside a run
// work with the selected device and the settings in force.
#include <gtest/gtest.h>

#include "api/library_context.h"
#include "run_context_support.h"

namespace {

class LibraryReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        kiv::ResetLibrary();
        kiv_test::PointRunAtLiveState();
    }
};

// Appended before main runs; gtest owns and deletes the listener.
const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LibraryReset);
    return true;
}();

}  // namespace
