/*
 * Tests the folder names MakeAppFolders derives from an application folder and a home folder, and
 * how CreateDataFolders creates the data folder.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "app/AppFolders.h"

namespace fs = std::filesystem;

TEST(AppFolders, NamesFollowTheHomeFolder)
{
    // Both forms of the home folder must give the same names. The home and data folders end in a
    // slash, while the application, stripes and database folders do not.
    for (const std::string home : {"/home/dj", "/home/dj/"}) {
        const AppFolders folders = MakeAppFolders("/opt/mixora/", home);
        EXPECT_EQ(folders.application, "/opt/mixora");
        EXPECT_EQ(folders.home, "/home/dj/");
        EXPECT_EQ(folders.data, "/home/dj/Mixora Data/");
        EXPECT_EQ(folders.stripes, "/home/dj/Mixora Data/Stripes");
        EXPECT_EQ(folders.database, "/home/dj/Mixora Data/Database");
    }
}

TEST(AppFolders, CreatesTheDataFolderWithItsSubfolders)
{
    TempFolder home;
    const AppFolders folders = MakeAppFolders("/", home.Path());
    ASSERT_TRUE(CreateDataFolders(folders));
    EXPECT_TRUE(fs::is_directory(folders.stripes));
    EXPECT_TRUE(fs::is_directory(folders.database));
}

TEST(AppFolders, AddsAMissingStripesFolderAndLeavesTheDatabaseAlone)
{
    TempFolder home;
    const AppFolders folders = MakeAppFolders("/", home.Path());
    fs::create_directories(folders.database);
    // A file already in the database folder must keep its content after creation.
    WriteTextFile(folders.database + "/db.vyx", "library");
    ASSERT_TRUE(CreateDataFolders(folders));
    EXPECT_TRUE(fs::is_directory(folders.stripes));
    EXPECT_EQ(ReadTextFile(folders.database + "/db.vyx"), "library");
}

TEST(AppFolders, ReportsADataFolderThatCannotBeCreated)
{
    TempFolder temp;
    WriteTextFile(temp / "not-a-folder", "");
    // The home folder is a regular file, so no data folder can be created under it and
    // CreateDataFolders returns false.
    const AppFolders folders = MakeAppFolders("/", temp / "not-a-folder");
    EXPECT_FALSE(CreateDataFolders(folders));
}
