#include "rivdongle/DongleProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>
#include <utility>

#include <unistd.h>

#include "platform/ipc/DebugOutput.h"
#include "platform/devices/DeviceNotifications.h"
#include "platform/devices/PowerNotifications.h"

namespace rivdongle {

namespace {

// Set on the library's own threads (workers, notifications): a client's direct window procedure
// called there must not tear the library down on the spot.
thread_local bool onLibraryThread = false;

// How long Open waits for the current owner's window to answer the liveness query.
constexpr auto kLivenessWait = std::chrono::milliseconds(1000);
// Client records of processes that died are cleared this often by the workers.
constexpr uint32_t kPurgeEveryMs = 1000;
// How long the purge waits for a client window's answer (a busy window is taken to be alive).
constexpr auto kPurgeQueryWait = std::chrono::milliseconds(20);
constexpr auto kNotificationPoll = std::chrono::milliseconds(10);
// How long Join waits for the notification worker to watch the dongles.
constexpr auto kWatchStartWait = std::chrono::seconds(2);
constexpr uint16_t kVersionFailure = 0xFFFF;
constexpr uint16_t kDeviceVersionFailure = 0xFFFE;
// Radio handles the calls accept (1 to 4 are given out).
constexpr uint16_t kFirstInvalidHandle = 6;

bool HandleInRange(uint16_t radioHandle)
{
    return radioHandle != 0 && radioHandle < kFirstInvalidHandle;
}

const platform::ClassGuid& DongleClass()
{
    static const platform::ClassGuid guid = *platform::ClassGuid::Parse(kDongleClassGuid);
    return guid;
}

std::string SlotPath(const DongleSlot& slot)
{
    return std::string(slot.devicePath, strnlen(slot.devicePath, sizeof slot.devicePath));
}

// A device no client holds any more.
void ReleaseOwnership(DeviceRecord& device)
{
    device.ownerWindow = 0;
    device.ownerMessage = 0;
    device.open = 0;
}

// Copies a text of the shared table (perhaps unterminated) into a record's zero-filled field.
template <std::size_t N, std::size_t M> void CopyText(char (&target)[N], const char (&source)[M])
{
    std::memset(target, 0, N);
    std::memcpy(target, source, std::min(strnlen(source, M), N - 1));
}

} // namespace

std::string SharedTableName()
{
    return platform::NamespacedName(kSharedTableName);
}

std::string SharedMutexName()
{
    return platform::NamespacedName(kSharedMutexName);
}

// ---- Start and tear-down ------------------------------------------------------------------------

std::unique_ptr<DongleProcess> DongleProcess::Start(const ClientIdentity& client)
{
    platform::NamedMutexOpenResult mutex = platform::NamedMutex::Open(SharedMutexName());
    if (!mutex.mutex) {
        platform::DebugPrintf("RIVDongle: no shared table lock: %s\n", mutex.message.c_str());
        return nullptr;
    }
    std::unique_ptr<DongleProcess> process(new DongleProcess(client, std::move(*mutex.mutex)));
    if (!process->Join())
        return nullptr;
    return process;
}

DongleProcess::DongleProcess(const ClientIdentity& client, platform::NamedMutex mutex)
    : client_(client)
    , mutex_(std::move(mutex))
    , bus_(platform::DeviceBus::CreateDefault())
    , registry_(platform::Registry::Default())
{
    for (std::size_t slot = 0; slot < kDongleSlotCount; ++slot)
        workers_[slot] = std::make_unique<DongleWorker>(
            slot, [this](std::size_t which, const ReceivedPacket* packet) { WorkerStep(which, packet); });
}

bool DongleProcess::Join()
{
    // Dongles are watched before the table is built, so that none plugged meanwhile is missed.
    auto watching = std::make_shared<std::promise<void>>(); // shared: Join may stop waiting first
    std::future<void> watchingStarted = watching->get_future();
    notificationThread_ = std::thread([this, watching] { RunNotifications(*watching); });
    if (watchingStarted.wait_for(kWatchStartWait) != std::future_status::ready)
        platform::DebugPrintf(
            "RIVDongle: dongle notifications are late; dongles plugged now may be missed\n");
    {
        TableLock lock(*this, kCallLockMs);
        if (!lock.Owns()) {
            platform::DebugPrintf("RIVDongle: the shared table stayed locked for %u ms\n", kCallLockMs);
            return false;
        }
        // Read, and made when missing, under the lock: processes starting together place every
        // dongle on the same network.
        baseNad_ = LoadOrCreateBaseNad(registry_, NowUtc());
        // Opened under the mutex, so that its first user builds it before anyone else reads it.
        platform::SharedMemoryOpenResult opened
            = platform::SharedMemory::Open(SharedTableName(), kSharedTableSize);
        if (!opened.block) {
            platform::DebugPrintf("RIVDongle: no shared table: %s\n", opened.message.c_str());
            return false;
        }
        block_ = std::move(opened.block);
        table_ = static_cast<SharedTable*>(block_->Data());
        if (block_->Created())
            BuildTable();
        else
            AttachToTable();
        ClearClientsOfEndedProcesses();
        if (!RegisterClient()) {
            platform::DebugPrintf("RIVDongle: all %zu client records are taken\n", kClientRecordCount);
            return false;
        }
        ++table_->attachCounter;
    }
    return true;
}

DongleProcess::~DongleProcess()
{
    stopNotifications_ = true;
    if (notificationThread_.joinable())
        notificationThread_.join();
    for (auto& worker : workers_)
        worker.reset(); // joined: no worker step runs after this
    if (!table_)
        return;
    TableLock lock(*this, platform::kWaitForever);
    if (!lock.Owns()) {
        // The record and the devices this client held are left to the purge of dead clients.
        platform::DebugOutput("RIVDongle: the shared table cannot be locked; this client's record stays\n");
        return;
    }
    if (!registered_)
        return;
    // Only this state's own record: a new state of this process may have registered meanwhile.
    ClientRecord& record = table_->clients[clientIndex_];
    if (record.flag != 0 && record.window == client_.window)
        record = ClientRecord{};
    ReleaseDevicesOf([this](uint32_t owner) { return owner == client_.window; });
    if (table_->attachCounter > 0)
        --table_->attachCounter;
}

// The first process numbers the slots' radio handles and places the dongles present now.
void DongleProcess::BuildTable()
{
    *table_ = SharedTable{};
    for (std::size_t slot = 0; slot < kDongleSlotCount; ++slot)
        ClearSlot(*table_, slot);
    for (const std::string& path : bus_.Enumerate(DongleClass()))
        PlaceDongle(path);
}

// A later process opens the dongles the table already holds.
void DongleProcess::AttachToTable()
{
    for (std::size_t slot = 0; slot < kDongleSlotCount; ++slot) {
        const DongleSlot& dongle = table_->slots[slot];
        if (dongle.dongleClass == 0)
            continue;
        platform::DeviceOpenResult opened = bus_.Open(SlotPath(dongle));
        if (opened.handle)
            workers_[slot]->Attach(std::move(opened.handle));
    }
}

bool DongleProcess::RegisterClient()
{
    for (std::size_t index = 0; index < kClientRecordCount; ++index) {
        ClientRecord& record = table_->clients[index];
        if (record.flag != 0)
            continue;
        record = {client_.window, client_.message, client_.version, table_->attachCounter, 1};
        clientIndex_ = index;
        registered_ = true;
        return true;
    }
    return false;
}

// Devices whose owner `isGone` are released: nobody would take their packets, and another
// process could not open them.
template <typename IsGone> void DongleProcess::ReleaseDevicesOf(IsGone&& isGone)
{
    for (DongleSlot& slot : table_->slots)
        if (slot.device.ownerWindow != 0 && isGone(slot.device.ownerWindow))
            ReleaseOwnership(slot.device);
}

// Clears the client records whose window `isGone`, and releases the devices those windows held.
template <typename IsGone> void DongleProcess::ClearClientsWhere(IsGone&& isGone)
{
    for (ClientRecord& record : table_->clients)
        if (record.flag != 0 && isGone(record.window))
            record = ClientRecord{};
    ReleaseDevicesOf(isGone);
}

// A process that died keeps its client record and its devices; nobody would handle the packets
// if it held the first record. Called with the table locked: only the cheap check (no process of
// that id).
void DongleProcess::ClearClientsOfEndedProcesses()
{
    ClearClientsWhere([](uint32_t window) { return platform::ProcessIsGone(platform::WindowProcess(window)); });
}

// The thorough check, from a worker now and then: a client window that no longer exists (its
// process ended and the id was given to another, or it was destroyed without Release) is
// cleared too. The windows are asked without the table locked.
void DongleProcess::PurgeDeadClients()
{
    std::vector<uint32_t> windows;
    {
        TableLock lock(*this, platform::kWaitForever);
        if (!lock.Owns() || !table_)
            return;
        ClearClientsOfEndedProcesses();
        for (const ClientRecord& record : table_->clients)
            if (record.flag != 0 && platform::WindowProcess(record.window) != ::getpid())
                windows.push_back(record.window);
        for (const DongleSlot& slot : table_->slots)
            if (slot.device.ownerWindow != 0
                && platform::WindowProcess(slot.device.ownerWindow) != ::getpid())
                windows.push_back(slot.device.ownerWindow);
    }
    std::sort(windows.begin(), windows.end()); // a client owning a device is asked once
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    std::vector<uint32_t> dead;
    for (const uint32_t window : windows) {
        const platform::QueryResult asked
            = platform::QueryWindow(window, platform::kLivenessMessage, 0, 0, kPurgeQueryWait);
        if (asked.status == platform::QueryStatus::processGone
            || asked.status == platform::QueryStatus::noWindow
            || asked.status == platform::QueryStatus::malformedHandle)
            dead.push_back(window);
    }
    if (dead.empty())
        return;
    const auto isDead
        = [&](uint32_t window) { return std::find(dead.begin(), dead.end(), window) != dead.end(); };
    TableLock lock(*this, platform::kWaitForever);
    if (lock.Owns())
        ClearClientsWhere(isDead);
}

// ---- Workers ------------------------------------------------------------------------------------

bool DongleProcess::HandlesPackets() const
{
    for (const ClientRecord& record : table_->clients)
        if (record.flag != 0)
            return platform::WindowProcess(record.window) == ::getpid();
    return false;
}

void DongleProcess::WorkerStep(std::size_t slot, const ReceivedPacket* packet)
{
    onLibraryThread = true;
    uint32_t lastPurge = lastPurgeMs_.load();
    const uint32_t now = NowMs();
    if (ElapsedMs(lastPurge, now) >= kPurgeEveryMs && lastPurgeMs_.compare_exchange_strong(lastPurge, now))
        PurgeDeadClients(); // by one worker at a time
    TableLock lock(*this, platform::kWaitForever);
    if (!lock.Owns() || !table_)
        return;
    const bool handles = HandlesPackets();
    if (handles && !handledPackets_[slot])
        cadTables_.clear(); // another process stamped addresses meanwhile: read them afresh
    handledPackets_[slot] = handles;
    if (!handles || table_->slots[slot].dongleClass == 0)
        return; // another process answers the dongle's packets
    KeepNetworkAddress(*table_, slot, *this);
    if (packet)
        HandlePacket(*table_, slot, packet->bytes.data(), packet->length, *this);
    else
        CheckTimeOut(*table_, slot, *this);
}

// ---- Dongles coming and going -------------------------------------------------------------------

DongleSlot* DongleProcess::SlotOfPath(const std::string& upperPath)
{
    for (DongleSlot& slot : table_->slots)
        if (slot.dongleClass != 0 && platform::UpperCasePath(SlotPath(slot)) == upperPath)
            return &slot;
    return nullptr;
}

// Puts an arrived dongle into its slot (the same one when it was there before) or the first free
// one, and lets this process's worker of that slot read it. Called with the table locked.
void DongleProcess::PlaceDongle(const std::string& path)
{
    const std::string upperPath = platform::UpperCasePath(path);
    if (upperPath.size() >= kDevicePathSize)
        return;
    platform::DeviceOpenResult opened = bus_.Open(path);
    if (!opened.handle) {
        platform::DebugPrintf(
            "RIVDongle: cannot open the dongle %s: %s\n", path.c_str(), opened.message.c_str());
        return;
    }
    DongleSlot* slot = SlotOfPath(upperPath);
    if (!slot) {
        const auto free = std::find_if(std::begin(table_->slots), std::end(table_->slots),
            [](const DongleSlot& candidate) { return candidate.dongleClass == 0; });
        if (free == std::end(table_->slots))
            return; // four dongles already
        slot = &*free;
        const std::size_t index = SlotIndex(*slot);
        const platform::DeviceAttributes attributes = opened.handle->Attributes();
        ClearSlot(*table_, index);
        slot->dongleClass = 1;
        slot->vendorId = attributes.vendorId;
        slot->productId = attributes.productId;
        slot->dongleVersion = attributes.release;
        slot->nad = DongleNad(baseNad_, index);
        std::memcpy(slot->devicePath, upperPath.c_str(), upperPath.size() + 1);
    }
    workers_[SlotIndex(*slot)]->Attach(std::move(opened.handle));
}

// A dongle left: its slot is cleared (keeping its handle), and clients hear of its device.
void DongleProcess::RemoveDongle(const std::string& path)
{
    const std::string upperPath = platform::UpperCasePath(path);
    for (auto& worker : workers_)
        if (worker->AttachedPath() == upperPath)
            worker->Detach();
    TableLock lock(*this, platform::kWaitForever);
    DongleSlot* slot = lock.Owns() && table_ ? SlotOfPath(upperPath) : nullptr;
    if (!slot)
        return; // another process cleared it first
    const bool deviceWasActive = slot->device.kind != kKindNone;
    const uint16_t radioHandle = slot->radioHandle;
    ClearSlot(*table_, SlotIndex(*slot));
    if (deviceWasActive)
        PostToClients(*table_, kDeviceLeft, radioHandle, *this);
}

// ---- The notification worker --------------------------------------------------------------------

void DongleProcess::RunNotifications(std::promise<void>& watching)
{
    onLibraryThread = true;
    const platform::WindowHandle window = platform::CreateWindow(
        [this](platform::WindowHandle, uint32_t message, uint32_t wParam, uint32_t lParam) {
            return HiddenWindowProcedure(message, wParam, lParam);
        });
    if (!window) {
        platform::DebugPrintf(
            "RIVDongle: cannot create the %s window %s\n", kHiddenWindowClass, kHiddenWindowName);
        watching.set_value();
        return;
    }
    hiddenWindow_ = window;
    notifier_ = std::make_unique<platform::DeviceNotifier>(bus_);
    const uint32_t registration = notifier_->RegisterInterface(window, DongleClass());
    platform::RegisterPowerNotification(window);
    watching.set_value();
    while (!stopNotifications_)
        if (const auto message = platform::GetMessage(kNotificationPoll))
            platform::DispatchMessage(*message);
    platform::UnregisterPowerNotification(window);
    if (registration != 0)
        notifier_->Unregister(registration);
    notifier_.reset();
    platform::DestroyWindow(window);
}

int32_t DongleProcess::HiddenWindowProcedure(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    switch (message) {
    case platform::kLivenessMessage:
        return 1;
    case platform::kDeviceChangeMessage:
        DeviceChanged(wParam, lParam);
        return 1;
    case platform::kTimerMessage:
        ArrivalTimer(wParam);
        return 0;
    case platform::kPowerBroadcastMessage:
        if (wParam == platform::kPowerResumeAutomatic) {
            platform::DebugOutput("Set Time Send NAD (to set Network Address from standby mode)\n");
            TableLock lock(*this, platform::kWaitForever);
            if (lock.Owns() && table_)
                ForgetNetworkAddressSent(*table_);
        }
        return 1;
    default:
        return 0;
    }
}

// An arrival waits in a free pending buffer for its timer; with all four busy it is placed now.
void DongleProcess::DeviceChanged(uint32_t event, uint32_t noticeNumber)
{
    const std::optional<platform::DeviceNotice> notice
        = notifier_ ? notifier_->TakeNotice(noticeNumber) : std::nullopt;
    if (!notice || notice->type != platform::DeviceNoticeType::DeviceInterface)
        return;
    if (event == platform::kDeviceRemoveComplete) {
        RemoveDongle(notice->path);
        return;
    }
    if (event != platform::kDeviceArrival)
        return;
    for (std::size_t pending = 0; pending < kPendingArrivals; ++pending) {
        if (!pendingArrivals_[pending]) {
            pendingArrivals_[pending] = notice->path;
            platform::SetTimer(hiddenWindow_, kFirstArrivalTimer + static_cast<uint32_t>(pending),
                std::chrono::milliseconds(kArrivalDelayMs));
            return;
        }
    }
    TableLock lock(*this, platform::kWaitForever);
    if (lock.Owns() && table_)
        PlaceDongle(notice->path);
}

void DongleProcess::ArrivalTimer(uint32_t timer)
{
    if (timer < kFirstArrivalTimer || timer >= kFirstArrivalTimer + kPendingArrivals)
        return;
    const std::size_t pending = timer - kFirstArrivalTimer;
    platform::KillTimer(hiddenWindow_, timer);
    const std::optional<std::string> path = std::exchange(pendingArrivals_[pending], std::nullopt);
    if (!path)
        return;
    TableLock lock(*this, platform::kWaitForever);
    if (lock.Owns() && table_)
        PlaceDongle(*path);
}

// ---- Exported calls -----------------------------------------------------------------------------

DongleSlot* DongleProcess::SlotOfHandle(uint16_t radioHandle)
{
    for (DongleSlot& slot : table_->slots)
        if (slot.radioHandle == radioHandle && slot.dongleClass != 0)
            return &slot;
    return nullptr;
}

DongleSlot* DongleProcess::ActiveSlot(int32_t index)
{
    int32_t seen = 0;
    for (DongleSlot& slot : table_->slots)
        if (HasActiveDevice(slot) && seen++ == index)
            return &slot;
    return nullptr;
}

template <typename Call> int32_t DongleProcess::WithSlot(uint16_t radioHandle, Call&& call)
{
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return kFail;
    DongleSlot* slot = SlotOfHandle(radioHandle);
    return slot ? call(*slot) : kFail;
}

int32_t DongleProcess::GetDeviceCount()
{
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return 0;
    return static_cast<int32_t>(
        std::count_if(std::begin(table_->slots), std::end(table_->slots), HasActiveDevice));
}

int32_t DongleProcess::GetDeviceInfo(int32_t index, RFDEVINFO* info)
{
    if (!info || info->cbSize != sizeof(RFDEVINFO))
        return kInvalidArgument;
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return kFail;
    const DongleSlot* slot = ActiveSlot(index);
    if (!slot)
        return kFail;
    const DeviceRecord& device = slot->device;
    CopyText(info->szProductName, device.productName);
    CopyText(info->szDisplayName, device.displayName);
    info->usVendorId = slot->vendorId;
    info->usProductId = slot->productId;
    info->ucCAD = device.cad;
    info->ucDeviceKind = device.kind;
    info->ucState = static_cast<uint8_t>((device.statusReported ? 1 : 0) | (device.open ? 2 : 0));
    info->ucReserved = 0;
    info->usDongleVersion = slot->dongleVersion;
    info->usReserved = 0;
    return kSuccess;
}

int32_t DongleProcess::GetDeviceIndex(uint16_t radioHandle)
{
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return -1;
    for (std::size_t slot = 0; slot < kDongleSlotCount; ++slot)
        if (table_->slots[slot].radioHandle == radioHandle)
            return ActiveDeviceIndex(*table_, slot);
    return -1;
}

int32_t DongleProcess::Open(int32_t index, uint16_t* radioHandle)
{
    if (!radioHandle)
        return kInvalidArgument;
    uint32_t owner = 0;
    uint16_t handle = 0;
    {
        TableLock lock(*this, kCallLockMs);
        if (!lock.Owns())
            return kFail;
        const DongleSlot* slot = ActiveSlot(index);
        if (!slot)
            return kFail;
        owner = slot->device.ownerWindow;
        handle = slot->radioHandle;
    }
    // The owner is asked outside the lock: its process may be waiting for the table itself.
    if (owner != 0 && owner != client_.window && platform::WindowAnswersLiveness(owner, kLivenessWait))
        return kOutOfMemory;
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return kFail;
    DongleSlot* slot = SlotOfHandle(handle);
    if (!slot || slot->device.kind == kKindNone || slot->device.ownerWindow != owner)
        return kFail; // it left or someone else took it meanwhile
    slot->device.ownerWindow = client_.window;
    slot->device.ownerMessage = client_.message;
    ++slot->device.openCount;
    slot->device.open = 1;
    *radioHandle = handle;
    return kSuccess;
}

int32_t DongleProcess::Close(uint16_t radioHandle)
{
    if (!HandleInRange(radioHandle))
        return kInvalidArgument;
    return WithSlot(radioHandle, [&](DongleSlot& slot) {
        if (slot.device.open && slot.device.ownerWindow != client_.window)
            return kFail;
        ReleaseOwnership(slot.device);
        return kSuccess;
    });
}

int32_t DongleProcess::SendPacket(uint16_t radioHandle, const uint8_t* bytes, uint32_t length, bool force)
{
    if (radioHandle >= kFirstInvalidHandle) {
        platform::DebugOutput("SendPacket Error ----> E_INVALIDARG!!!\n");
        return kInvalidArgument;
    }
    if (radioHandle == 0 || !bytes || length == 0)
        return kInvalidArgument;
    if (length > kMaxRadioPacket) {
        platform::DebugOutput("SendPacket Error ----> E_OUTOFMEMORY!!!\n");
        return kOutOfMemory;
    }
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns()) {
        platform::DebugOutput("SendPacket Error ----> WAIT_TIMEOUT!!!\n");
        return kFail;
    }
    DongleSlot* slot = SlotOfHandle(radioHandle);
    if (!slot)
        return kFail;
    return SendClientPacket(*table_, SlotIndex(*slot), bytes, length, force, *this);
}

