#pragma once

#include <charconv>
#include <cstdint>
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

// A decimal integer read as atoi reads it (leading white space, a sign, digits, the rest ignored,
// 0 without digits), but held to the 32-bit range where atoi would overflow: for numbers in files
// written by other programs.
[[nodiscard]] inline int32_t ReadClampedInteger(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t\n\v\f\r");
    text = start == std::string_view::npos ? std::string_view{} : text.substr(start);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error == std::errc::invalid_argument)
        return 0;
    const uint64_t limit = negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX};
    if (error == std::errc::result_out_of_range || magnitude > limit)
        magnitude = limit;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
}

} // namespace platform
