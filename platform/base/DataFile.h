#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// What became of reading a data file.
enum class DataFileStatus {
    Read, // `bytes` holds the whole file
    Missing, // nothing stands at the path (or a link there points at nothing)
    NotRegular, // a folder, named pipe, device or socket: never read
    TooLarge, // a regular file larger than the bound: not read
    Failed, // something stands there but could not be opened or read
};

struct DataFile {
    DataFileStatus status = DataFileStatus::Failed;
    std::string bytes; // only when Read
    std::string error; // why it was not read, naming the path; empty when Read or Missing
};

// Reads a whole file of the user's data (settings, song database, registry) into memory. Links
// are followed. The file is opened without waiting and read only when it turns out to be a regular
// file, and never beyond `maxBytes`: a named pipe could hold the caller up for ever and a device
// such as /dev/zero never ends.
[[nodiscard]] DataFile ReadDataFile(const std::string& path, size_t maxBytes);

// Opening a file that is read as it goes (sound files) without being held up by what is no file:
// opening a named pipe for reading waits for a writer, and a device such as /dev/zero never ends.
// The path is checked first (so no device is even opened), then opened without waiting and checked
// again by its descriptor, which is then switched back to blocking reads. A descriptor open for
// reading (close-on-exec) on the regular file at `path`, or -1.
[[nodiscard]] int OpenRegularFileDescriptor(const std::string& path);
// The same as a stdio stream ("rb"), or null.
[[nodiscard]] std::FILE* OpenRegularFile(const std::string& path);

// True when `path` (or the file its links end in) is a regular file: what may be read as a sound
// or list file (a named pipe would hold the reader, a device never end).
[[nodiscard]] bool IsRegularFile(const std::string& path);

// What a file of this type is, for messages: "a regular file", "a named pipe", "a folder"...
// `mode` is a stat st_mode.
[[nodiscard]] const char* FileKindName(unsigned mode);

} // namespace platform
