#include "tavapi/TavProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ipc/DebugOutput.h"
#include "rivdongle/RIVDongle.h"
#include "tavapi/ConsoleSettings.h"
#include "tavapi/MobilePad.h"

namespace tavapi {

namespace {

// Set on the library's worker thread: a client's direct window procedure called there must not
// tear the library down on the spot.
thread_local bool onLibraryThread = false;

// After a holder of the table died, its clients are looked for this long.
constexpr auto kPurgeAfterDeath = std::chrono::seconds(2);
// How long the worker's tear-down waits for the table to close its radio links.
constexpr uint32_t kWorkerTeardownLockMs = 1000;
// How long Start waits for the worker to watch the devices and reach the radio library: long
// enough for a loaded two-core machine.
constexpr auto kWorkerStartWait = std::chrono::seconds(10);
constexpr auto kWorkerPoll = std::chrono::milliseconds(10);
// The worker's table waits, in steps that let it see the process ending.
constexpr uint32_t kWorkerLockStepMs = 100;
// The radio library hands out these radio handles (one per dongle slot).
constexpr uint16_t kFirstRadioHandle = 1;
constexpr uint16_t kLastRadioHandle = 4;

bool WindowIsGone(uint32_t window)
{
    return platform::ProcessIsGone(platform::WindowProcess(window));
}

// The client record's registrations, each with its message id.
template <typename Visit> void ForEachRegistration(const ClientRecord& record, Visit&& visit)
{
    if (record.window != 0)
        visit(record.window, record.message);
    if (record.secondWindow != 0)
        visit(record.secondWindow, record.secondMessage);
}

uint32_t Halves(uint32_t low, uint32_t high)
{
    return (low & 0xFFFF) | (high << 16);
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

// ---- Pending arrivals ---------------------------------------------------------------------------

std::optional<std::size_t> PendingArrivals::Hold(platform::DeviceNotice notice)
{
    for (std::size_t index = 0; index < buffers_.size(); ++index) {
        if (!buffers_[index]) {
            buffers_[index] = std::move(notice);
            return index;
        }
    }
    return std::nullopt;
}

std::optional<platform::DeviceNotice> PendingArrivals::Take(std::size_t index)
{
    if (index >= buffers_.size())
        return std::nullopt;
    return std::exchange(buffers_[index], std::nullopt);
}

// ---- Start and tear-down ------------------------------------------------------------------------

std::unique_ptr<TavProcess> TavProcess::Start(const ClientIdentity& client)
{
    platform::NamedMutexOpenResult mutex = platform::NamedMutex::Open(SharedMutexName());
    if (!mutex.mutex) {
        platform::DebugPrintf("TAVAPI: no shared table lock: %s\n", mutex.message.c_str());
        return nullptr;
    }
    std::unique_ptr<TavProcess> process(new TavProcess(client, std::move(*mutex.mutex)));
    if (!process->Join())
        return nullptr;
    return process;
}

TavProcess::TavProcess(const ClientIdentity& client, platform::NamedMutex mutex)
    : client_(client)
    , mutex_(std::move(mutex))
    , bus_(platform::DeviceBus::CreateDefault())
    , registry_(platform::Registry::Default())
{
    classes_[0] = std::make_unique<SoftwareDeviceClass>();
    classes_[1] = std::make_unique<UsbDeviceClass>(kClassConsoleOne, bus_, registry_);
    classes_[2] = std::make_unique<UsbDeviceClass>(kClassConsoleTwo, bus_, registry_);
    classes_[3] = std::make_unique<UsbDeviceClass>(kClassControlPad, bus_, registry_);
    classes_[4] = std::make_unique<WirelessPadClass>([this](const DeviceSlot& pad, const std::vector<uint8_t>& packet) {
        CRIVDongleInterface* radio = radio_.load();
        return radio && pad.radio.openHandle != 0 && pad.radio.linkOwner == hiddenWindow_.load()
            && radio->SendPacket(pad.radio.openHandle, packet.data(), static_cast<uint32_t>(packet.size())) == RIV_S_OK;
    });
}

bool TavProcess::Join()
{
    // The worker watches the devices before the table is built, so that none plugged meanwhile
    // is missed (a device found twice is re-attached to its slot the second time).
    auto ready = std::make_shared<std::promise<void>>(); // shared: Join may stop waiting first
    std::future<void> started = ready->get_future();
    worker_ = std::thread([this, ready] { RunWorker(*ready); });
    if (started.wait_for(kWorkerStartWait) != std::future_status::ready)
        platform::DebugOutput("TAVAPI: the worker is late; devices plugged now may be missed\n");
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns()) {
        platform::DebugPrintf("TAVAPI: the shared table stayed locked for %u ms\n", kCallLockMs);
        return false;
    }
    platform::SharedMemoryOpenResult opened = platform::SharedMemory::Open(SharedTableName(), kSharedTableSize);
    if (!opened.block) {
        platform::DebugPrintf("TAVAPI: no shared table: %s\n", opened.message.c_str());
        return false;
    }
    block_ = std::move(opened.block);
    table_ = static_cast<SharedTable*>(block_->Data());
    if (!block_->Created())
        RepairTable(*table_); // whatever another process left, read in range
    PurgeDeadClients();
    // No live client left means no live process holds the table: it is built afresh, as by the
    // first process (processes that died never lowered the attach counter).
    const bool anyClient = std::any_of(std::begin(table_->clients), std::end(table_->clients),
        [](const ClientRecord& record) { return record.window != 0 || record.secondWindow != 0; });
    if (block_->Created() || table_->attachCounter <= 0 || !anyClient)
        BuildTable();
    else
        AttachToTable();
    if (RegisterClient(*table_, client_) < 0)
        platform::DebugPrintf("TAVAPI: all %zu client records are taken; this client is served unrecorded\n",
            kClientCount);
    ++table_->attachCounter;
    PostToHiddenClients(TAV_MSG_STATE, Halves(1, static_cast<uint32_t>(table_->attachCounter)));
    return true;
}

TavProcess::~TavProcess()
{
    // The worker stops within its next wait: its own waits for the table give up when asked to
    // stop (the radio links' closing waits at most kWorkerTeardownLockMs).
    stopWorker_ = true;
    if (worker_.joinable())
        worker_.join();
    if (!table_)
        return;
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns()) {
        // The record and the openings of this client are left to the purge of dead clients.
        platform::DebugOutput("TAVAPI: the shared table cannot be locked; this client's record stays\n");
        return;
    }
    const auto isThisClient = [this](uint32_t window) {
        return window == client_.window || (client_.secondWindow != 0 && window == client_.secondWindow);
    };
    PurgeClients(*table_, isThisClient);
    for (std::size_t slot = 0; slot < kSlotCount; ++slot)
        if (DeviceClass* owner = ClassOf(table_->slots[slot].deviceClass))
            owner->Detach(slot);
    if (table_->attachCounter > 0)
        --table_->attachCounter;
    PostToHiddenClients(TAV_MSG_STATE, Halves(1, static_cast<uint32_t>(table_->attachCounter)));
}

// The first process places every device present now: the software device first, then each USB
// class's devices as the bus finds them, then the radio library's mobile pads.
void TavProcess::BuildTable()
{
    BuildEmptyTable(*table_);
    PlaceSoftwareDevice();
    for (const auto& deviceClass : classes_) {
        const auto& guid = deviceClass->InterfaceClass();
        if (!guid)
            continue;
        for (const std::string& path : bus_.Enumerate(*guid)) {
            const int slot = FreeSlot(*table_);
            if (slot < 0)
                break;
            const std::string upper = platform::UpperCasePath(path);
            if (SlotOfPath(*table_, deviceClass->Id(), upper) >= 0)
                continue;
            if (!PlaceDevice(*table_, static_cast<std::size_t>(slot), deviceClass->Id(), upper)) {
                platform::DebugPrintf("TAVAPI: device path too long, not kept: %s\n", path.c_str());
                continue;
            }
            if (!deviceClass->Attach(*table_, static_cast<std::size_t>(slot)))
                ClearSlot(*table_, static_cast<std::size_t>(slot));
        }
    }
    PlaceRadioPads();
}

void TavProcess::PlaceSoftwareDevice()
{
    const int slot = FreeSlot(*table_);
    if (slot < 0 || !PlaceDevice(*table_, static_cast<std::size_t>(slot), kClassSoftware, ""))
        return;
    classes_[0]->Attach(*table_, static_cast<std::size_t>(slot));
    // The trace switch is read from the registry when the device is placed.
    const auto trace = registry_.ReadDword(platform::RegistryRoot::CurrentUser, kConsoleSeriesKey, "tavapi_trace");
    if (const int index = FindProperty(kClassSoftware, prop::kTrace, 0); index >= 0)
        StateOf(table_->slots[static_cast<std::size_t>(slot)]).values[index] = trace.value_or(0) != 0 ? 1 : 0;
}

// A later process takes up the devices the table holds.
void TavProcess::AttachToTable()
{
    for (std::size_t slot = 0; slot < kSlotCount; ++slot)
        if (DeviceClass* owner = ClassOf(table_->slots[slot].deviceClass))
            owner->Reattach(*table_, slot);
}

// Client records and openings of processes that ended: without this, twenty crashed clients
// would leave no record and no opening for anyone else.
void TavProcess::PurgeDeadClients()
{
    PurgeClients(*table_, WindowIsGone);
    RecountPresent(*table_);
}

bool TavProcess::UpdateClient(const ClientIdentity& client)
{
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns() || !table_)
        return false;
    const ClientIdentity previous = std::exchange(client_, client);
    for (ClientRecord& record : table_->clients) {
        if (record.window == 0 && record.secondWindow == 0)
            continue;
        const bool first = previous.window != 0 && record.window == previous.window;
        const bool second = previous.secondWindow != 0 && record.secondWindow == previous.secondWindow;
        if (!first && !second)
            continue;
        record.window = client.window;
        record.message = client.message;
        record.secondWindow = client.secondWindow;
        record.secondMessage = client.secondMessage;
        record.version = client.version;
        record.secondVersion = client.secondVersion;
        record.hidden = client.hidden ? 1 : 0;
        return true;
    }
    return true; // a client served unrecorded
}

