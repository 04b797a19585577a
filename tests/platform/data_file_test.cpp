/*
 * Checks ReadDataFile against each kind of thing that can sit at a path: nothing, an empty file,
 * files exactly at and one byte past the size bound, links that resolve or dangle, a named pipe, a
 * character device reached through a link, and a folder. Each case is built in a fresh TempFolder,
 * so no case sees another's leftovers, and the status, the bytes and the error text are then
 * compared with what the case expects.
 */
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "platform/base/DataFile.h"

using platform::DataFileStatus;

// Only a regular file within the bound is read; nothing else is waited on or read at all.
TEST(DataFile, OnlyARegularFileWithinTheBoundIsRead)
{
    // With a bound of 100, a 100-byte file is Read whole while a 101-byte file is TooLarge with no
    // bytes, so the bound itself is allowed.
    constexpr size_t kBound = 100;
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        DataFileStatus status;
        std::string bytes;
    } cases[] = {
        {"nothing", [](const std::string&) {}, DataFileStatus::Missing, ""},
        {"empty file", [](const std::string& path) { WriteTextFile(path, ""); }, DataFileStatus::Read, ""},
        {"file at the bound", [](const std::string& path) { WriteTextFile(path, std::string(kBound, 'x')); },
            DataFileStatus::Read, std::string(kBound, 'x')},
        {"file past the bound",
            [](const std::string& path) { WriteTextFile(path, std::string(kBound + 1, 'x')); },
            DataFileStatus::TooLarge, ""},
        {"link to a file",
            [](const std::string& path) {
                WriteTextFile(path + ".real", "linked");
                // The link points at an absolute path beside it, so the "data" entry is a link and
                // only its target is a regular file.
                std::filesystem::create_symlink(path + ".real", path);
            },
            DataFileStatus::Read, "linked"},
        {"link to nothing",
            [](const std::string& path) { std::filesystem::create_symlink(path + ".gone", path); },
            DataFileStatus::Missing, ""},
        {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
            DataFileStatus::NotRegular, ""},
        {"link to /dev/zero",
            [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
            DataFileStatus::NotRegular, ""},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
            DataFileStatus::NotRegular, ""},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string path = folder / "data";
        c.make(path);
        // The same bound is passed for every case, so only the kind of entry decides between
        // Missing, NotRegular and TooLarge.
        const platform::DataFile file = platform::ReadDataFile(path, kBound);
        EXPECT_EQ(file.status, c.status) << c.what;
        EXPECT_EQ(file.bytes, c.bytes) << c.what;
        // Read and Missing need no explanation and carry an empty error; every other status must
        // carry one that names the path.
        const bool explained = c.status == DataFileStatus::Read || c.status == DataFileStatus::Missing;
        EXPECT_EQ(file.error.empty(), explained) << c.what << ": " << file.error;
        if (!explained) {
            EXPECT_NE(file.error.find(path), std::string::npos) << c.what << ": " << file.error;
        }
    }
}
