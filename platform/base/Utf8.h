#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to a wide string; an invalid byte sequence becomes U+FFFD, so no input is lost silently.
[[nodiscard]] std::wstring WideFromUtf8(std::string_view utf8);
// A wide string to UTF-8; an invalid code point (a lone surrogate, above U+10FFFF) becomes U+FFFD.
[[nodiscard]] std::string Utf8FromWide(std::wstring_view wide);

} // namespace platform