// ---- Messages -----------------------------------------------------------------------------------

// Arrivals and departures go to every registered client.
void TavProcess::PostToClients(uint32_t wParam, uint32_t lParam)
{
    for (const ClientRecord& record : table_->clients)
        ForEachRegistration(record, [&](uint32_t window, uint32_t message) { Post(window, message, wParam, lParam); });
}

void TavProcess::PostToHiddenClients(uint32_t wParam, uint32_t lParam)
{
    for (const ClientRecord& record : table_->clients)
        if (record.hidden != 0)
            ForEachRegistration(
                record, [&](uint32_t window, uint32_t message) { Post(window, message, wParam, lParam); });
}

// Messages go out once the table is unlocked: a client's direct window procedure runs at once and
// may call the library back, and a client must not find the table locked by its own news.
void TavProcess::Post(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam)
{
    mutex_.Post(window, message, wParam, lParam);
}

bool TavProcess::OnLibraryThread()
{
    return onLibraryThread;
}

DeviceClass* TavProcess::ClassOf(int32_t deviceClass) const
{
    if (deviceClass < 1 || deviceClass > kClassCount)
        return nullptr;
    return classes_[static_cast<std::size_t>(deviceClass - 1)].get();
}

int TavProcess::SlotOfHandle(uint16_t handle) const
{
    if (handle < 1 || handle > kSlotCount)
        return -1;
    return handle - 1;
}

