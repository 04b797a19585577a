#pragma once

#include <unistd.h>

namespace platform {

// Owns a file descriptor and closes it (a negative one is none).
class UniqueFd {
public:
    explicit UniqueFd(int fd)
        : fd_(fd)
    { }
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    [[nodiscard]] int Get() const { return fd_; }

private:
    int fd_;
};

} // namespace platform
