/*
 * Works out where the program reads its own files and where user data goes. The application folder
 * is the current folder or the installed share folder, whichever is first found to hold the
 * language file. The data, Stripes and Database paths are built from the home folder, and
 * CreateDataFolders makes them on disk.
 */
#include "app/AppFolders.h"

#include <filesystem>
#include <system_error>

#include "app/CLanguageTable.h"
#include "platform/base/UserFolders.h"

namespace {

std::string WithoutTrailingSlash(std::string path)
{
    // The size check keeps a root "/" from becoming an empty string.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string WithTrailingSlash(std::string path)
{
    // An empty home folder becomes "/", so the data folder would then be "/Mixora Data/".
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// True when the folder holds a language file that can be opened as a regular file.
bool HoldsLanguageFile(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::error_code error;
    // The error_code overload returns false for a missing or unreadable path instead of throwing.
    return std::filesystem::is_regular_file(LanguageFilePath(WithoutTrailingSlash(folder)), error);
}

}  // namespace

std::string InstalledApplicationFolder(const std::string& executablePath)
{
    if (executablePath.empty())
        return {};
    const std::filesystem::path program(executablePath);
    std::string folder = (program.parent_path() / ".." / "share" / "mixora").lexically_normal().string();
    return WithoutTrailingSlash(std::move(folder));
}

std::string ChooseApplicationFolder(const std::string& currentFolder, const std::string& executablePath)
{
    if (HoldsLanguageFile(currentFolder))
        return currentFolder;
    const std::string installed = InstalledApplicationFolder(executablePath);
    if (HoldsLanguageFile(installed))
        return installed;
    return currentFolder;
}

std::string ThisExecutablePath()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // On failure the empty result makes InstalledApplicationFolder empty too, so HoldsLanguageFile
    // rejects it and the current folder is kept.
    return error ? std::string() : program.string();
}

AppFolders MakeAppFolders(const std::string& applicationFolder, const std::string& homeFolder)
{
    AppFolders folders;
    folders.application = WithoutTrailingSlash(applicationFolder);
    folders.home = WithTrailingSlash(homeFolder);
    folders.data = folders.home + "Mixora Data/";
    folders.stripes = folders.data + "Stripes";
    folders.database = folders.data + "Database";
    return folders;
}

AppFolders AppFoldersFromEnvironment()
{
    return MakeAppFolders(
        ChooseApplicationFolder(platform::CurrentFolder(), ThisExecutablePath()), platform::HomeFolder());
}

bool CreateDataFolders(const AppFolders& folders)
{
    // Only the data folder decides the result; failures for Stripes or Database are ignored here.
    if (!platform::FolderExists(folders.data) && !platform::CreateFolder(folders.data))
        return false;
    platform::CreateFolder(folders.stripes);
    platform::CreateFolder(folders.database);
    return true;
}