// Changes of a device's properties go to every opening of it (hidden ones to hidden-mode openings
// only). Table locked.
ChangeSink TavProcess::ChangesOf(std::size_t slot)
{
    return [this, slot](const ChangeMessage& change) {
        const DeviceSlot& device = table_->slots[slot];
        for (int i = 0; i < device.openingCount && i < static_cast<int>(kOpeningsPerDevice); ++i) {
            const ClientRecord& opening = device.openings[i];
            if (change.hiddenOnly && opening.hidden == 0)
                continue;
            ForEachRegistration(opening,
                [&](uint32_t window, uint32_t message) { Post(window, message, change.wParam, change.lParam); });
        }
    };
}

// The worker's 8 ms tick: every device this process holds is read, and what moved is told. A
// table held elsewhere for longer than a tick is left to the next one.
void TavProcess::PollDevices()
{
    TableLock lock(*this, kPollLockMs);
    if (!lock.Owns() || !table_)
        return;
    if (std::chrono::steady_clock::now() < purgeUntil_)
        PurgeDeadClients();
    for (std::size_t slot = 0; slot < kSlotCount; ++slot)
        if (DeviceClass* owner = ClassOf(table_->slots[slot].deviceClass))
            owner->Poll(*table_, slot, ChangesOf(slot));
}

// ---- The table's lock ---------------------------------------------------------------------------

TavProcess::TableLock::TableLock(TavProcess& process, uint32_t timeoutMs)
    : lock_(process.mutex_, timeoutMs)
{
    if (!lock_.Abandoned())
        return;
    process.RepairAbandonedTable();
    // The lock may tell of the death before the process has quite ended: its records are looked
    // at again on the worker's next ticks.
    process.purgeUntil_ = std::chrono::steady_clock::now() + kPurgeAfterDeath;
}

std::unique_ptr<TavProcess::TableLock> TavProcess::LockForWorker()
{
    while (!stopWorker_) {
        auto lock = std::make_unique<TableLock>(*this, kWorkerLockStepMs);
        if (lock->Owns())
            return table_ ? std::move(lock) : nullptr;
    }
    return nullptr;
}

// The lock tells of its holder's death once, to whoever takes it next: the table is put back in
// range and the dead process's clients purged (mapping the table for the purpose when this
// process has not joined yet; a table that nobody had is new and whole).
void TavProcess::RepairAbandonedTable()
{
    platform::DebugOutput("TAVAPI: the shared table's previous holder died; checking the table\n");
    if (table_) {
        RepairTable(*table_);
        PurgeDeadClients();
        return;
    }
    const platform::SharedMemoryOpenResult opened = platform::SharedMemory::Open(SharedTableName(), kSharedTableSize);
    if (opened.block && !opened.block->Created()) {
        auto& table = *static_cast<SharedTable*>(opened.block->Data());
        RepairTable(table);
        PurgeClients(table, WindowIsGone);
        RecountPresent(table);
    }
}

// ---- The worker ---------------------------------------------------------------------------------

