#pragma once

#include <string>
#include <string_view>

namespace platform {

// ASCII letter case and hexadecimal digits, for names and texts that compare without regard to
// case (registry names, device paths) and for the hexadecimal forms the files and ids use.

[[nodiscard]] inline std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

[[nodiscard]] inline std::string AsciiUpper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The value of a hexadecimal digit (either case), or -1.
[[nodiscard]] inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace platform
