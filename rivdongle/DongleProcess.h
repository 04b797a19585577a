#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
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
#include "rivdongle/DongleWorker.h"
#include "rivdongle/RIVDongle.h"
#include "rivdongle/RadioLink.h"

namespace rivdongle {

// The dongles' device-interface class.
inline constexpr const char* kDongleClassGuid = "32EABD09-0F8A-4649-84BC-59D7EA0C1157";
// The hidden window's names, for the log.
inline constexpr const char* kHiddenWindowClass = "RIVCLASS";
inline constexpr const char* kHiddenWindowName = "RIVHWND";
// Dongle arrivals wait this long (the driver finishes starting the device), one timer each.
inline constexpr uint32_t kArrivalDelayMs = 1000;
inline constexpr uint32_t kFirstArrivalTimer = 2000;
inline constexpr std::size_t kPendingArrivals = 4;
// The exported calls wait this long for the shared table.
inline constexpr uint32_t kCallLockMs = 5000;

// What this process registered with CreateInterface.
struct ClientIdentity {
    uint32_t window = 0;
    uint32_t message = 0;
    uint32_t version = 0;
    friend bool operator==(const ClientIdentity&, const ClientIdentity&) = default;
};

// The library's state in one process, from the first CreateInterface to the last Release: the
// shared table and its mutex, the client's record in it, a worker per dongle slot and the
// notification worker with its hidden window.
class DongleProcess final : private LinkEnvironment {
public:
    // Builds the state (or attaches to the one other processes built); null when the shared
    // table cannot be had or no client record is free (the reason is written as a debug line).
    [[nodiscard]] static std::unique_ptr<DongleProcess> Start(const ClientIdentity& client);
    ~DongleProcess() override;
    DongleProcess(const DongleProcess&) = delete;
    DongleProcess& operator=(const DongleProcess&) = delete;

    [[nodiscard]] const ClientIdentity& Client() const { return client_; }
    // True on the library's own threads, where a client's direct window procedure may run.
    [[nodiscard]] static bool OnLibraryThread();

    int32_t GetDeviceCount();
    int32_t GetDeviceInfo(int32_t index, RFDEVINFO* info);
    int32_t GetDeviceIndex(uint16_t radioHandle);
    int32_t Open(int32_t index, uint16_t* radioHandle);
    int32_t Close(uint16_t radioHandle);
    int32_t SendPacket(uint16_t radioHandle, const uint8_t* bytes, uint32_t length, bool force);
    int32_t GetPacket(uint16_t radioHandle, uint8_t* buffer, uint32_t* length);
    int32_t GetVersions(uint16_t radioHandle, uint16_t* dongleVersion, uint16_t* deviceVersion);
    int32_t GetTEWVersions(uint16_t* dongleVersion, uint16_t* deviceVersion);
    int32_t DeleteNetworkAddress();

private:
    DongleProcess(const ClientIdentity& client, platform::NamedMutex mutex);

    // Maps the table under its mutex (its first user builds it), registers the client and starts
    // the notification worker; false when that fails. The base network address is read, or made,
    // under the mutex too.
    [[nodiscard]] bool Join();
    // Join's steps, the table locked.
    void BuildTable();
    void AttachToTable();
    [[nodiscard]] bool RegisterClient();
    void ClearClientsOfEndedProcesses();
    void PurgeDeadClients();
    template <typename IsGone> void ReleaseDevicesOf(IsGone&& isGone);
    template <typename IsGone> void ClearClientsWhere(IsGone&& isGone);
    [[nodiscard]] std::size_t SlotIndex(const DongleSlot& slot) const
    {
        return static_cast<std::size_t>(&slot - table_->slots);
    }
    // After a holder of the table died: puts the table back in range (mapping it for the purpose
    // when this process has not joined yet).
    void RepairAbandonedTable();
    static void RepairTable(SharedTable& table);

    // Holds the table's mutex; messages posted meanwhile go out when the thread's outermost lock
    // is released. A previous holder's death is repaired on the spot.
    class TableLock {
    public:
        TableLock(DongleProcess& process, uint32_t timeoutMs);
        TableLock(const TableLock&) = delete;
        TableLock& operator=(const TableLock&) = delete;
        [[nodiscard]] bool Owns() const { return lock_.Owns(); }

    private:
        platform::PostingMutex::Lock lock_;
    };

    // The dongle workers' step: the link's worker steps when this process handles the packets.
    void WorkerStep(std::size_t slot, const ReceivedPacket* packet);
    [[nodiscard]] bool HandlesPackets() const;

    // Dongles coming and going.
    void PlaceDongle(const std::string& path);
    void RemoveDongle(const std::string& path);
    [[nodiscard]] DongleSlot* SlotOfPath(const std::string& upperPath);

    // The notification worker.
    void RunNotifications(std::promise<void>& watching);
    int32_t HiddenWindowProcedure(uint32_t message, uint32_t wParam, uint32_t lParam);
    void DeviceChanged(uint32_t event, uint32_t noticeNumber);
    void ArrivalTimer(uint32_t timer);

    // Exported-call helpers.
    [[nodiscard]] DongleSlot* SlotOfHandle(uint16_t radioHandle);
    // Runs `call` on the slot of a radio handle with the table locked; kFail when the lock is not
    // had in time or no dongle has that handle.
    template <typename Call> int32_t WithSlot(uint16_t radioHandle, Call&& call);
    [[nodiscard]] DongleSlot* ActiveSlot(int32_t index);

    // LinkEnvironment.
    uint32_t NowMs() override;
    UtcTime NowUtc() override;
    void SleepUntilMs(uint32_t ms) override;
    bool WriteToDongle(std::size_t slot, const uint8_t* frame, std::size_t length) override;
    void Post(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) override;
    void Debug(std::string_view line) override;
    CadTable& Cads(uint32_t nad) override;
    void SaveCads(uint32_t nad) override;

    const ClientIdentity client_;
    platform::PostingMutex mutex_; // messages posted under it go out when it is let go
    std::optional<platform::SharedMemory> block_;
    SharedTable* table_ = nullptr; // in block_, once joined
    bool registered_ = false;
    std::size_t clientIndex_ = 0; // this state's client record
    std::array<bool, kDongleSlotCount> handledPackets_{}; // per worker: it handled at its last step
    const platform::DeviceBus bus_;
    const platform::Registry registry_;
    uint32_t baseNad_ = 0;
    std::map<uint32_t, CadTable> cadTables_; // by network address; used under the table's mutex
    std::atomic<uint32_t> lastPurgeMs_{0};

    std::array<std::unique_ptr<DongleWorker>, kDongleSlotCount> workers_;

    std::thread notificationThread_;
    std::atomic<bool> stopNotifications_{false};
    std::atomic<platform::WindowHandle> hiddenWindow_{0};
    std::array<std::optional<std::string>, kPendingArrivals> pendingArrivals_; // notification thread only
    std::unique_ptr<platform::DeviceNotifier> notifier_; // notification thread only
};

// The names of the shared table and its mutex: the fixed names, followed by "@" and
// $MIXORA_SHARED_NAMESPACE when that is set (separate sets of processes on one machine: tests).
[[nodiscard]] std::string SharedTableName();
[[nodiscard]] std::string SharedMutexName();

} // namespace rivdongle
