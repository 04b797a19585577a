/*
 * Converts between UTF-8 and code points. DecodeUtf8 reads one sequence and rejects malformed
 * ones, while AppendUtf8 encodes one and puts U+FFFD for invalid values. The wide-string
 * conversions loop over these two, turning each rejection into U+FFFD.
 */
#include "platform/base/Utf8.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& pos)
{
    const size_t start = pos;
    const auto lead = static_cast<uint8_t>(s[pos++]);
    if (lead < 0x80)
        return lead;
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before any continuation byte is read. Example: lead 0xE2 with only one byte after it
    // needs three bytes, so it is rejected with pos just past the lead.
    if (start + 1 + static_cast<size_t>(extra) > s.size())
        return std::nullopt;
    for (int i = 0; i < extra; ++i) {
        const auto next = static_cast<uint8_t>(s[pos + static_cast<size_t>(i)]);
        // pos has not moved through the continuation bytes yet, so the offending byte is decoded
        // next as a fresh lead.
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (next & 0x3F);
    }
    pos += static_cast<size_t>(extra);
    // pos already covers the whole sequence here. So an overlong form such as C0 80, which decodes
    // to 0 (below the minimum 0x80), skips both bytes.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return cp;
}

void AppendUtf8(char32_t cp, std::string& out)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::wstring WideFromUtf8(std::string_view utf8)
{
    std::wstring wide;
    wide.reserve(utf8.size());
    // The loop always progresses, since DecodeUtf8 advances pos by at least one byte even when it
    // fails.
    for (size_t pos = 0; pos < utf8.size();)
        wide += static_cast<wchar_t>(DecodeUtf8(utf8, pos).value_or(kReplacement));
    return wide;
}

std::string Utf8FromWide(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t c : wide)
        AppendUtf8(static_cast<char32_t>(c), out);
    return out;
}

} // namespace platform
