// The exported interface: one object per process, handing every call to the process's state.
#include "tavapi/TAVAPI.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tavapi/TavProcess.h"

namespace {

using tavapi::ClientIdentity;
using tavapi::TavProcess;

// The process's state, its registrations and references, under one lock: CreateInterface and
// Release may come from any thread, and a call in flight keeps the state alive until it returns.
struct Singleton {
    std::mutex mutex;
    std::condition_variable ended;
    std::shared_ptr<TavProcess> process;
    ClientIdentity client; // the registrations made so far
    bool hidden = false; // asked for before or after the state was built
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

std::shared_ptr<TavProcess> Process()
{
    Singleton& singleton = TheSingleton();
    std::lock_guard lock(singleton.mutex);
    return singleton.process;
}

template <typename Call> int32_t WithProcess(Call&& call)
{
    const std::shared_ptr<TavProcess> process = Process();
    return process ? call(*process) : TAV_E_FAIL;
}

bool IsHiddenModeCall(uint32_t window, uint32_t message, uint32_t version, uint32_t flags)
{
    return window == 0 && message == 0 && version == TAV_HIDDEN_MODE_VERSION && flags == TAV_HIDDEN_MODE_FLAGS;
}

// Adds the registration a call asks for to `client`: false when the process registered another
// window, message or version in that place already.
bool Register(ClientIdentity& client, uint32_t window, uint32_t message, uint32_t version, uint32_t flags)
{
    uint32_t& registeredWindow = flags == 0 ? client.window : client.secondWindow;
    uint32_t& registeredMessage = flags == 0 ? client.message : client.secondMessage;
    uint32_t& registeredVersion = flags == 0 ? client.version : client.secondVersion;
    if (registeredWindow != 0)
        return registeredWindow == window && registeredMessage == message && registeredVersion == version;
    registeredWindow = window;
    registeredMessage = message;
    registeredVersion = version;
    return true;
}

} // namespace

CTAVInterface* CTAVInterface::Instance()
{
    // The object has no data of its own; it lives as long as the process.
    static CTAVInterface* const instance = new CTAVInterface;
    return instance;
}

CTAVInterface* CTAVInterface::CreateInterface(uint32_t window, uint32_t message, uint32_t version, uint32_t flags)
{
    Singleton& singleton = TheSingleton();
    std::unique_lock lock(singleton.mutex);
    if (IsHiddenModeCall(window, message, version, flags)) {
        singleton.hidden = true;
        singleton.client.hidden = true;
        if (singleton.process)
            [[maybe_unused]] const bool updated = singleton.process->UpdateClient(singleton.client);
        return nullptr;
    }
    if (window == 0 || version < TAV_LOWEST_VERSION || version > TAV_INTERFACE_VERSION
        || (flags != 0 && flags != TAV_FLAG_SECOND_WINDOW))
        return nullptr;
    // A released state still ending would answer the same devices: a new one waits for it.
    singleton.ended.wait_for(lock, kEndingWait, [&] { return singleton.process || singleton.living == 0; });
    ClientIdentity client = singleton.process ? singleton.client : ClientIdentity{};
    client.hidden = singleton.hidden;
    if (!Register(client, window, message, version, flags))
        return nullptr;
    if (singleton.process) {
        const bool changed
            = !(client.window == singleton.client.window && client.secondWindow == singleton.client.secondWindow);
        if (changed && !singleton.process->UpdateClient(client))
            return nullptr; // the table stayed locked: the registration would reach nobody
        singleton.client = client;
        ++singleton.references;
        return Instance();
    }
    std::unique_ptr<TavProcess> started = TavProcess::Start(client);
    if (!started)
        return nullptr;
    ++singleton.living;
    singleton.process = std::shared_ptr<TavProcess>(started.release(), [](TavProcess* ending) {
        const auto end = [ending] {
            delete ending;
            Singleton& owner = TheSingleton();
            {
                std::lock_guard ownerLock(owner.mutex);
                --owner.living;
            }
            owner.ended.notify_all();
        };
        // The last reference may go on the library's own worker (a client's direct window calling
        // back in): the state, which joins that worker, then ends on a thread of its own.
        if (TavProcess::OnLibraryThread())
            std::thread(end).detach();
        else
            end();
    });
    singleton.client = client;
    singleton.references = 1;
    return Instance();
}

CTAVInterface* CTAVInterface::Release()
{
    std::shared_ptr<TavProcess> ended;
    {
        Singleton& singleton = TheSingleton();
        std::lock_guard lock(singleton.mutex);
        if (!singleton.process)
            return nullptr;
        if (--singleton.references > 0)
            return Instance();
        ended = std::move(singleton.process);
        singleton.client = ClientIdentity{};
    }
    // Torn down outside the lock: it joins the library's worker. Called on the worker itself (from
    // a client's direct window procedure), it is torn down on a thread of its own instead.
    if (TavProcess::OnLibraryThread())
        std::thread([ending = std::move(ended)]() mutable { ending.reset(); }).detach();
    else
        ended.reset();
    return nullptr;
}

int32_t CTAVInterface::GetDeviceCount()
{
    const std::shared_ptr<TavProcess> process = Process();
    return process ? process->GetDeviceCount() : 0;
}

int32_t CTAVInterface::GetDeviceInfo(int32_t index, DJDEVINFO* info)
{
    return WithProcess([&](TavProcess& process) { return process.GetDeviceInfo(index, info); });
}

int32_t CTAVInterface::Open(int32_t index, uint16_t* handle)
{
    return WithProcess([&](TavProcess& process) { return process.Open(index, handle); });
}

int32_t CTAVInterface::Close(uint16_t handle)
{
    return WithProcess([&](TavProcess& process) { return process.Close(handle); });
}

int32_t CTAVInterface::GetDeviceIndex(uint16_t handle)
{
    const std::shared_ptr<TavProcess> process = Process();
    return process ? process->GetDeviceIndex(handle) : -1;
}

int32_t CTAVInterface::EnumDeviceProperties(uint16_t handle, TAVPropertyCallback callback, intptr_t user)
{
    return WithProcess([&](TavProcess& process) { return process.EnumDeviceProperties(handle, callback, user); });
}

int32_t CTAVInterface::GetPropertyValue(uint16_t handle, uint16_t id, uint16_t subIndex, void* buffer, uint32_t* length)
{
    return WithProcess(
        [&](TavProcess& process) { return process.GetPropertyValue(handle, id, subIndex, buffer, length); });
}

int32_t CTAVInterface::SetPropertyValue(
    uint16_t handle, uint16_t id, uint16_t subIndex, const void* data, uint32_t length)
{
    return WithProcess(
        [&](TavProcess& process) { return process.SetPropertyValue(handle, id, subIndex, data, length); });
}

// ---- The C functions ----------------------------------------------------------------------------

extern "C" {

CTAVInterface* cdecl_CreateInterface(uint32_t window, uint32_t message, uint32_t version, uint32_t flags)
{
    return CTAVInterface::CreateInterface(window, message, version, flags);
}

CTAVInterface* cdecl_Release(CTAVInterface* tav)
{
    return tav ? CTAVInterface::Release() : nullptr;
}

int32_t cdecl_GetDeviceCount(CTAVInterface* tav)
{
    return tav ? tav->GetDeviceCount() : 0;
}

int32_t cdecl_GetDeviceInfo(CTAVInterface* tav, int32_t index, DJDEVINFO* info)
{
    return tav ? tav->GetDeviceInfo(index, info) : TAV_E_INVALIDARG;
}

int32_t cdecl_Open(CTAVInterface* tav, int32_t index, uint16_t* handle)
{
    return tav ? tav->Open(index, handle) : TAV_E_INVALIDARG;
}

int32_t cdecl_Close(CTAVInterface* tav, uint16_t handle)
{
    return tav ? tav->Close(handle) : TAV_E_INVALIDARG;
}

int32_t cdecl_GetDeviceIndex(CTAVInterface* tav, uint16_t handle)
{
    return tav ? tav->GetDeviceIndex(handle) : -1;
}

int32_t cdecl_EnumDeviceProperties(CTAVInterface* tav, uint16_t handle, TAVPropertyCallback callback, intptr_t user)
{
    return tav ? tav->EnumDeviceProperties(handle, callback, user) : TAV_E_INVALIDARG;
}

int32_t cdecl_GetPropertyValue(
    CTAVInterface* tav, uint16_t handle, uint16_t id, uint16_t subIndex, void* buffer, uint32_t* length)
{
    return tav ? tav->GetPropertyValue(handle, id, subIndex, buffer, length) : TAV_E_INVALIDARG;
}

int32_t cdecl_SetPropertyValue(
    CTAVInterface* tav, uint16_t handle, uint16_t id, uint16_t subIndex, const void* data, uint32_t length)
{
    return tav ? tav->SetPropertyValue(handle, id, subIndex, data, length) : TAV_E_INVALIDARG;
}

} // extern "C"
