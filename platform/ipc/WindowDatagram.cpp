/*
 * Packs a WindowDatagram into a fixed-size little-endian byte array and parses one back.
 * EncodeWindowDatagram writes the magic, the version and each field at its fixed offset through
 * Put16/Put32. DecodeWindowDatagram checks size, magic, version, kind and (for answers) status
 * before reading the fields through Get16/Get32, so a buffer failing any check yields an empty
 * optional.
 */
#include "platform/ipc/WindowDatagram.h"

namespace platform {

namespace {

// Wire layout: magic u32, version u16, kind u16, window u32, message u32, wParam u32, lParam u32,
// queryId u32, status u32, result i32.
constexpr size_t kMagicAt = 0;
constexpr size_t kVersionAt = 4;
constexpr size_t kKindAt = 6;
constexpr size_t kWindowAt = 8;
constexpr size_t kMessageAt = 12;
constexpr size_t kWParamAt = 16;
constexpr size_t kLParamAt = 20;
constexpr size_t kQueryIdAt = 24;
constexpr size_t kStatusAt = 28;
constexpr size_t kResultAt = 32;
// The last field ends exactly at the datagram size, so every offset above fits the buffer and no
// byte is left unused.
static_assert(kResultAt + 4 == kWindowDatagramSize);

void Put16(WindowDatagramBytes& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(WindowDatagramBytes& bytes, size_t at, uint32_t value)
{
    // Byte i holds bits 8*i to 8*i+7, giving little-endian order whatever the host's byte order.
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t Get16(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t Get32(std::span<const uint8_t> bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

bool KnownKind(uint16_t kind)
{
    // Accepts only the contiguous range post..answer, wire values 1 to 3; 0 and anything above 3
    // are rejected.
    return kind >= static_cast<uint16_t>(DatagramKind::post)
        && kind <= static_cast<uint16_t>(DatagramKind::answer);
}

bool KnownStatus(uint32_t status)
{
    return status == static_cast<uint32_t>(AnswerStatus::answered)
        || status == static_cast<uint32_t>(AnswerStatus::noWindow);
}

} // namespace

WindowDatagramBytes EncodeWindowDatagram(const WindowDatagram& datagram)
{
    // Value-initialised, so every byte starts at zero before the fields are written.
    WindowDatagramBytes bytes{};
    Put32(bytes, kMagicAt, kWindowDatagramMagic);
    Put16(bytes, kVersionAt, kWindowDatagramVersion);
    Put16(bytes, kKindAt, static_cast<uint16_t>(datagram.kind));
    Put32(bytes, kWindowAt, datagram.window);
    Put32(bytes, kMessageAt, datagram.message);
    Put32(bytes, kWParamAt, datagram.wParam);
    Put32(bytes, kLParamAt, datagram.lParam);
    Put32(bytes, kQueryIdAt, datagram.queryId);
    Put32(bytes, kStatusAt, static_cast<uint32_t>(datagram.status));
    Put32(bytes, kResultAt, static_cast<uint32_t>(datagram.result));
    return bytes;
}

std::optional<WindowDatagram> DecodeWindowDatagram(std::span<const uint8_t> bytes)
{
    if (bytes.size() != kWindowDatagramSize)
        return std::nullopt;
    // Magic and version are checked first, so a buffer of another format or version is rejected
    // before any field is interpreted.
    if (Get32(bytes, kMagicAt) != kWindowDatagramMagic || Get16(bytes, kVersionAt) != kWindowDatagramVersion)
        return std::nullopt;
    const uint16_t kind = Get16(bytes, kKindAt);
    const uint32_t status = Get32(bytes, kStatusAt);
    if (!KnownKind(kind))
        return std::nullopt;
    WindowDatagram datagram;
    datagram.kind = static_cast<DatagramKind>(kind);
    if (datagram.kind == DatagramKind::answer && !KnownStatus(status))
        return std::nullopt;
    datagram.window = Get32(bytes, kWindowAt);
    datagram.message = Get32(bytes, kMessageAt);
    datagram.wParam = Get32(bytes, kWParamAt);
    datagram.lParam = Get32(bytes, kLParamAt);
    datagram.queryId = Get32(bytes, kQueryIdAt);
    datagram.status
        = datagram.kind == DatagramKind::answer ? static_cast<AnswerStatus>(status) : AnswerStatus::answered;
    // The bits come back unchanged, so a negative result survives the trip: 0xFFFFFFFF decodes as
    // -1.
    datagram.result = static_cast<int32_t>(Get32(bytes, kResultAt));
    return datagram;
}

} // namespace platform