void TavProcess::RunWorker(std::promise<void>& ready)
{
    onLibraryThread = true;
    const platform::WindowHandle window = platform::CreateWindow(
        [this](platform::WindowHandle, uint32_t message, uint32_t wParam, uint32_t lParam) {
            return HiddenWindowProcedure(message, wParam, lParam);
        });
    if (!window) {
        // The interface still serves the devices in the table, but sees no changes.
        platform::DebugOutput("TAVAPI: cannot create the TAVAPICLASS window TAVAPIHWND\n");
        ready.set_value();
        return;
    }
    hiddenWindow_ = window;
    radio_ = CRIVDongleInterface::CreateInterface(window, kRadioMessage, kRadioVersion, 0);
    if (!radio_)
        platform::DebugOutput("TAVAPI: the radio dongle library did not take this process; no wireless pads\n");
    notifier_ = std::make_unique<platform::DeviceNotifier>(bus_);
    std::vector<uint32_t> registrations;
    for (const auto& deviceClass : classes_)
        if (const auto& guid = deviceClass->InterfaceClass())
            if (const uint32_t registration = notifier_->RegisterInterface(window, *guid))
                registrations.push_back(registration);
    platform::SetTimer(window, kPollTimer, std::chrono::milliseconds(kPollPeriodMs));
    ready.set_value();
    while (!stopWorker_)
        if (const auto message = platform::GetMessage(kWorkerPoll))
            platform::DispatchMessage(*message);
    for (const uint32_t registration : registrations)
        notifier_->Unregister(registration);
    notifier_.reset();
    CloseOwnRadioLinks();
    if (radio_.exchange(nullptr))
        CRIVDongleInterface::Release();
    platform::KillTimer(window, kPollTimer);
    for (std::size_t pending = 0; pending < kPendingArrivals; ++pending)
        platform::KillTimer(window, kFirstArrivalTimer + static_cast<uint32_t>(pending));
    hiddenWindow_ = 0;
    platform::DestroyWindow(window);
}

int32_t TavProcess::HiddenWindowProcedure(uint32_t message, uint32_t wParam, uint32_t lParam)
{
    switch (message) {
    case platform::kLivenessMessage:
        return 1; // the radio library asks before it gives a pad to another process
    case platform::kDeviceChangeMessage:
        DeviceChanged(wParam, lParam);
        return 1;
    case platform::kTimerMessage:
        if (wParam == kPollTimer)
            PollDevices();
        else
            ArrivalTimer(wParam);
        return 0;
    case kRadioMessage:
        RadioEvent(wParam, lParam);
        return 0;
    default:
        return 0;
    }
}

// Device-interface arrivals wait in a free pending buffer for their timer (all four busy: handled
// now); removals are handled at once. This platform tells no handle arrivals and no failed
// query-removes, and nobody can veto a removal: holding a device's handle open never delays it,
// so the handle is let go at the removal itself.
void TavProcess::DeviceChanged(uint32_t event, uint32_t noticeNumber)
{
    std::optional<platform::DeviceNotice> notice = notifier_ ? notifier_->TakeNotice(noticeNumber) : std::nullopt;
    if (!notice || notice->type != platform::DeviceNoticeType::DeviceInterface)
        return;
    if (event == platform::kDeviceRemoveComplete) {
        ProcessDeparture(*notice);
        return;
    }
    if (event != platform::kDeviceArrival)
        return;
    const platform::DeviceNotice copy = *notice;
    if (const auto buffer = pendingArrivals_.Hold(std::move(*notice))) {
        platform::SetTimer(hiddenWindow_, kFirstArrivalTimer + static_cast<uint32_t>(*buffer),
            std::chrono::milliseconds(kArrivalDelayMs));
        return;
    }
    ProcessArrival(copy);
}

void TavProcess::ArrivalTimer(uint32_t timer)
{
    if (timer < kFirstArrivalTimer || timer >= kFirstArrivalTimer + kPendingArrivals)
        return;
    platform::KillTimer(hiddenWindow_, timer);
    if (const auto notice = pendingArrivals_.Take(timer - kFirstArrivalTimer))
        ProcessArrival(*notice);
}

// A device of a USB class arrived: back into its own slot when the table still holds its path
// (a replug, or another process placed it first), else into the first free slot.
void TavProcess::ProcessArrival(const platform::DeviceNotice& notice)
{
    const std::string upper = platform::UpperCasePath(notice.path);
    for (const auto& deviceClass : classes_) {
        if (!deviceClass->InterfaceClass() || !(*deviceClass->InterfaceClass() == notice.classGuid))
            continue;
        const auto lock = LockForWorker();
        if (!lock)
            return;
        if (const int slot = SlotOfPath(*table_, deviceClass->Id(), upper); slot >= 0) {
            deviceClass->Reattach(*table_, static_cast<std::size_t>(slot));
            return;
        }
        const int slot = FreeSlot(*table_);
        if (slot < 0) {
            platform::DebugPrintf("TAVAPI: no free slot for %s; the arrival is dropped\n", notice.path.c_str());
            continue;
        }
        if (!PlaceDevice(*table_, static_cast<std::size_t>(slot), deviceClass->Id(), upper)) {
            platform::DebugPrintf("TAVAPI: device path too long, not kept: %s\n", notice.path.c_str());
            return;
        }
        if (!deviceClass->Attach(*table_, static_cast<std::size_t>(slot))) {
            ClearSlot(*table_, static_cast<std::size_t>(slot));
            return;
        }
        PostToClients(TAV_MSG_DEVICE_ARRIVED, static_cast<uint32_t>(slot));
        return;
    }
}

