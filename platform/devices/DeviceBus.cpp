/*
 * Parses and prints class GUIDs by their 8-4-4-4-12 group layout, asks every backend to enumerate,
 * and opens a path on the first backend that claims it. It also merges the backend watches into
 * one DeviceWatch. Each backend's deliver callback reaches a shared Serialiser only through a weak
 * reference, and the Serialiser's mutex runs one callback at a time.
 */
#include "platform/devices/DeviceBus.h"

#include "platform/base/AsciiText.h"

#include <cstdio>

#include "platform/devices/HidrawDeviceBus.h"
#include "platform/devices/VirtualDeviceBus.h"

namespace platform {

namespace {

// Group lengths, in hexadecimal digits, of the text form of a class GUID.
constexpr std::array<std::size_t, 5> kGuidGroups = {8, 4, 4, 4, 12};

} // namespace

std::optional<ClassGuid> ClassGuid::Parse(std::string_view text)
{
    // Braces are stripped only from a 38-character text that has both; any other text must already
    // be 36 characters long.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    ClassGuid guid;
    std::size_t pos = 0;
    std::size_t byte = 0;
    for (std::size_t group = 0; group < kGuidGroups.size(); ++group) {
        // There are 32 digits and 4 dashes, 36 in all, so a text of the right length is never read
        // past its end.
        if (group > 0 && text[pos++] != '-')
            return std::nullopt;
        for (std::size_t digit = 0; digit < kGuidGroups[group]; digit += 2) {
            const int high = HexDigitValue(text[pos]);
            const int low = HexDigitValue(text[pos + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // Two hex digits make one byte, in text order; for example "EA" gives 14*16+10 = 234,
            // and the five groups fill all 16 bytes.
            guid.bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
            pos += 2;
        }
    }
    return guid;
}

std::string ClassGuid::ToString() const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    std::size_t byte = 0;
    for (std::size_t group = 0; group < kGuidGroups.size(); ++group) {
        if (group > 0)
            text += '-';
        for (std::size_t digit = 0; digit < kGuidGroups[group]; digit += 2) {
            text += kDigits[bytes[byte] >> 4];
            text += kDigits[bytes[byte] & 15];
            ++byte;
        }
    }
    return text;
}

DeviceWatch& DeviceWatch::operator=(DeviceWatch&& other) noexcept
{
    // A self-move does nothing; otherwise this watch's own events are stopped before it takes over
    // the other's.
    if (this != &other) {
        Stop();
        serialiser_ = std::move(other.serialiser_);
        backendWatches_ = std::move(other.backendWatches_);
    }
    return *this;
}

void DeviceWatch::Stop()
{
    // Each backend watch joins its thread when destroyed, so no callback outlives this call.
    backendWatches_.clear();
    // Released after the backend watches, so no thread is left delivering when the callback goes.
    serialiser_.reset();
}

DeviceBus::DeviceBus(std::vector<std::unique_ptr<DeviceBackend>> backends)
    : backends_(std::move(backends))
{ }

DeviceBus DeviceBus::CreateDefault()
{
    std::vector<std::unique_ptr<DeviceBackend>> backends;
    backends.push_back(std::make_unique<HidrawDeviceBackend>());
    backends.push_back(std::make_unique<VirtualDeviceBackend>(VirtualBusFolder()));
    return DeviceBus(std::move(backends));
}

std::vector<std::string> DeviceBus::Enumerate(const ClassGuid& classGuid) const
{
    std::vector<std::string> paths;
    for (const auto& backend : backends_) {
        // Results are concatenated in backend order, hidraw first on the default bus; duplicates
        // are kept.
        std::vector<std::string> found = backend->Enumerate(classGuid);
        paths.insert(paths.end(), found.begin(), found.end());
    }
    return paths;
}

DeviceOpenResult DeviceBus::Open(std::string_view path) const
{
    // The first claiming backend wins even when its Open then fails; the later backends are not
    // tried.
    for (const auto& backend : backends_)
        if (backend->Claims(path))
            return backend->Open(path);
    DeviceOpenResult result;
    result.status = DeviceStatus::NotFound;
    result.message = "no device bus knows the path " + std::string(path);
    return result;
}

DeviceWatch DeviceBus::Watch(DeviceEventCallback callback) const
{
    DeviceWatch watch;
    watch.serialiser_ = std::make_shared<DeviceWatch::Serialiser>();
    watch.serialiser_->callback = std::move(callback);
    // The weak reference keeps backend threads from holding the serialiser alive; once it is
    // released, lock() fails and an event is dropped.
    std::weak_ptr<DeviceWatch::Serialiser> weak = watch.serialiser_;
    for (const auto& backend : backends_) {
        auto deliver = [weak](const DeviceEvent& event) {
            if (auto serialiser = weak.lock()) {
                std::lock_guard lock(serialiser->mutex);
                serialiser->callback(event);
            }
        };
        // A backend that cannot watch returns null and is left out, which BackendCount then shows.
        if (auto backendWatch = backend->Watch(deliver))
            watch.backendWatches_.push_back(std::move(backendWatch));
    }
    return watch;
}

const char* DeviceStatusName(DeviceStatus status)
{
    switch (status) {
    case DeviceStatus::Ok:
        return "ok";
    case DeviceStatus::NotFound:
        return "not found";
    case DeviceStatus::Gone:
        return "gone";
    case DeviceStatus::TimedOut:
        return "timed out";
    case DeviceStatus::Refused:
        return "refused";
    case DeviceStatus::InvalidArgument:
        return "invalid argument";
    case DeviceStatus::Unsupported:
        return "unsupported";
    case DeviceStatus::IoError:
        return "i/o error";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

std::string UpperCasePath(std::string_view path)
{
    return AsciiUpper(path);
}

} // namespace platform
