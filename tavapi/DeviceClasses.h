#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/devices/DeviceBus.h"
#include "tavapi/DeviceTable.h"
#include "tavapi/ConsoleSettings.h"
#include "tavapi/PropertyModel.h"
#include "tavapi/SharedTable.h"

namespace tavapi {

// One device class in one process: what this process holds of the class's devices (its open
// device handles) and the class's operations on their slots. Every operation is called with the
// shared table locked, on the library's worker thread or a client's calling thread.
class DeviceClass {
public:
    explicit DeviceClass(int32_t deviceClass);
    virtual ~DeviceClass() = default;
    DeviceClass(const DeviceClass&) = delete;
    DeviceClass& operator=(const DeviceClass&) = delete;

    [[nodiscard]] int32_t Id() const { return facts_.deviceClass; }
    [[nodiscard]] const ModelFacts& Facts() const { return facts_; }
    // The device-interface class its devices are published under; none for the software device
    // and the wireless pad.
    [[nodiscard]] const std::optional<platform::ClassGuid>& InterfaceClass() const { return interfaceClass_; }

    // Takes up the device just placed in `slot` (this process found it), its properties at their
    // start values: false when it cannot be had, and the caller frees the slot again.
    bool Attach(SharedTable& table, std::size_t slot);
    // Takes up a device another process placed, or one that came back into its own slot; its
    // stored values stay.
    virtual bool Reattach(SharedTable& table, std::size_t slot) = 0;
    // Lets go of this process's hold on the device of `slot` (the slot itself is the caller's).
    virtual void Detach(std::size_t slot) = 0;
    // Lets go of this process's hold on the device at `upperPath`, wherever its slot went (another
    // process may have cleared it already).
    virtual void DetachPath(const std::string& upperPath) { (void)upperPath; }

    // The property model of the class's devices: definition `index` of the device in `slot` as
    // the client sees it (false past the last), reading a value, and writing one: the device
    // takes it first, and only then is it stored and the change told through `post`.
    virtual bool PropertyDefinition(const SharedTable& table, std::size_t slot, int index, bool hidden, DJPROPDEF& out);
    virtual int32_t GetProperty(SharedTable& table, std::size_t slot, uint16_t id, uint16_t subIndex, bool hidden,
        void* buffer, uint32_t* length);
    virtual int32_t SetProperty(SharedTable& table, std::size_t slot, uint16_t id, uint16_t subIndex, bool hidden,
        const void* data, uint32_t length, const ChangeSink& post);
    // Reads the device's input and tells what changed (the worker's 8 ms tick).
    virtual void Poll(SharedTable& table, std::size_t slot, const ChangeSink& post);

protected:
    // Sends a checked write to the device; false when it refused (nothing is stored then).
    virtual bool Send(DeviceSlot& device, std::size_t slot, const PropertyDef& definition, int32_t value);

private:
    const ModelFacts& facts_;
    std::optional<platform::ClassGuid> interfaceClass_;
};

// The software device: always present in the first slot, nothing to open.
class SoftwareDeviceClass final : public DeviceClass {
public:
    SoftwareDeviceClass();
    bool Reattach(SharedTable&, std::size_t) override { return true; }
    void Detach(std::size_t) override { }
    int32_t GetProperty(SharedTable& table, std::size_t slot, uint16_t id, uint16_t subIndex, bool hidden,
        void* buffer, uint32_t* length) override;

protected:
    bool Send(DeviceSlot&, std::size_t, const PropertyDef&, int32_t) override { return true; }
};

// The USB consoles and the control pad: this process opens each device on the device bus.
class UsbDeviceClass final : public DeviceClass {
public:
    UsbDeviceClass(int32_t deviceClass, const platform::DeviceBus& bus, const platform::Registry& registry);
    bool Reattach(SharedTable& table, std::size_t slot) override;
    void Detach(std::size_t slot) override;
    void DetachPath(const std::string& upperPath) override;
    void Poll(SharedTable& table, std::size_t slot, const ChangeSink& post) override;
    // This process's handle to the device of `slot`, or null; it stays usable after a departure
    // (it then does nothing), so a write may go on without the table's lock.
    [[nodiscard]] std::shared_ptr<platform::DeviceHandle> Handle(std::size_t slot) const;
    // Carries out a planned setting write's steps through `handle`: false at the first the
    // device refused (or a request nobody answered in time).
    [[nodiscard]] static bool Carry(platform::DeviceHandle& handle, const SettingPlan& plan);

protected:
    bool Send(DeviceSlot& device, std::size_t slot, const PropertyDef& definition, int32_t value) override;

private:
    bool WriteReport(std::size_t slot, const std::vector<uint8_t>& report);
    bool SendLeds(DeviceSlot& device, std::size_t slot, const PropertyDef& definition, int32_t value);

    const platform::DeviceBus& bus_;
    const platform::Registry& registry_;
    std::array<std::shared_ptr<platform::DeviceHandle>, kSlotCount> handles_;
};

// The wireless pads: their slots hold the radio data; the radio link is opened by the process
// that opens the device (see the process's Open and Close).
class WirelessPadClass final : public DeviceClass {
public:
    // Sends a packet to the pad of a slot over its radio link; false when it cannot.
    using PacketSender = std::function<bool(const DeviceSlot& pad, const std::vector<uint8_t>& packet)>;
    explicit WirelessPadClass(PacketSender send);
    bool Reattach(SharedTable&, std::size_t) override { return true; }
    void Detach(std::size_t) override { }

protected:
    // LEDs and settings go to the pad as packets (MobilePad.h).
    bool Send(DeviceSlot& device, std::size_t slot, const PropertyDef& definition, int32_t value) override;

private:
    PacketSender send_;
};

} // namespace tavapi
