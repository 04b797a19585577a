#include "app/AppFolders.h"

#include "platform/base/UserFolders.h"

namespace {

std::string WithoutTrailingSlash(std::string path)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string WithTrailingSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

}  // namespace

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
    return MakeAppFolders(platform::CurrentFolder(), platform::HomeFolder());
}

bool CreateDataFolders(const AppFolders& folders)
{
    if (!platform::FolderExists(folders.data) && !platform::CreateFolder(folders.data))
        return false;
    platform::CreateFolder(folders.stripes);
    platform::CreateFolder(folders.database);
    return true;
}
