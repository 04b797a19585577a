/*
 * Turns the pad's radio control packets into property changes on its slot and builds the LED
 * packets sent back to it. DecodePadPacket only splits the bytes into id, sub-index and value
 * triples. ApplyPadPacket then checks each triple against the pad's property table and posts only
 * real changes through StoreAndPost.
 */
#include "tavapi/MobilePad.h"

namespace tavapi {

namespace {

constexpr std::size_t kHeaderBytes = 2; // the header and the controller address
constexpr std::size_t kControlBytes = 4;

bool IsInput(uint32_t propertyClass)
{
    return propertyClass == kAbsoluteControl || propertyClass == kRelativeControl || propertyClass == kButton;
}

} // namespace

std::vector<PadControl> DecodePadPacket(const uint8_t* packet, std::size_t length)
{
    std::vector<PadControl> controls;
    // The class is the header's top five bits, so 0x10 >> 3 gives 2; a packet must hold the two
    // header bytes plus at least one four-byte control.
    if (!packet || length < kHeaderBytes + kControlBytes || (packet[0] >> 3) != kPadControlClass)
        return controls;
    // Trailing bytes short of a full control are dropped: a 9-byte packet yields one control.
    for (std::size_t at = kHeaderBytes; at + kControlBytes <= length; at += kControlBytes)
        controls.push_back({static_cast<uint16_t>(packet[at] | packet[at + 1] << 8), packet[at + 2], packet[at + 3]});
    return controls;
}

void ApplyPadPacket(DeviceSlot& pad, std::size_t slot, const uint8_t* packet, std::size_t length, const ChangeSink& post)
{
    const std::span<const PropertyDef> table = PropertyTable(pad.deviceClass);
    for (const PadControl& control : DecodePadPacket(packet, length)) {
        const int index = FindProperty(pad.deviceClass, control.id, control.sub);
        if (index < 0)
            continue;
        const PropertyDef& definition = table[static_cast<std::size_t>(index)];
        // Only input classes are taken from the pad, so a packet naming an LED id is skipped, as
        // is any value outside the definition's range.
        if (!IsInput(definition.propertyClass) || control.value < definition.minimum || control.value > definition.maximum)
            continue;
        if (StateOf(pad).values[index] != control.value)
            StoreAndPost(pad, slot, index, control.value, post);
    }
}

std::vector<uint8_t> PadLedPacket(uint16_t id, uint16_t sub, int32_t value)
{
    // The id goes low byte first; the sub-index and the value are each cut to one byte.
    return {kPadLedPacket, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(sub),
        static_cast<uint8_t>(value)};
}

} // namespace tavapi
