/*
 * Turns device-bus events into window notices. Each registration names a window and either an
 * interface class or an uppercased device path, and Add starts one bus watch on the first
 * successful registration. The watch callback reaches the shared State through a weak pointer and
 * calls Deliver. Under the mutex, Deliver matches the event against every registration, stores a
 * numbered notice in a ring of kKeptNotices slots and queues a message, then posts the queued
 * messages after unlocking. A window passes the message's lParam to TakeNotice, which hands out
 * the stored notice once.
 */
#include "platform/devices/DeviceNotifications.h"

#include <array>
#include <mutex>
#include <vector>

namespace platform {

// One registration. Its number is never 0 once Add has stored it, and only the field for its type
// is set and compared.
struct DeviceNotifier::Registration {
    uint32_t number = 0;
    WindowHandle window = 0;
    DeviceNoticeType type = DeviceNoticeType::DeviceInterface;
    ClassGuid classGuid; // interface registrations
    std::string upperPath; // handle registrations
};

namespace {

struct KeptNotice {
    uint32_t number = 0; // 0: empty
    DeviceNotice notice;
};

} // namespace

// Shared by the notifier and the watch callback; every field is read and written under mutex.
struct DeviceNotifier::State {
    std::mutex mutex;
    std::vector<Registration> registrations;
    uint32_t lastRegistration = 0;
    std::array<KeptNotice, kKeptNotices> kept;
    uint32_t lastNotice = 0;
    bool watching = false;
    std::vector<WindowMessage> posts; // made by Keep, sent by Deliver

    // Keeps a notice for the registration's window; called with the mutex held. The messages go
    // out after it is released: a direct window's procedure runs at once and may take the notice.
    void Keep(const Registration& registration, uint32_t event, const DeviceEvent& source)
    {
        // Notice numbers skip 0, which marks an empty slot and which TakeNotice refuses.
        if (++lastNotice == 0)
            lastNotice = 1;
        // The slot is the number modulo kKeptNotices, so with 256 slots notice 257 lands in slot 1
        // and overwrites notice 1, whether or not it was taken.
        KeptNotice& slot = kept[lastNotice % kKeptNotices];
        slot.number = lastNotice;
        slot.notice = {registration.type, event, source.classGuid, source.path, registration.number};
        posts.push_back({registration.window, kDeviceChangeMessage, event, lastNotice});
    }

    void Deliver(const DeviceEvent& event)
    {
        std::vector<WindowMessage> ready;
        {
            std::lock_guard lock(mutex);
            KeepNotices(event);
            // The swap leaves posts empty for the next event.
            ready.swap(posts);
        }
        for (const WindowMessage& post : ready)
            PostMessage(post.window, post.message, post.wParam, post.lParam);
    }

    void KeepNotices(const DeviceEvent& event)
    {
        // Handle registrations store their path uppercased, so the event path is uppercased once
        // here and the comparison ignores case.
        const std::string upperPath = UpperCasePath(event.path);
        for (const Registration& registration : registrations) {
            if (registration.type == DeviceNoticeType::DeviceInterface) {
                // An interface registration gets only arrival and remove-complete for its own
                // class; other event kinds make no notice for it.
                if (!(registration.classGuid == event.classGuid))
                    continue;
                if (event.kind == DeviceEventKind::InterfaceArrival)
                    Keep(registration, kDeviceArrival, event);
                else if (event.kind == DeviceEventKind::InterfaceRemoveComplete)
                    Keep(registration, kDeviceRemoveComplete, event);
                continue;
            }
            // A handle registration matches by path and gets query-remove, remove-pending and
            // remove-complete; an arrival is never kept for it.
            if (registration.upperPath != upperPath)
                continue;
            if (event.kind == DeviceEventKind::QueryRemove)
                Keep(registration, kDeviceQueryRemove, event);
            else if (event.kind == DeviceEventKind::RemovePending)
                Keep(registration, kDeviceRemovePending, event);
            else if (event.kind == DeviceEventKind::InterfaceRemoveComplete)
                Keep(registration, kDeviceRemoveComplete, event);
        }
    }
};

DeviceNotifier::DeviceNotifier(const DeviceBus& bus)
    : state_(std::make_shared<State>())
    , bus_(bus)
{ }

DeviceNotifier::~DeviceNotifier()
{
    watch_.Stop(); // no callback runs after this; the state goes with us
}

uint32_t DeviceNotifier::RegisterInterface(WindowHandle window, const ClassGuid& classGuid)
{
    Registration registration;
    registration.window = window;
    registration.type = DeviceNoticeType::DeviceInterface;
    registration.classGuid = classGuid;
    return Add(std::move(registration));
}

uint32_t DeviceNotifier::RegisterHandle(WindowHandle window, const DeviceHandle& handle)
{
    Registration registration;
    registration.window = window;
    registration.type = DeviceNoticeType::Handle;
    registration.upperPath = UpperCasePath(handle.Path());
    return Add(std::move(registration));
}

uint32_t DeviceNotifier::Add(Registration&& registration)
{
    if (!IsWindowOfThisProcess(registration.window))
        return 0;
    std::lock_guard lock(state_->mutex);
    // A failed watch leaves watching false and returns 0 before a number is taken, so the next
    // registration tries to watch again.
    if (!state_->watching) {
        // The callback holds the state only weakly: the watch ends before the state goes.
        std::weak_ptr<State> weak = state_;
        watch_ = bus_.Watch([weak](const DeviceEvent& event) {
            if (const auto state = weak.lock())
                state->Deliver(event);
        });
        if (watch_.BackendCount() == 0)
            return 0;
        state_->watching = true;
    }
    // Registration numbers skip 0 on wraparound, since 0 is the failure result.
    if (++state_->lastRegistration == 0)
        state_->lastRegistration = 1;
    registration.number = state_->lastRegistration;
    state_->registrations.push_back(std::move(registration));
    return state_->lastRegistration;
}

bool DeviceNotifier::Unregister(uint32_t registration)
{
    std::lock_guard lock(state_->mutex);
    auto& registrations = state_->registrations;
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        // Only the first registration with this number is removed; notices already kept for it can
        // still be taken.
        if (it->number == registration) {
            registrations.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<DeviceNotice> DeviceNotifier::TakeNotice(uint32_t notice)
{
    std::lock_guard lock(state_->mutex);
    KeptNotice& slot = state_->kept[notice % kKeptNotices];
    // Notice 0 maps to slot 0 but is refused outright, so a slot emptied to number 0 is never
    // taken. A number whose slot was reused by a later notice fails the comparison.
    if (notice == 0 || slot.number != notice)
        return std::nullopt;
    // Clearing the number lets each notice be taken once only.
    slot.number = 0;
    return std::move(slot.notice);
}

} // namespace platform