// A device left: this process lets go of it (even when another process cleared its slot
// first), and the slot, when still held, is freed and the clients told.
void TavProcess::ProcessDeparture(const platform::DeviceNotice& notice)
{
    const std::string upper = platform::UpperCasePath(notice.path);
    for (const auto& deviceClass : classes_) {
        if (!deviceClass->InterfaceClass() || !(*deviceClass->InterfaceClass() == notice.classGuid))
            continue;
        const auto lock = LockForWorker();
        if (!lock)
            return;
        deviceClass->DetachPath(upper);
        const int slot = SlotOfPath(*table_, deviceClass->Id(), upper);
        if (slot < 0 || table_->presentCount <= 0)
            continue;
        deviceClass->Detach(static_cast<std::size_t>(slot));
        ClearSlot(*table_, static_cast<std::size_t>(slot));
        PostToClients(TAV_MSG_DEVICE_LEFT, static_cast<uint32_t>(slot + 1));
    }
}

// ---- Wireless pads ------------------------------------------------------------------------------

void TavProcess::RadioEvent(uint32_t event, uint32_t lParam)
{
    if (event == kRadioDeviceAppeared)
        RadioPadAppeared(lParam);
    else if (event == kRadioDeviceLeft)
        RadioPadLeft(lParam & 0xFFFF);
    else if (event == kRadioDataReady)
        ReadPadPackets(static_cast<uint16_t>(lParam & 0xFFFF));
}

// The packets waiting for this process (the holder of the pad's link) become the pad's control
// values, and what changed is told.
void TavProcess::ReadPadPackets(uint16_t radioHandle)
{
    CRIVDongleInterface* radio = radio_.load();
    const auto lock = radio ? LockForWorker() : nullptr;
    if (!lock)
        return;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        DeviceSlot& pad = table_->slots[slot];
        if (pad.deviceClass != kClassWirelessPad || pad.radio.openHandle != radioHandle)
            continue;
        uint8_t packet[64];
        uint32_t length = sizeof packet;
        for (int taken = 0; taken < 64 && radio->GetPacket(radioHandle, packet, &length) == RIV_S_OK; ++taken) {
            ApplyPadPacket(pad, slot, packet, length, ChangesOf(slot));
            length = sizeof packet;
        }
    }
}

uint16_t TavProcess::RadioHandleOfIndex(int32_t index) const
{
    CRIVDongleInterface* radio = radio_.load();
    if (!radio || index < 0)
        return 0;
    for (uint16_t handle = kFirstRadioHandle; handle <= kLastRadioHandle; ++handle)
        if (radio->GetDeviceIndex(handle) == index)
            return handle;
    return 0;
}

// Fills `slot` with the pad at the radio library's index `index`: its dongle's radio handle and
// its link data (the versions are asked of the dongle's slot, without opening the pad: an opening
// would ask the pad's holder whether it lives, and a holder waiting for this table could not
// answer). Table locked.
bool TavProcess::PlacePad(std::size_t slot, int32_t index, uint16_t radioHandle)
{
    CRIVDongleInterface* radio = radio_.load();
    RFDEVINFO info{};
    info.cbSize = sizeof info;
    if (!radio || radio->GetDeviceInfo(index, &info) != RIV_S_OK || info.ucDeviceKind != kRadioKindMobilePad)
        return false;
    const std::string path = "RF#VID_B7E4&PID_D101#" + std::to_string(radioHandle);
    if (!PlaceDevice(*table_, slot, kClassWirelessPad, path))
        return false;
    RadioData& data = table_->slots[slot].radio;
    data.radioId = radioHandle;
    data.cad = info.ucCAD;
    data.kind = info.ucDeviceKind;
    data.dongleVersion = info.usDongleVersion;
    uint16_t dongleVersion = 0;
    uint16_t deviceVersion = 0;
    if (radio->GetVersions(radioHandle, &dongleVersion, &deviceVersion) == RIV_S_OK)
        data.deviceVersion = deviceVersion;
    classes_[kClassWirelessPad - 1]->Attach(*table_, slot);
    return true;
}

// At build time: every mobile pad the radio library knows, each in the next free slot.
void TavProcess::PlaceRadioPads()
{
    CRIVDongleInterface* radio = radio_.load();
    if (!radio)
        return;
    const int32_t count = radio->GetDeviceCount();
    for (int32_t index = 0; index < count; ++index) {
        const uint16_t handle = RadioHandleOfIndex(index);
        const int slot = FreeSlot(*table_);
        if (handle == 0 || slot < 0)
            continue;
        PlacePad(static_cast<std::size_t>(slot), index, handle);
    }
}

