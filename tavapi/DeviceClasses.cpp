#include "tavapi/DeviceClasses.h"

#include "platform/ipc/DebugOutput.h"

namespace tavapi {

DeviceClass::DeviceClass(int32_t deviceClass)
    : facts_(*ModelOf(deviceClass))
{
    if (facts_.interfaceClass)
        interfaceClass_ = platform::ClassGuid::Parse(facts_.interfaceClass);
}

bool DeviceClass::PropertyDefinition(const SharedTable&, std::size_t, int, bool, DJPROPDEF&)
{
    return false;
}

int32_t DeviceClass::GetProperty(SharedTable&, std::size_t, uint16_t, uint16_t, bool, void*, uint32_t*)
{
    return TAV_E_FAIL;
}

int32_t DeviceClass::SetProperty(SharedTable&, std::size_t, uint16_t, uint16_t, bool, const void*, uint32_t)
{
    return TAV_E_INVALIDARG;
}

SoftwareDeviceClass::SoftwareDeviceClass()
    : DeviceClass(kClassSoftware)
{ }

WirelessPadClass::WirelessPadClass()
    : DeviceClass(kClassWirelessPad)
{ }

UsbDeviceClass::UsbDeviceClass(int32_t deviceClass, const platform::DeviceBus& bus)
    : DeviceClass(deviceClass)
    , bus_(bus)
{ }

bool UsbDeviceClass::Attach(SharedTable& table, std::size_t slot)
{
    if (slot >= kSlotCount)
        return false;
    const std::string path = SlotPath(table.slots[slot]);
    platform::DeviceOpenResult opened = bus_.Open(path);
    if (!opened.handle) {
        platform::DebugPrintf("TAVAPI: cannot open %s %s: %s\n", Facts().modelName, path.c_str(),
            opened.message.c_str());
        return false;
    }
    handles_[slot] = std::move(opened.handle);
    return true;
}

void UsbDeviceClass::Detach(std::size_t slot)
{
    if (slot < kSlotCount)
        handles_[slot].reset();
}

void UsbDeviceClass::DetachPath(const std::string& upperPath)
{
    for (auto& handle : handles_)
        if (handle && platform::UpperCasePath(handle->Path()) == upperPath)
            handle.reset();
}

platform::DeviceHandle* UsbDeviceClass::Handle(std::size_t slot) const
{
    return slot < kSlotCount ? handles_[slot].get() : nullptr;
}

} // namespace tavapi
