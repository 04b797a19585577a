#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/DeviceBus.h"
#include "platform/devices/DeviceNotifications.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/PostingMutex.h"
#include "platform/ipc/Registry.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/ipc/WindowMessages.h"
#include "tavapi/DeviceClasses.h"
#include "tavapi/DeviceTable.h"
#include "tavapi/SharedTable.h"
#include "tavapi/TAVAPI.h"

class CRIVDongleInterface;

namespace tavapi {

// The radio library's messages to the worker's hidden window, and the version asked of it.
inline constexpr uint32_t kRadioMessage = 0x8010;
inline constexpr uint32_t kRadioVersion = 0x01000206;
// The radio library's events (wParam).
inline constexpr uint32_t kRadioDeviceAppeared = 1;
inline constexpr uint32_t kRadioDeviceLeft = 2;
inline constexpr uint32_t kRadioDataReady = 3;
// The radio library's kind of a mobile pad.
inline constexpr uint8_t kRadioKindMobilePad = 2;
// Arrivals wait this long (the driver finishes starting the device), each on a timer of its own.
inline constexpr uint32_t kArrivalDelayMs = 250;
inline constexpr uint32_t kFirstArrivalTimer = 100;
inline constexpr std::size_t kPendingArrivals = 4;
// The worker reads every device it holds on this timer.
inline constexpr uint32_t kPollTimer = 1;
inline constexpr uint32_t kPollPeriodMs = 8;
inline constexpr uint32_t kPollLockMs = 8;
// The exported calls wait this long for the shared table.
inline constexpr uint32_t kCallLockMs = 5000;

// Device arrivals waiting for their delay: four buffers, each with its timer.
class PendingArrivals {
public:
    // Holds `notice`: the buffer it went into, or nothing when all four are busy (it is then
    // handled at once).
    [[nodiscard]] std::optional<std::size_t> Hold(platform::DeviceNotice notice);
    // Takes the notice of buffer `index` (nothing when it is empty or out of range).
    [[nodiscard]] std::optional<platform::DeviceNotice> Take(std::size_t index);

private:
    std::array<std::optional<platform::DeviceNotice>, kPendingArrivals> buffers_;
};

// The library's state in one process, from the first CreateInterface to the last Release: the
// shared table and its mutex, this process's client, the five device classes and the worker
// thread with its hidden window (device arrivals and departures, wireless pads, liveness).
class TavProcess {
public:
    // Builds the state (or joins the one other processes built); null when the shared table
    // cannot be had (the reason as a debug line).
    [[nodiscard]] static std::unique_ptr<TavProcess> Start(const ClientIdentity& client);
    ~TavProcess();
    TavProcess(const TavProcess&) = delete;
    TavProcess& operator=(const TavProcess&) = delete;

    [[nodiscard]] const ClientIdentity& Client() const { return client_; }
    // Writes a changed registration (a second window, hidden mode) into this client's record;
    // false (nothing changed) when the table could not be had.
    [[nodiscard]] bool UpdateClient(const ClientIdentity& client);
    // True on the library's own thread, where a client's direct window procedure may run.
    [[nodiscard]] static bool OnLibraryThread();

    int32_t GetDeviceCount();
    int32_t GetDeviceInfo(int32_t index, DJDEVINFO* info);
    int32_t Open(int32_t index, uint16_t* handle);
    int32_t Close(uint16_t handle);
    int32_t GetDeviceIndex(uint16_t handle);
    int32_t EnumDeviceProperties(uint16_t handle, TAVPropertyCallback callback, intptr_t user);
    int32_t GetPropertyValue(uint16_t handle, uint16_t id, uint16_t subIndex, void* buffer, uint32_t* length);
    int32_t SetPropertyValue(uint16_t handle, uint16_t id, uint16_t subIndex, const void* data, uint32_t length);

private:
    TavProcess(const ClientIdentity& client, platform::NamedMutex mutex);