// A radio device appeared (`index` among the radio library's active devices): a mobile pad takes
// a free slot unless the table has it already; this process's client hears of it either way
// (every process gets the radio library's news, and the first places the pad).
void TavProcess::RadioPadAppeared(uint32_t index)
{
    const uint16_t handle = RadioHandleOfIndex(static_cast<int32_t>(index));
    if (handle == 0)
        return;
    const auto lock = LockForWorker();
    if (!lock)
        return;
    int slot = -1;
    for (std::size_t candidate = 0; candidate < kSlotCount; ++candidate)
        if (table_->slots[candidate].deviceClass == kClassWirelessPad && table_->slots[candidate].radio.radioId == handle)
            slot = static_cast<int>(candidate);
    if (slot < 0) {
        slot = FreeSlot(*table_);
        if (slot < 0) {
            platform::DebugOutput("TAVAPI: no free slot for a mobile pad; the arrival is dropped\n");
            return;
        }
        if (!PlacePad(static_cast<std::size_t>(slot), static_cast<int32_t>(index), handle))
            return; // not a mobile pad
    }
    ForEachRegistration(ClientRecord{client_.window, client_.message, client_.secondWindow, client_.secondMessage},
        [&](uint32_t window, uint32_t message) {
            Post(window, message, TAV_MSG_DEVICE_ARRIVED, static_cast<uint32_t>(slot));
        });
}

// A radio device left (`radioHandle` its dongle's handle): the pad's slot is freed. Its link is
// closed first; a close the radio library refuses (the dongle itself is gone) frees the slot all
// the same, for the pad is gone.
void TavProcess::RadioPadLeft(uint32_t radioHandle)
{
    const auto lock = LockForWorker();
    if (!lock)
        return;
    // This process's link closes even when another process cleared the slot first.
    if (const auto own = ownLinks_.find(radioHandle); own != ownLinks_.end()) {
        if (CRIVDongleInterface* radio = radio_.load())
            radio->Close(own->second);
        ownLinks_.erase(own);
    }
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        DeviceSlot& device = table_->slots[slot];
        if (device.deviceClass != kClassWirelessPad || device.radio.radioId != radioHandle)
            continue;
        CloseRadioLink(device);
        classes_[kClassWirelessPad - 1]->Detach(slot);
        ClearSlot(*table_, slot);
        PostToClients(TAV_MSG_DEVICE_LEFT, static_cast<uint32_t>(slot + 1));
    }
}

// The process ends: the links it holds close (nobody would take their packets); a client of
// another process still holding the pad reopens the link at its next Open.
void TavProcess::CloseOwnRadioLinks()
{
    TableLock lock(*this, kWorkerTeardownLockMs);
    if (!lock.Owns() || !table_)
        return;
    for (DeviceSlot& device : table_->slots)
        if (device.deviceClass == kClassWirelessPad)
            CloseRadioLink(device);
}

// Opens the pad of the dongle with radio handle `radioId` on the radio link: without the table
// locked, since the radio library may ask the pad's current holder whether it lives; 0 when it
// cannot be opened.
uint16_t TavProcess::OpenRadioLink(uint32_t radioId)
{
    CRIVDongleInterface* radio = radio_.load();
    if (!radio)
        return 0;
    const int32_t index = radio->GetDeviceIndex(static_cast<uint16_t>(radioId));
    uint16_t opened = 0;
    if (index < 0 || radio->Open(index, &opened) != RIV_S_OK)
        return 0;
    return opened;
}

// Closes the link this process holds. Table locked.
void TavProcess::CloseRadioLink(DeviceSlot& slot)
{
    CRIVDongleInterface* radio = radio_.load();
    if (slot.radio.openHandle == 0 || slot.radio.linkOwner != hiddenWindow_.load())
        return;
    if (radio && radio->Close(slot.radio.openHandle) != RIV_S_OK)
        platform::DebugPrintf("TAVAPI: the radio library refused to close the link of radio handle %u\n",
            static_cast<unsigned>(slot.radio.openHandle));
    ownLinks_.erase(slot.radio.radioId);
    slot.radio.openHandle = 0;
    slot.radio.linkOwner = 0;
}

// ---- Exported calls -----------------------------------------------------------------------------

int32_t TavProcess::GetDeviceCount()
{
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return 0;
    return VisibleCount(*table_, client_.hidden);
}

int32_t TavProcess::GetDeviceInfo(int32_t index, DJDEVINFO* info)
{
    if (!info || info->cbSize != sizeof(DJDEVINFO) || index < 0 || index > static_cast<int32_t>(kSlotCount))
        return TAV_E_INVALIDARG;
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return TAV_E_ABORT;
    // The software device's place counts for an ordinary client, which never sees it.
    if (!client_.hidden && index == static_cast<int32_t>(kSlotCount))
        return TAV_E_INVALIDARG;
    const int slot = SlotOfIndex(*table_, index, client_.hidden);
    if (slot < 0)
        return TAV_E_HANDLE;
    if (!ClassOf(table_->slots[slot].deviceClass))
        return TAV_E_UNEXPECTED;
    DJDEVINFO filled{};
    filled.cbSize = info->cbSize;
    if (!FillDeviceInfo(*table_, static_cast<std::size_t>(slot), filled))
        return TAV_E_FAIL;
    *info = filled;
    return TAV_S_OK;
}

