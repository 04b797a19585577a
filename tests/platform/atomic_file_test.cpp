#include <filesystem>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "platform/base/AtomicFile.h"

TEST(AtomicFile, ReplacesTheFileAndLeavesNoTemporaryBehind)
{
    TempFolder folder;
    const std::string path = folder / "config.vyc";
    WriteTextFile(path, "old contents that are longer than the new ones");
    ASSERT_EQ(platform::WriteFileAtomically(path, "new"), "");
    EXPECT_EQ(ReadTextFile(path), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST(AtomicFile, FailureLeavesTheOldFileAndSaysWhy)
{
    TempFolder folder;
    const std::string error = platform::WriteFileAtomically(folder / "missing/config.vyc", "new");
    EXPECT_NE(error.find("missing/config.vyc"), std::string::npos) << error;

    // A folder standing where the file should go cannot be replaced; it stays as it was.
    std::filesystem::create_directory(folder / "taken");
    WriteTextFile(folder / "taken/inside", "kept");
    EXPECT_NE(platform::WriteFileAtomically(folder / "taken", "new"), "");
    EXPECT_EQ(ReadTextFile(folder / "taken/inside"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}
