#pragma once

#include <string>

// The folders Mixora works in. The application folder holds the languages, skins and samples;
// the data folder in the user's home holds the settings, the song database and the caches.
struct AppFolders {
    std::string application;  // see ChooseApplicationFolder, no trailing slash
    std::string home;         // the user's home folder, always ending in a slash
    std::string data;         // home + "Mixora Data/"
    std::string stripes;      // data + "Stripes": waveform overview caches
    std::string database;     // data + "Database": song database and play lists
};

// The folder names for an application folder and a home folder.
[[nodiscard]] AppFolders MakeAppFolders(const std::string& applicationFolder, const std::string& homeFolder);
// The installed application folder for a program at executablePath: "<its folder>/../share/mixora",
// lexically normalised ("/usr/bin/mixora" gives "/usr/share/mixora"); empty for an empty path.
[[nodiscard]] std::string InstalledApplicationFolder(const std::string& executablePath);
// The application folder: the current folder when it holds the language file (a start from the
// repository or any prepared folder), else the installed application folder when that holds one
// (a start from a desktop menu, where the current folder is the home folder), else the current
// folder, so that the missing language file is reported where it was looked for first.
[[nodiscard]] std::string ChooseApplicationFolder(const std::string& currentFolder, const std::string& executablePath);
// The path of this process's program file (/proc/self/exe); empty when it cannot be read.
[[nodiscard]] std::string ThisExecutablePath();
// The folder names from the chosen application folder (current folder, this program's path)
// and the user's home folder.
[[nodiscard]] AppFolders AppFoldersFromEnvironment();

// Creates the data folder when it is missing, then whichever of Stripes and Database is
// missing. False when the data folder cannot be created: the user is to be told, and Mixora
// carries on without saving.
[[nodiscard]] bool CreateDataFolders(const AppFolders& folders);