int32_t TavProcess::Open(int32_t index, uint16_t* handle)
{
    if (!handle)
        return TAV_E_INVALIDARG;
    uint32_t radioId = 0; // a pad whose link must be opened first
    {
        TableLock lock(*this, kCallLockMs);
        if (!lock.Owns())
            return TAV_E_ABORT;
        const int slot = SlotOfIndex(*table_, index, client_.hidden);
        if (slot < 0)
            return TAV_E_HANDLE;
        DeviceSlot& device = table_->slots[slot];
        if (!ClassOf(device.deviceClass))
            return TAV_E_UNEXPECTED;
        PurgeDeadClients(); // openings and links of clients that died are not kept from the living
        if (device.deviceClass != kClassWirelessPad || device.radio.openHandle != 0)
            return AddOpeningOf(static_cast<std::size_t>(slot), handle);
        radioId = device.radio.radioId;
    }
    const uint16_t opened = OpenRadioLink(radioId);
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return TAV_E_ABORT;
    const int slot = SlotOfIndex(*table_, index, client_.hidden);
    const bool samePad = slot >= 0 && table_->slots[slot].deviceClass == kClassWirelessPad
        && table_->slots[slot].radio.radioId == radioId;
    CRIVDongleInterface* radio = radio_.load();
    if (!samePad || table_->slots[slot].radio.openHandle != 0) {
        if (opened != 0 && radio)
            radio->Close(opened); // the pad left, or another process linked it meanwhile
        return samePad ? AddOpeningOf(static_cast<std::size_t>(slot), handle) : TAV_E_FAIL;
    }
    if (opened == 0)
        return TAV_E_FAIL;
    DeviceSlot& pad = table_->slots[slot];
    pad.radio.openHandle = opened;
    pad.radio.linkOwner = hiddenWindow_.load();
    ownLinks_[radioId] = opened;
    const int32_t result = AddOpeningOf(static_cast<std::size_t>(slot), handle);
    if (result != TAV_S_OK)
        CloseRadioLink(pad);
    return result;
}

// Counts this client's opening of the device in `slot`. Table locked.
int32_t TavProcess::AddOpeningOf(std::size_t slot, uint16_t* handle)
{
    const int32_t result = AddOpening(table_->slots[slot], client_);
    if (result == TAV_S_OK)
        *handle = static_cast<uint16_t>(slot + 1);
    return result;
}

// The radio link closes with the device's last opening: one client's close must not cut the
// link for the others.
int32_t TavProcess::Close(uint16_t handle)
{
    const int slot = SlotOfHandle(handle);
    if (slot < 0)
        return TAV_E_INVALIDARG;
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return TAV_E_ABORT;
    DeviceSlot& device = table_->slots[slot];
    if (!RemoveOpening(device, client_))
        return TAV_E_FAIL;
    if (device.deviceClass == kClassWirelessPad && OpeningsHeld(device) == 0)
        CloseRadioLink(device);
    return TAV_S_OK;
}

int32_t TavProcess::GetDeviceIndex(uint16_t handle)
{
    const int slot = SlotOfHandle(handle);
    if (slot < 0)
        return -1;
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return -1;
    return IndexOfSlot(*table_, static_cast<std::size_t>(slot), client_.hidden);
}

// The definitions are read under the lock and handed to the callback after it: a callback may
// call the library again, or take its time.
int32_t TavProcess::EnumDeviceProperties(uint16_t handle, TAVPropertyCallback callback, intptr_t user)
{
    const int slot = SlotOfHandle(handle);
    if (slot < 0 || !callback)
        return TAV_E_INVALIDARG;
    std::vector<DJPROPDEF> definitions;
    {
        TableLock lock(*this, kCallLockMs);
        if (!lock.Owns())
            return TAV_E_ABORT;
        DeviceClass* owner = ClassOf(table_->slots[slot].deviceClass);
        if (!owner)
            return IsPresent(table_->slots[slot]) ? TAV_E_UNEXPECTED : TAV_E_INVALIDARG;
        DJPROPDEF definition{};
        for (int index = 0; owner->PropertyDefinition(*table_, static_cast<std::size_t>(slot), index, client_.hidden,
                 definition);
             ++index)
            definitions.push_back(definition);
    }
    for (const DJPROPDEF& definition : definitions)
        if (callback(&definition, user) == 0)
            break;
    return TAV_S_OK;
}

int32_t TavProcess::GetPropertyValue(uint16_t handle, uint16_t id, uint16_t subIndex, void* buffer, uint32_t* length)
{
    const int slot = SlotOfHandle(handle);
    if (slot < 0 || !buffer || !length)
        return TAV_E_INVALIDARG;
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return TAV_E_ABORT;
    DeviceClass* owner = ClassOf(table_->slots[slot].deviceClass);
    if (!owner)
        return IsPresent(table_->slots[slot]) ? TAV_E_UNEXPECTED : TAV_E_INVALIDARG;
    const int32_t result
        = owner->GetProperty(*table_, static_cast<std::size_t>(slot), id, subIndex, client_.hidden, buffer, length);
    // The text is the package version the model's installation recorded.
    if (result == TAV_S_OK && id == prop::kText) {
        const std::string text
            = registry_.ReadString(platform::RegistryRoot::CurrentUser, ModelKey(owner->Id()), "package").value_or("");
        std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), *length - 1));
    }
    return result;
}