int32_t DongleProcess::GetPacket(uint16_t radioHandle, uint8_t* buffer, uint32_t* length)
{
    if (!HandleInRange(radioHandle) || !buffer || !length)
        return kInvalidArgument;
    return WithSlot(radioHandle, [&](DongleSlot& slot) {
        DeviceRecord& device = slot.device;
        if (device.ownerWindow != client_.window)
            return kFail;
        std::size_t packetLength = 0;
        if (TakeRingPacket(device, buffer, *length, packetLength, NowMs())) {
            *length = static_cast<uint32_t>(packetLength);
            return kSuccess;
        }
        if (packetLength == 0)
            return kFail; // nothing waits
        // The waiting packet does not fit: it stays, and the caller learns the size it needs.
        *length = static_cast<uint32_t>(packetLength);
        return kOutOfMemory;
    });
}

int32_t DongleProcess::GetVersions(uint16_t radioHandle, uint16_t* dongleVersion, uint16_t* deviceVersion)
{
    if (dongleVersion)
        *dongleVersion = kVersionFailure;
    if (deviceVersion)
        *deviceVersion = kDeviceVersionFailure;
    if (!HandleInRange(radioHandle) || !dongleVersion || !deviceVersion)
        return kInvalidArgument;
    return WithSlot(radioHandle, [&](const DongleSlot& slot) {
        *dongleVersion = slot.dongleVersion;
        *deviceVersion = slot.device.deviceVersion;
        return kSuccess;
    });
}

