// Every test of a program that links the library's sources starts from the
// library as it is loaded, whatever the tests before it left behind, so the
// tests pass in any order.
#include <gtest/gtest.h>

#include "api/library_context.h"

namespace {

class LibraryReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { kiv::ResetLibrary(); }
};

// Appended before main runs; gtest owns and deletes the listener.
const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LibraryReset);
    return true;
}();

}  // namespace
