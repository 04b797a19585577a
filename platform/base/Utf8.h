#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The code point of the UTF-8 sequence at `pos`, advancing past it. Nothing for a malformed
// sequence: a bad lead byte or a cut sequence advances one byte; a whole sequence that encodes no
// character (overlong, a surrogate, above U+10FFFF) is passed as one. `pos` must be inside `text`.
[[nodiscard]] std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& pos);
// Appends the UTF-8 form of `cp`; a lone surrogate or a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(char32_t cp, std::string& out);

// UTF-8 to a wide string; an invalid byte sequence becomes U+FFFD, so no input is lost silently.
[[nodiscard]] std::wstring WideFromUtf8(std::string_view utf8);
// A wide string to UTF-8; an invalid code point (a lone surrogate, above U+10FFFF) becomes U+FFFD.
[[nodiscard]] std::string Utf8FromWide(std::wstring_view wide);

} // namespace platform
