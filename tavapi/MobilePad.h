#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tavapi/PropertyModel.h"

namespace tavapi {

// The Mobile Pad's radio packets, as this library defines them (the pad's own data travels as
// device packets of the radio link, classes below 23, passed through by the radio library).
//
// A control packet from the pad (class 2, header byte 0x10):
//   [0x10, controller address, id low, id high, sub-index, value]
// says that control `id`/`sub-index` of the pad's property table now has `value` (a button 0 or
// 1, an absolute control 0-255, a jog wheel or pitch encoder its 8-bit counter). Longer packets
// carry more values in the same order, four bytes each after the address.
//
// An LED write to the pad (packet type 12, which the radio library always sends):
//   [12, id low, id high, sub-index, value]   (the radio library puts the address after the type)
inline constexpr uint8_t kPadControlClass = 2;
inline constexpr uint8_t kPadLedPacket = 12;

struct PadControl {
    uint16_t id = 0;
    uint16_t sub = 0;
    int32_t value = 0;
};

// The controls a packet from the pad reports; none for a packet of another class or a short one.
[[nodiscard]] std::vector<PadControl> DecodePadPacket(const uint8_t* packet, std::size_t length);
// Stores the controls of a packet in the pad's slot and tells the changes. Values of ids the pad
// has no input property for, or out of its range, are ignored.
void ApplyPadPacket(DeviceSlot& pad, std::size_t slot, const uint8_t* packet, std::size_t length, const ChangeSink& post);
// The packet that sets an LED of the pad.
[[nodiscard]] std::vector<uint8_t> PadLedPacket(uint16_t id, uint16_t sub, int32_t value);

} // namespace tavapi