    // Holds the table's mutex; messages posted meanwhile go out when the thread's outermost lock
    // is released. A previous holder's death is repaired on the spot.
    class TableLock {
    public:
        TableLock(TavProcess& process, uint32_t timeoutMs);
        TableLock(const TableLock&) = delete;
        TableLock& operator=(const TableLock&) = delete;
        [[nodiscard]] bool Owns() const { return lock_.Owns(); }

    private:
        platform::PostingMutex::Lock lock_;
    };
    // The worker waits for the table without a bound, but gives up when the process ends.
    [[nodiscard]] std::unique_ptr<TableLock> LockForWorker();

    [[nodiscard]] bool Join();
    void BuildTable();
    void AttachToTable();
    void PlaceSoftwareDevice();
    void PlaceRadioPads();
    void PurgeDeadClients();
    void RepairAbandonedTable();
    void PostToClients(uint32_t wParam, uint32_t lParam);
    void PostToHiddenClients(uint32_t wParam, uint32_t lParam);
    void Post(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam);
    [[nodiscard]] DeviceClass* ClassOf(int32_t deviceClass) const;
    [[nodiscard]] int SlotOfHandle(uint16_t handle) const;
    [[nodiscard]] ChangeSink ChangesOf(std::size_t slot);
    void PollDevices();
    [[nodiscard]] static std::string ModelKey(int32_t deviceClass);
    [[nodiscard]] int32_t OpenControlPanel(int32_t deviceClass, const void* data, uint32_t length);
    [[nodiscard]] bool StoreTrace(int32_t on);

    // The worker thread and its hidden window.
    void RunWorker(std::promise<void>& ready);
    int32_t HiddenWindowProcedure(uint32_t message, uint32_t wParam, uint32_t lParam);
    void DeviceChanged(uint32_t event, uint32_t noticeNumber);
    void ArrivalTimer(uint32_t timer);
    void ProcessArrival(const platform::DeviceNotice& notice);
    void ProcessDeparture(const platform::DeviceNotice& notice);
    void RadioEvent(uint32_t event, uint32_t lParam);
    void RadioPadAppeared(uint32_t index);
    void RadioPadLeft(uint32_t radioHandle);
    void ReadPadPackets(uint16_t radioHandle);
    // The radio handle of the pad at the radio library's device index `index`, or 0.
    [[nodiscard]] uint16_t RadioHandleOfIndex(int32_t index) const;
    bool PlacePad(std::size_t slot, int32_t index, uint16_t radioHandle);
    [[nodiscard]] uint16_t OpenRadioLink(uint32_t radioId);
    [[nodiscard]] int32_t AddOpeningOf(std::size_t slot, uint16_t* handle);
    void CloseRadioLink(DeviceSlot& slot);
    void CloseOwnRadioLinks();

    ClientIdentity client_;
    platform::PostingMutex mutex_; // messages posted under it go out when it is let go
    std::optional<platform::SharedMemory> block_;
    SharedTable* table_ = nullptr; // in block_, once joined
    const platform::DeviceBus bus_;
    const platform::Registry registry_;
    std::array<std::unique_ptr<DeviceClass>, kClassCount> classes_;

    std::thread worker_;
    std::map<uint32_t, uint16_t> ownLinks_; // radio links this process opened: dongle handle, link handle (table locked)
    std::atomic<bool> stopWorker_{false};
    std::atomic<platform::WindowHandle> hiddenWindow_{0};
    std::atomic<CRIVDongleInterface*> radio_{nullptr};
    PendingArrivals pendingArrivals_; // worker thread only
    std::chrono::steady_clock::time_point purgeUntil_{}; // under the table's mutex
    std::unique_ptr<platform::DeviceNotifier> notifier_; // worker thread only
};

// The names of the shared table and its mutex: the fixed names, followed by "@" and
// $MIXORA_SHARED_NAMESPACE when that is set (separate sets of processes on one machine: tests).
[[nodiscard]] std::string SharedTableName();
[[nodiscard]] std::string SharedMutexName();

} // namespace tavapi
