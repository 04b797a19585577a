// The exported interface: one object per process, handing every call to the process's state.
#include "rivdongle/RIVDongle.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "rivdongle/DongleProcess.h"

namespace {

using rivdongle::DongleProcess;

// Versions up to this one are too old for this library.
constexpr uint32_t kLowestRefusedVersion = 0x01000000;

// The process's state and its references, under one lock: CreateInterface and Release may come
// from any thread, and a call in flight keeps the state alive until it returns.
struct Singleton {
    std::mutex mutex;
    std::condition_variable ended;
    std::shared_ptr<DongleProcess> process;
    unsigned references = 0;
    unsigned living = 0; // states not yet torn down (a released one may still be ending)
};

// How long CreateInterface waits for a released state to end before building a new one.
constexpr auto kEndingWait = std::chrono::seconds(10);

Singleton& TheSingleton()
{
    static Singleton* singleton = new Singleton; // never destroyed: its threads may outlive statics
    return *singleton;
}

std::shared_ptr<DongleProcess> Process()
{
    Singleton& singleton = TheSingleton();
    std::lock_guard lock(singleton.mutex);
    return singleton.process;
}

// Runs a call on the state; RIV_E_FAIL once it has been released.
template <typename Call> int32_t WithProcess(Call&& call)
{
    const std::shared_ptr<DongleProcess> process = Process();
    return process ? call(*process) : RIV_E_FAIL;
}

} // namespace

CRIVDongleInterface* CRIVDongleInterface::Instance()
{
    // The object has no data of its own; it lives as long as the process.
    static CRIVDongleInterface* const instance = new CRIVDongleInterface;
    return instance;
}

CRIVDongleInterface* CRIVDongleInterface::CreateInterface(
    uint32_t window, uint32_t message, uint32_t version, uint32_t flags)
{
    if (window == 0 || flags != 0 || version <= kLowestRefusedVersion || version > RIV_INTERFACE_VERSION)
        return nullptr;
    Singleton& singleton = TheSingleton();
    std::unique_lock lock(singleton.mutex);
    // A released state still ending would answer the same dongles: a new one waits for it.
    singleton.ended.wait_for(lock, kEndingWait, [&] { return singleton.process || singleton.living == 0; });
    const rivdongle::ClientIdentity client{window, message, version};
    if (singleton.process) {
        if (!(singleton.process->Client() == client))
            return nullptr; // a process registers one window, message and version
        ++singleton.references;
        return Instance();
    }
    std::unique_ptr<DongleProcess> started = DongleProcess::Start(client);
    if (!started)
        return nullptr;
    ++singleton.living;
    singleton.process = std::shared_ptr<DongleProcess>(started.release(), [](DongleProcess* ending) {
        delete ending;
        Singleton& owner = TheSingleton();
        {
            std::lock_guard ownerLock(owner.mutex);
            --owner.living;
        }
        owner.ended.notify_all();
    });
    singleton.references = 1;
    return Instance();
}

CRIVDongleInterface* CRIVDongleInterface::Release()
{
    std::shared_ptr<DongleProcess> ended;
    {
        Singleton& singleton = TheSingleton();
        std::lock_guard lock(singleton.mutex);
        if (!singleton.process)
            return nullptr;
        if (--singleton.references > 0)
            return Instance();
        ended = std::move(singleton.process);
    }
    // Torn down outside the lock: it joins the library's threads. Called on one of them (from a
    // client's direct window procedure), it is torn down on a thread of its own instead.
    if (DongleProcess::OnLibraryThread())
        std::thread([ending = std::move(ended)]() mutable { ending.reset(); }).detach();
    else
        ended.reset();
    return nullptr;
}

int32_t CRIVDongleInterface::GetDeviceCount()
{
    const std::shared_ptr<DongleProcess> process = Process();
    return process ? process->GetDeviceCount() : 0;
}

int32_t CRIVDongleInterface::GetDeviceInfo(int32_t index, RFDEVINFO* info)
{
    return WithProcess([&](DongleProcess& process) { return process.GetDeviceInfo(index, info); });
}

int32_t CRIVDongleInterface::GetDeviceIndex(uint16_t radioHandle)
{
    const std::shared_ptr<DongleProcess> process = Process();
    return process ? process->GetDeviceIndex(radioHandle) : -1;
}

int32_t CRIVDongleInterface::Open(int32_t index, uint16_t* radioHandle)
{
    return WithProcess([&](DongleProcess& process) { return process.Open(index, radioHandle); });
}

int32_t CRIVDongleInterface::Close(uint16_t radioHandle)
{
    return WithProcess([&](DongleProcess& process) { return process.Close(radioHandle); });
}

int32_t CRIVDongleInterface::SendPacket(uint16_t radioHandle, const uint8_t* bytes, uint32_t length)
{
    return WithProcess(
        [&](DongleProcess& process) { return process.SendPacket(radioHandle, bytes, length, false); });
}

int32_t CRIVDongleInterface::ForceSendPacket(uint16_t radioHandle, const uint8_t* bytes, uint32_t length)
{
    return WithProcess(
        [&](DongleProcess& process) { return process.SendPacket(radioHandle, bytes, length, true); });
}

int32_t CRIVDongleInterface::GetPacket(uint16_t radioHandle, uint8_t* buffer, uint32_t* length)
{
    return WithProcess(
        [&](DongleProcess& process) { return process.GetPacket(radioHandle, buffer, length); });
}

int32_t CRIVDongleInterface::GetVersions(
    uint16_t radioHandle, uint16_t* dongleVersion, uint16_t* deviceVersion)
{
    return WithProcess([&](DongleProcess& process) {
        return process.GetVersions(radioHandle, dongleVersion, deviceVersion);
    });
}

int32_t CRIVDongleInterface::GetTEWVersions(uint16_t* dongleVersion, uint16_t* deviceVersion)
{
    return WithProcess(
        [&](DongleProcess& process) { return process.GetTEWVersions(dongleVersion, deviceVersion); });
}

int32_t CRIVDongleInterface::DeleteNetworkAddress()
{
    return WithProcess([](DongleProcess& process) { return process.DeleteNetworkAddress(); });
}
