/*
 * Checks the UTF-8 and wide-string conversions: text with characters from several Unicode planes
 * must round-trip unchanged, and each malformed byte sequence must become a single replacement
 * character.
 */
#include <gtest/gtest.h>

#include "platform/base/Utf8.h"

using platform::Utf8FromWide;
using platform::WideFromUtf8;

TEST(Utf8, RoundTripsEveryPlane)
{
    const std::string text = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7 DJ";  // é € 🎧
    const std::wstring wide = WideFromUtf8(text);
    EXPECT_EQ(wide, L"Caf\u00E9 \u20AC \U0001F3A7 DJ");
    EXPECT_EQ(Utf8FromWide(wide), text);
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters)
{
    const std::pair<std::string, std::wstring> cases[] = {
        {"a\xFF" "b", L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},               // truncated sequence
        {"\xC0\xAF", L"\uFFFD"},           // overlong encoding
        {"\xED\xA0\x80", L"\uFFFD"},       // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD"},   // above U+10FFFF
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(WideFromUtf8(bytes), expected) << bytes;
    // In the reverse direction, a lone surrogate code unit cannot be encoded, so it must come out
    // as the UTF-8 bytes of the replacement character.
    EXPECT_EQ(Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}