// A console's settings are planned with the table locked, carried out without it (its driver may
// take seconds), and stored and told with the table locked again, only when the console took
// them all. LEDs and the other classes' values are written at once.
int32_t TavProcess::SetPropertyValue(uint16_t handle, uint16_t id, uint16_t subIndex, const void* data, uint32_t length)
{
    const int slot = SlotOfHandle(handle);
    if (slot < 0)
        return TAV_E_INVALIDARG;
    const auto index = static_cast<std::size_t>(slot);
    SettingPlan plan;
    std::shared_ptr<platform::DeviceHandle> device;
    std::string path;
    {
        TableLock lock(*this, kCallLockMs);
        if (!lock.Owns())
            return TAV_E_ABORT;
        DeviceSlot& target = table_->slots[index];
        DeviceClass* owner = ClassOf(target.deviceClass);
        if (!owner)
            return IsPresent(target) ? TAV_E_UNEXPECTED : TAV_E_INVALIDARG;
        if (id == prop::kControlPanel)
            return OpenControlPanel(owner->Id(), data, length);
        const WriteCheck check = CheckWrite(target, id, subIndex, data, length, client_.hidden);
        const bool console = ModelOf(target.deviceClass)->kind == TAV_KIND_CONSOLE
            || target.deviceClass == kClassControlPad;
        if (check.result != TAV_S_OK || check.unchanged || !console
            || PropertyTable(target.deviceClass)[static_cast<std::size_t>(check.index)].propertyClass == kLed) {
            const int32_t result = owner->SetProperty(
                *table_, index, id, subIndex, client_.hidden, data, length, ChangesOf(index));
            if (result == TAV_S_OK && target.deviceClass == kClassSoftware && id == prop::kTrace)
                [[maybe_unused]] const auto stored = StoreTrace(check.value);
            return result;
        }
        plan = PlanSetting(target, index, check.index, check.value, registry_);
        if (plan.result != TAV_S_OK)
            return plan.result;
        device = static_cast<UsbDeviceClass*>(owner)->Handle(index);
        path = SlotPath(target);
    }
    if (!device || !UsbDeviceClass::Carry(*device, plan))
        return TAV_E_FAIL;
    TableLock lock(*this, kCallLockMs);
    if (!lock.Owns())
        return TAV_E_ABORT;
    DeviceSlot& target = table_->slots[index];
    if (target.deviceClass != plan.deviceClass || SlotPath(target) != path)
        return TAV_E_FAIL; // the console left meanwhile
    const ChangeSink post = ChangesOf(index);
    for (const auto& [definition, value] : plan.stores)
        StoreAndPost(target, index, definition, value, post);
    for (const ChangeMessage& change : plan.extraChanges)
        post(change);
    ApplyRegistry(plan, registry_);
    if (plan.writeDriverKey || plan.removeDriverKey)
        StateOf(target).audioDriver = plan.writeDriverKey ? 1 : 0;
    return TAV_S_OK;
}

// The registry key of a model's installation.
std::string TavProcess::ModelKey(int32_t deviceClass)
{
    const char* model = deviceClass == kClassConsoleOne ? "ConsoleOne"
        : deviceClass == kClassConsoleTwo              ? "ConsoleTwo"
        : deviceClass == kClassControlPad              ? "ControlPad"
                                                       : "MobilePad";
    return std::string(kConsoleSeriesKey) + "\\" + model;
}

// The control panel named by the model's registry value, started without a shell on a thread of
// its own (which waits for it, so that no process is left behind).
int32_t TavProcess::OpenControlPanel(int32_t deviceClass, const void* data, uint32_t length)
{
    if (data != nullptr || length != 0)
        return TAV_E_INVALIDARG;
    if (deviceClass != kClassConsoleOne && deviceClass != kClassConsoleTwo)
        return TAV_E_INVALIDARG;
    const std::optional<std::string> program
        = registry_.ReadString(platform::RegistryRoot::CurrentUser, ModelKey(deviceClass), "cplFullPath");
    if (!program || program->empty())
        return TAV_E_FAIL;
    std::thread([path = *program] {
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            platform::DebugPrintf("TAVAPI: cannot start the control panel %s\n", path.c_str());
            return;
        }
        ::waitpid(pid, nullptr, 0);
    }).detach();
    return TAV_S_OK;
}

bool TavProcess::StoreTrace(int32_t on)
{
    using platform::RegistryRoot;
    return registry_.CreateKey(RegistryRoot::CurrentUser, kConsoleSeriesKey) == platform::RegistryResult::Success
        && registry_.SetValue(RegistryRoot::CurrentUser, kConsoleSeriesKey, "tavapi_trace",
               platform::RegistryValue::Dword(static_cast<uint32_t>(on)))
        == platform::RegistryResult::Success;
}

} // namespace tavapi