int32_t DongleProcess::GetTEWVersions(uint16_t* dongleVersion, uint16_t* deviceVersion)
{
    if (dongleVersion)
        *dongleVersion = kVersionFailure;
    if (deviceVersion)
        *deviceVersion = kDeviceVersionFailure;
    if (!dongleVersion || !deviceVersion)
        return kInvalidArgument;
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return kFail;
    const DongleSlot* first = nullptr;
    for (const DongleSlot& slot : table_->slots) {
        if (slot.dongleClass == 0)
            continue;
        if (!first)
            first = &slot;
        if (slot.device.kind == kKindWirelessRemote) {
            *dongleVersion = slot.dongleVersion;
            *deviceVersion = slot.device.deviceVersion;
            return kSuccess;
        }
    }
    if (!first)
        return kFail;
    *dongleVersion = first->dongleVersion;
    *deviceVersion = 0;
    return kSuccess;
}

int32_t DongleProcess::DeleteNetworkAddress()
{
    const platform::RegistryResult result = DeleteBaseNad(registry_);
    return result == platform::RegistryResult::Success || result == platform::RegistryResult::NotFound
        ? kSuccess
        : kFail;
}

// ---- The link's environment ---------------------------------------------------------------------

uint32_t DongleProcess::NowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(
        static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

UtcTime DongleProcess::NowUtc()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    const auto millis
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return {static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint16_t>(parts.tm_mon + 1),
        static_cast<uint16_t>(parts.tm_mday), static_cast<uint16_t>(parts.tm_hour),
        static_cast<uint16_t>(parts.tm_min), static_cast<uint16_t>(parts.tm_sec),
        static_cast<uint16_t>(millis)};
}

