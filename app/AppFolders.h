#pragma once

#include <string>

// The folders Mixora works in. The application folder holds the languages, skins and samples;
// the data folder in the user's home holds the settings, the song database and the caches.
struct AppFolders {
    std::string application;  // current working directory at start-up, no trailing slash
    std::string home;         // the user's home folder, always ending in a slash
    std::string data;         // home + "Mixora Data/"
    std::string stripes;      // data + "Stripes": waveform overview caches
    std::string database;     // data + "Database": song database and play lists
};

// The folder names for an application folder and a home folder.
[[nodiscard]] AppFolders MakeAppFolders(const std::string& applicationFolder, const std::string& homeFolder);
// The same from the current working directory and the user's home folder.
[[nodiscard]] AppFolders AppFoldersFromEnvironment();

// Creates the data folder when it is missing, then whichever of Stripes and Database is
// missing. False when the data folder cannot be created: the user is to be told, and Mixora
// carries on without saving.
[[nodiscard]] bool CreateDataFolders(const AppFolders& folders);
