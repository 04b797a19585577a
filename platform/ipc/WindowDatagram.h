#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// The one datagram that carries window messages between processes of the same user: a posted
// message, a query that waits for the window procedure's answer, or that answer. Every datagram
// has the same fixed size; fields are little-endian on the wire.
enum class DatagramKind : uint16_t {
    post = 1,
    query = 2,
    answer = 3,
};

// How a query ended on the receiving side (carried in an answer).
enum class AnswerStatus : uint32_t {
    answered = 1, // the window's procedure ran and returned `result`
    noWindow = 2, // no window with that handle exists (any more) in the receiving process
};

struct WindowDatagram {
    DatagramKind kind = DatagramKind::post;
    uint32_t window = 0; // target window (post, query) or queried window (answer)
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    uint32_t queryId = 0; // pairs an answer with its query; 0 for posts
    AnswerStatus status = AnswerStatus::answered; // answers only
    int32_t result = 0; // answers only
};

inline constexpr uint32_t kWindowDatagramMagic = 0x4D57584D; // "MXWM"
inline constexpr uint16_t kWindowDatagramVersion = 1;
inline constexpr size_t kWindowDatagramSize = 36;

using WindowDatagramBytes = std::array<uint8_t, kWindowDatagramSize>;

[[nodiscard]] WindowDatagramBytes EncodeWindowDatagram(const WindowDatagram& datagram);
// Empty unless `bytes` is exactly one datagram of this version with a known kind (and, for an
// answer, a known status).
[[nodiscard]] std::optional<WindowDatagram> DecodeWindowDatagram(std::span<const uint8_t> bytes);

} // namespace platform