void DongleProcess::SleepUntilMs(uint32_t ms)
{
    const uint32_t now = NowMs();
    const auto wait = static_cast<int32_t>(ms - now);
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

// A frame goes to the dongle as one output report after the report id 0: the dongle numbers no
// reports, and the device layer takes an output report's first byte as its id.
bool DongleProcess::WriteToDongle(std::size_t slot, const uint8_t* frame, std::size_t length)
{
    if (slot >= kDongleSlotCount || !workers_[slot] || length + 1 > platform::kMaxReportSize)
        return false;
    uint8_t report[platform::kMaxReportSize] = {0};
    std::memcpy(report + 1, frame, length);
    return workers_[slot]->Write(report, length + 1);
}

// Messages go out once the table is unlocked: a client's direct window procedure runs at once and
// may call the library back.
void DongleProcess::Post(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam)
{
    mutex_.Post(window, message, wParam, lParam);
}

bool DongleProcess::OnLibraryThread()
{
    return onLibraryThread;
}

// ---- The table's lock ---------------------------------------------------------------------------

DongleProcess::TableLock::TableLock(DongleProcess& process, uint32_t timeoutMs)
    : lock_(process.mutex_, timeoutMs)
{
    if (lock_.Abandoned())
        process.RepairAbandonedTable();
}

// The lock tells of its holder's death only once, to whoever takes it next: the table is
// repaired now, whichever thread took it and whether or not this process has joined yet (before
// the join it is mapped for the repair alone; a table that nobody had is new and whole).
void DongleProcess::RepairAbandonedTable()
{
    platform::DebugOutput("RIVDongle: the shared table's previous holder died; checking the table\n");
    if (table_) {
        RepairTable(*table_);
        return;
    }
    const platform::SharedMemoryOpenResult opened
        = platform::SharedMemory::Open(SharedTableName(), kSharedTableSize);
    if (opened.block && !opened.block->Created())
        RepairTable(*static_cast<SharedTable*>(opened.block->Data()));
}

// A process died holding the table: whatever it was writing may be half done. Values that no
// code path would leave are put back in range, so that nothing reads past a ring or a name.
void DongleProcess::RepairTable(SharedTable& table)
{
    for (std::size_t index = 0; index < kDongleSlotCount; ++index) {
        DongleSlot& slot = table.slots[index];
        slot.radioHandle = static_cast<uint16_t>(index + 1);
        slot.devicePath[kDevicePathSize - 1] = 0;
        DeviceRecord& device = slot.device;
        if (device.kind > kKindMobilePad)
            device.kind = kKindNone;
        device.productName[kNameTextSize - 1] = 0;
        device.displayName[kNameTextSize - 1] = 0;
        device.ringRead %= kReceiveRingSize;
        device.ringWrite %= kReceiveRingSize;
        device.ringCount = std::min<uint32_t>(device.ringCount, kReceiveRingSize);
        for (RingEntry& entry : device.ring)
            entry.length = std::min<uint8_t>(entry.length, kMaxRadioPacket);
    }
}

void DongleProcess::Debug(std::string_view line)
{
    platform::DebugOutput(line);
}

CadTable& DongleProcess::Cads(uint32_t nad)
{
    auto found = cadTables_.find(nad);
    if (found == cadTables_.end())
        found = cadTables_.emplace(nad, LoadCadTable(registry_, nad)).first;
    return found->second;
}

void DongleProcess::SaveCads(uint32_t nad)
{
    const platform::RegistryResult result = SaveCadTable(registry_, nad, Cads(nad));
    if (result != platform::RegistryResult::Success)
        platform::DebugPrintf("RIVDongle: the address table of NAD %06X was not saved (error %u)\n", nad,
            static_cast<unsigned>(result));
}

} // namespace rivdongle
