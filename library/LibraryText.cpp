#include "library/LibraryText.h"

#include <clocale>
#include <cstdint>
#include <locale.h>
#include <wctype.h>

#include "platform/base/Utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF; // marks a malformed sequence
constexpr size_t kMaxPathBytes = 64u << 10; // as the song database: longer paths are never stored

// Decodes the sequence at `pos` and advances past it; a malformed sequence gives kInvalid.
char32_t DecodeUtf8(std::string_view s, size_t& pos)
{
    return platform::DecodeUtf8(s, pos).value_or(kInvalid);
}

using platform::AppendUtf8;

bool IsForbiddenInXml(char32_t cp)
{
    return cp == 0 || cp == 0xFFFE || cp == 0xFFFF || cp == kInvalid;
}

// Unicode's simple lower-case mapping, from the C library's UTF-8 character tables: explicit, so
// that the program's locale (the window toolkit sets one) never changes what a search finds.
char32_t LowerCase(char32_t cp)
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8)
        return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8));
}

} // namespace

void LowerCaseUtf8Into(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            ++pos;
            continue;
        }
        const size_t start = pos;
        const char32_t cp = DecodeUtf8(text, pos);
        if (cp == kInvalid)
            out.append(text.substr(start, pos - start));
        else
            AppendUtf8(LowerCase(cp), out);
    }
}

std::string LowerCaseUtf8(std::string_view text)
{
    std::string lower;
    lower.reserve(text.size());
    LowerCaseUtf8Into(text, lower);
    return lower;
}

namespace {

// True when every character is allowed as it stands: a plain ASCII run is checked byte by byte,
// the rest by decoding.
bool IsStorableText(std::string_view text, bool controlsAllowed)
{
    for (size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte < 0x80) {
            ++pos;
            continue;
        }
        if (byte < 0x20 && !controlsAllowed && byte != '\t' && byte != '\n' && byte != '\r')
            return false;
        if (IsForbiddenInXml(DecodeUtf8(text, pos)))
            return false;
    }
    return true;
}

} // namespace

std::string StorableText(std::string_view text)
{
    if (IsStorableText(text, true))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const char32_t cp = DecodeUtf8(text, pos);
        if (IsForbiddenInXml(cp))
            AppendUtf8(kReplacement, out);
        else
            out.append(text.substr(start, pos - start));
    }
    return out;
}

bool IsStorablePath(std::string_view path)
{
    return path.size() <= kMaxPathBytes && IsStorableText(path, false);
}

bool NeedsRepair(std::string_view bytes)
{
    return !IsStorableText(bytes, false);
}

std::string RepairedXmlText(std::string_view bytes)
{
    if (!NeedsRepair(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t start = pos;
        const char32_t cp = DecodeUtf8(bytes, pos);
        if (IsForbiddenInXml(cp))
            AppendUtf8(kReplacement, out);
        else if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')
            out += ' ';
        else
            out.append(bytes.substr(start, pos - start));
    }
    return out;
}

std::u16string Utf16FromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = DecodeUtf8(text, pos);
        if (cp == kInvalid)
            cp = kReplacement;
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
    return out;
}
