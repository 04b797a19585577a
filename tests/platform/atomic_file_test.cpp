#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A file with contents and permission bits of its own.
void MakeFile(const std::string& path, unsigned mode)
{
    WriteTextFile(path, "old");
    ::chmod(path.c_str(), mode);
}

// Every entry under the folder, by its path relative to it, with what it is and where a link points.
std::set<std::string> Tree(const TempFolder& folder)
{
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder.Path())) {
        std::string line = entry.path().lexically_relative(folder.Path()).string() + " "
            + std::to_string(static_cast<int>(entry.symlink_status().type()));
        if (entry.is_symlink())
            line += " -> " + fs::read_symlink(entry.path()).string();
        entries.insert(line);
    }
    return entries;
}

} // namespace

// A regular file is replaced and keeps its permissions; a link is written through to the file it
// ends in, which keeps its own, and stays the link it was; a new file gets the mode asked for.
TEST(AtomicFile, ARegularFileOrALinkToOneIsReplacedKeepingItsMode)
{
    const struct {
        const char* what;
        std::function<void(const TempFolder&)> make;
        const char* written; // where the new contents land
        unsigned mode;
    } cases[] = {
        {"regular file", [](const TempFolder& t) { MakeFile(t / "db.vyx", 0640); }, "db.vyx", 0640},
        {"no file yet", [](const TempFolder&) {}, "db.vyx", 0644},
        {"relative link",
            [](const TempFolder& t) {
                fs::create_directory(t / "disk");
                MakeFile(t / "disk/db.vyx", 0600);
                fs::create_symlink("disk/db.vyx", t / "db.vyx");
            },
            "disk/db.vyx", 0600},
        {"chain of links",
            [](const TempFolder& t) {
                fs::create_directory(t / "disk");
                MakeFile(t / "disk/real.vyx", 0604);
                fs::create_symlink(t / "disk/real.vyx", t / "disk/middle");
                fs::create_symlink("disk/middle", t / "db.vyx");
            },
            "disk/real.vyx", 0604},
        {"link to no file yet",
            [](const TempFolder& t) {
                fs::create_directory(t / "disk");
                fs::create_symlink(t / "disk/db.vyx", t / "db.vyx");
            },
            "disk/db.vyx", 0644},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        c.make(folder);
        std::set<std::string> expected = Tree(folder);
        ASSERT_EQ(platform::WriteFileAtomically(folder / "db.vyx", "new"), "") << c.what;
        EXPECT_EQ(ReadTextFile(folder / c.written), "new") << c.what;
        EXPECT_EQ(ModeOf(folder / c.written), c.mode) << c.what;
        expected.insert(
            std::string(c.written) + " " + std::to_string(static_cast<int>(fs::file_type::regular)));
        EXPECT_EQ(Tree(folder), expected) << c.what; // links kept, no temporary left
    }
}

// Anything but a regular file, at the path or at the end of its links, is refused with the reason
// and left as it was: a named pipe, a device, a folder, a loop of links.
TEST(AtomicFile, WhatIsNoRegularFileIsRefusedAndLeftAsItWas)
{
    const struct {
        const char* what;
        std::function<bool(const TempFolder&)> make; // false when this system cannot make it
    } cases[] = {
        {"named pipe", [](const TempFolder& t) { return ::mkfifo((t / "out").c_str(), 0644) == 0; }},
        {"device",
            [](const TempFolder& t) {
                return ::geteuid() == 0 && ::mknod((t / "out").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
            }},
        {"link to a named pipe",
            [](const TempFolder& t) {
                fs::create_symlink("pipe", t / "out");
                return ::mkfifo((t / "pipe").c_str(), 0644) == 0;
            }},
        {"folder", [](const TempFolder& t) { return fs::create_directory(t / "out"); }},
        {"link to a folder",
            [](const TempFolder& t) {
                fs::create_symlink(t.Path(), t / "out");
                return true;
            }},
        {"loop of links",
            [](const TempFolder& t) {
                fs::create_symlink("out", t / "back");
                fs::create_symlink("back", t / "out");
                return true;
            }},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        if (!c.make(folder)) {
            std::printf("not tried: %s (cannot be made here)\n", c.what);
            continue;
        }
        const std::set<std::string> before = Tree(folder);
        const std::string error = platform::WriteFileAtomically(folder / "out", "new");
        EXPECT_NE(error.find(folder / "out"), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(Tree(folder), before) << c.what;
    }
}

// Only the temporary files the writer names for a file are swept, and only regular ones: the
// user's own files beside it stay, whatever their names.
TEST(AtomicFile, OnlyTheWritersOwnTemporariesOfAFileAreSwept)
{
    TempFolder folder;
    const std::string stale[] = {".user.reg.mixora-tmp-Ab12Z9", ".user.reg.mixora-tmp-000000"};
    const std::string kept[] = {"user.reg", "user.reg.backup", "user.reg.Ab12Z9",
        ".user.reg.mixora-tmp-Ab12Z", ".user.reg.mixora-tmp-Ab12Z9x", ".user.reg.mixora-tmp-Ab_2Z9",
        ".machine.reg.mixora-tmp-Ab12Z9", "user.reg.mixora-tmp-Ab12Z9"};
    for (const std::string& name : stale)
        WriteTextFile(folder / name, "left by a writer that died");
    for (const std::string& name : kept)
        WriteTextFile(folder / name, "kept");
    fs::create_directory(folder / ".user.reg.mixora-tmp-Folder");
    platform::RemoveStaleTemporaries(folder / "user.reg");
    std::set<std::string> expected(std::begin(kept), std::end(kept));
    expected.insert(".user.reg.mixora-tmp-Folder");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, expected);
}

// A new file never replaces anything: each copy takes the first free name of its own.
TEST(AtomicFile, ANewFileTakesTheFirstFreeName)
{
    TempFolder folder;
    const std::string base = folder / "db.vyx.unreadable";
    fs::create_directory(base);
    fs::create_symlink("db.vyx", folder / "db.vyx.unreadable.3");
    const std::string expected[] = {base + ".2", base + ".4", base + ".5"};
    for (const std::string& path : expected) {
        const platform::NewFile file = platform::WriteNewFileAtomically(base, path, 0600);
        EXPECT_EQ(file.error, "");
        EXPECT_EQ(file.path, path);
        EXPECT_EQ(ReadTextFile(path), path);
        EXPECT_EQ(ModeOf(path), 0600u);
    }
    EXPECT_TRUE(fs::is_directory(base));
    EXPECT_FALSE(fs::exists(folder / "db.vyx")); // the dangling link was not written through

    const platform::NewFile failed = platform::WriteNewFileAtomically(folder / "missing/copy", "x");
    EXPECT_EQ(failed.path, "");
    EXPECT_NE(failed.error.find("missing/copy"), std::string::npos) << failed.error;
}
