// A fresh folder of its own for each test, made the working directory while
// the test runs, because the library writes its results file there.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace kivtest {

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the test; parameterised names hold '/', which would
        // nest folders that the removal leaves behind.
        std::string name = "kiv_" + std::string(test.test_suite_name()) + "_" + std::to_string(getpid()) +
                           "_" + test.name();
        std::replace(name.begin(), name.end(), '/', '_');
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_, old_;
};

}  // namespace kivtest
