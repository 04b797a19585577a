#include "tavapi/DeviceClasses.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/ipc/DebugOutput.h"
#include "tavapi/MobilePad.h"

namespace tavapi {

namespace {

// The largest input report the models send (the bus carries no larger one).
constexpr std::size_t kReportBuffer = platform::kMaxReportSize;

} // namespace

DeviceClass::DeviceClass(int32_t deviceClass)
    : facts_(*ModelOf(deviceClass))
{
    if (facts_.interfaceClass)
        interfaceClass_ = platform::ClassGuid::Parse(facts_.interfaceClass);
}

bool DeviceClass::Attach(SharedTable& table, std::size_t slot)
{
    if (slot >= kSlotCount)
        return false;
    ResetProperties(table.slots[slot]);
    return Reattach(table, slot);
}

bool DeviceClass::PropertyDefinition(const SharedTable& table, std::size_t slot, int index, bool hidden, DJPROPDEF& out)
{
    return slot < kSlotCount && VisibleDefinition(table.slots[slot], index, hidden, out);
}

int32_t DeviceClass::GetProperty(SharedTable& table, std::size_t slot, uint16_t id, uint16_t subIndex, bool hidden,
    void* buffer, uint32_t* length)
{
    return ReadProperty(table.slots[slot], id, subIndex, hidden, buffer, length);
}

// The device takes the value first: a write it refuses leaves the stored value as it was, so that
// the next write of the same value is sent again.
int32_t DeviceClass::SetProperty(SharedTable& table, std::size_t slot, uint16_t id, uint16_t subIndex, bool hidden,
    const void* data, uint32_t length, const ChangeSink& post)
{
    DeviceSlot& device = table.slots[slot];
    const WriteCheck check = CheckWrite(device, id, subIndex, data, length, hidden);
    if (check.result != TAV_S_OK || check.unchanged)
        return check.result;
    const PropertyDef& definition = PropertyTable(device.deviceClass)[static_cast<std::size_t>(check.index)];
    if (!Send(device, slot, definition, check.value))
        return TAV_E_FAIL;
    StoreAndPost(device, slot, check.index, check.value, post);
    return TAV_S_OK;
}

void DeviceClass::Poll(SharedTable&, std::size_t, const ChangeSink&) { }

bool DeviceClass::Send(DeviceSlot&, std::size_t, const PropertyDef&, int32_t)
{
    return true;
}

SoftwareDeviceClass::SoftwareDeviceClass()
    : DeviceClass(kClassSoftware)
{ }

// The attach counter and the library version are read where they are, not stored.
int32_t SoftwareDeviceClass::GetProperty(SharedTable& table, std::size_t slot, uint16_t id, uint16_t subIndex,
    bool hidden, void* buffer, uint32_t* length)
{
    const int32_t result = DeviceClass::GetProperty(table, slot, id, subIndex, hidden, buffer, length);
    if (result != TAV_S_OK || (id != prop::kAttachCounter && id != prop::kLibraryVersion))
        return result;
    const int32_t value = id == prop::kAttachCounter ? table.attachCounter : static_cast<int32_t>(TAV_INTERFACE_VERSION);
    std::memcpy(buffer, &value, sizeof value);
    return result;
}

WirelessPadClass::WirelessPadClass(PacketSender send)
    : DeviceClass(kClassWirelessPad)
    , send_(std::move(send))
{ }

bool WirelessPadClass::Send(DeviceSlot& device, std::size_t, const PropertyDef& definition, int32_t value)
{
    return send_ && send_(device, PadLedPacket(definition.id, definition.subIndex, value));
}

UsbDeviceClass::UsbDeviceClass(int32_t deviceClass, const platform::DeviceBus& bus, const platform::Registry& registry)
    : DeviceClass(deviceClass)
    , bus_(bus)
    , registry_(registry)
{ }

bool UsbDeviceClass::Reattach(SharedTable& table, std::size_t slot)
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
    if (ModelOf(table.slots[slot].deviceClass)->kind == TAV_KIND_CONSOLE)
        StateOf(table.slots[slot]).audioDriver = HasAudioDriver(registry_, table.slots[slot].deviceClass) ? 1 : 0;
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

std::shared_ptr<platform::DeviceHandle> UsbDeviceClass::Handle(std::size_t slot) const
{
    return slot < kSlotCount ? handles_[slot] : nullptr;
}

bool UsbDeviceClass::Carry(platform::DeviceHandle& handle, const SettingPlan& plan)
{
    for (const DeviceStep& step : plan.steps) {
        switch (step.kind) {
        case DeviceStep::Kind::Request: {
            uint8_t answer[platform::kMaxDriverRequestData];
            const platform::DriverRequestResult result = handle.DriverRequest(
                step.code, step.data.data(), step.data.size(), answer, sizeof answer, kDriverWaitMs);
            if (result.status != platform::DeviceStatus::Ok || result.answerCode != 0) {
                platform::DebugPrintf("TAVAPI: driver request 0x%X: %s (code %u)\n", step.code,
                    platform::DeviceStatusName(result.status), result.answerCode);
                return false;
            }
            break;
        }
        case DeviceStep::Kind::Report: {
            const platform::IoResult written = handle.WriteOutputReport(step.data.data(), step.data.size());
            if (written.status != platform::DeviceStatus::Ok)
                return false;
            break;
        }
        case DeviceStep::Kind::Pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
            break;
        }
    }
    return true;
}

// The first read of a device just placed only takes the controls' values in: nothing moved yet.
// A process that takes up a device another one reads tells changes from its first read on.
void UsbDeviceClass::Poll(SharedTable& table, std::size_t slot, const ChangeSink& post)
{
    platform::DeviceHandle* handle = slot < kSlotCount ? handles_[slot].get() : nullptr;
    if (!handle)
        return;
    uint8_t report[kReportBuffer];
    const platform::IoResult read = handle->ReadInputReport(report, sizeof report);
    if (read.status != platform::DeviceStatus::Ok)
        return;
    DeviceSlot& device = table.slots[slot];
    const bool first = StateOf(device).baselined == 0;
    DecodeReport(device, slot, report, read.bytes, first, post);
    if (read.bytes >= InputReportSize(device.deviceClass))
        StateOf(device).baselined = 1;
    // The console's driver marks its audio stream in the report: an edge is a stream event.
    const int bit = StreamBit(device.deviceClass);
    if (bit < 0 || read.bytes < InputReportSize(device.deviceClass))
        return;
    const bool running = (report[1 + bit / 8] >> (bit % 8)) & 1;
    if (running == (StateOf(device).streamRunning != 0))
        return;
    if (first)
        StateOf(device).streamRunning = running ? 1 : 0;
    else
        StreamChanged(device, slot, running, post);
}

bool UsbDeviceClass::WriteReport(std::size_t slot, const std::vector<uint8_t>& report)
{
    platform::DeviceHandle* handle = slot < kSlotCount ? handles_[slot].get() : nullptr;
    if (!handle)
        return false;
    const platform::IoResult written = handle->WriteOutputReport(report.data(), report.size());
    return written.status == platform::DeviceStatus::Ok && written.bytes == report.size();
}

bool UsbDeviceClass::Send(DeviceSlot& device, std::size_t slot, const PropertyDef& definition, int32_t value)
{
    if (definition.propertyClass == kLed)
        return SendLeds(device, slot, definition, value);
    return true; // the settings reach the console's driver (its audio settings)
}

// Every LED write sends the whole LED state with the new value in it: Console Two its LED word
// (a 539 LED going from blinking to on first without its on bit), the others one byte per LED.
bool UsbDeviceClass::SendLeds(DeviceSlot& device, std::size_t slot, const PropertyDef& definition, int32_t value)
{
    const int index = FindProperty(device.deviceClass, definition.id, definition.subIndex);
    PropertyState& state = StateOf(device);
    const int32_t previous = state.values[index];
    state.values[index] = value;
    bool sent = false;
    if (device.deviceClass == kClassConsoleTwo) {
        const uint32_t word = ConsoleTwoLedWord(device);
        if (definition.id == prop::kBlinkingLed && previous == 2 && value == 1) {
            const uint32_t onBit = definition.subIndex == 0 ? 0x100u : 0x400000u;
            sent = WriteReport(slot, LedWordReport(word & ~onBit));
        } else {
            sent = true;
        }
        sent = sent && WriteReport(slot, LedWordReport(word));
        if (sent)
            state.ledWord = word;
    } else {
        sent = WriteReport(slot, LedStateReport(device));
    }
    state.values[index] = previous; // stored by the caller once sent
    return sent;
}

} // namespace tavapi
