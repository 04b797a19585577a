#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/devices/DeviceBus.h"
#include "rivdongle/SharedTable.h"

namespace rivdongle {

// One packet read from a dongle, copied out of its report.
struct ReceivedPacket {
    std::array<uint8_t, kMaxRadioPacket> bytes{};
    std::size_t length = 0;
};

// The worker of one dongle slot in this process: a thread that reads the dongle's radio packets
// in order and hands each (or, after 100 ms without one, nothing) to `step`, checking every
// 10 ms whether it must stop. Without a dongle it waits for one. Writes to the dongle may come
// from any thread.
class DongleWorker {
public:
    using Step = std::function<void(std::size_t slot, const ReceivedPacket* packet)>;

    DongleWorker(std::size_t slot, Step step);
    ~DongleWorker(); // stops and joins the thread
    DongleWorker(const DongleWorker&) = delete;
    DongleWorker& operator=(const DongleWorker&) = delete;

    // The dongle of this slot, opened by this process (null: none).
    void Attach(std::shared_ptr<platform::DeviceHandle> dongle);
    void Detach();
    // The path of the attached dongle, upper case ("" when none).
    [[nodiscard]] std::string AttachedPath() const;
    // Sends one output report to the dongle; false without a dongle or when the write failed.
    bool Write(const uint8_t* report, std::size_t length);

private:
    void Run();
    [[nodiscard]] std::shared_ptr<platform::DeviceHandle> Dongle() const;
    // Waits up to 100 ms for a packet, in steps of 10 ms; false when none came.
    bool ReadPacket(platform::DeviceHandle& dongle, ReceivedPacket& packet);

    const std::size_t slot_;
    const Step step_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<platform::DeviceHandle> dongle_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace rivdongle
