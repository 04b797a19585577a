// What the controllers send, arbitrary: the first byte picks a model (Console One, Console Two,
// the Control Pad, the Mobile Pad); the rest is cut into input reports (or radio packets) of
// lengths the input chooses, decoded into the device's stored values one after the other. Whatever
// the bytes, every message told is of a property the model has, and the LED reports keep their
// sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "tavapi/DeviceTable.h"
#include "tavapi/MobilePad.h"
#include "tavapi/PropertyModel.h"

using namespace tavapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    constexpr int32_t kModels[] = {kClassConsoleOne, kClassConsoleTwo, kClassControlPad, kClassWirelessPad};
    const int32_t model = kModels[data[0] % 4];
    auto table = std::make_unique<SharedTable>();
    BuildEmptyTable(*table);
    PlaceDevice(*table, 2, model, "DEVICE");
    DeviceSlot& device = table->slots[2];
    ResetProperties(device);
    const ChangeSink post = [model](const ChangeMessage& change) {
        if (FindProperty(model, static_cast<uint16_t>(change.wParam & 0xFFFF), static_cast<uint16_t>(change.wParam >> 16)) < 0
            || (change.lParam & 0xFFFF) != 3)
            std::abort();
    };
    bool first = true;
    for (std::size_t at = 1; at < size;) {
        const std::size_t length = std::min<std::size_t>(data[at] % 48, size - at - 1);
        const uint8_t* chunk = data + at + 1;
        if (model == kClassWirelessPad)
            ApplyPadPacket(device, 2, chunk, length, post);
        else
            DecodeReport(device, 2, chunk, length, first, post);
        first = false;
        at += 1 + length;
    }
    if (model == kClassConsoleTwo)
        (void)ConsoleTwoLedWord(device);
    else if (LedStateReport(device).size() != 17)
        std::abort();
    return 0;
}
