#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

// CTest runs every test case as its own process, many at once: a scratch
// name must differ between processes, so it carries the pid and the test.
inline std::filesystem::path scratch_path(const char *prefix)
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    return std::filesystem::temp_directory_path() / name;
}
