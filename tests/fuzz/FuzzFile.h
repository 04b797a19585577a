#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// The fuzz input as a file in shared memory, for the codecs, which open files by name.
class FuzzFile {
public:
    FuzzFile(const uint8_t* data, size_t size, const char* extension)
        : path_("/dev/shm/mixora-fuzz-" + std::to_string(::getpid()) + extension)
    {
        if (std::FILE* f = std::fopen(path_.c_str(), "wb")) {
            std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    ~FuzzFile() { ::unlink(path_.c_str()); }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;
    [[nodiscard]] const std::string& Path() const { return path_; }

private:
    std::string path_;
};
