/*
 * Each instance runs one thread that reads radio packets from the dongle attached to its slot and
 * passes each packet, or null after a quiet wait, to the step callback. Attach and Detach swap the
 * shared device handle under the mutex and wake the thread. Run copies the handle, reads without
 * holding the lock, and drops the result if the handle changed meanwhile. The destructor sets
 * stop_ and joins, so the step is never called after it returns.
 */
#include "rivdongle/DongleWorker.h"

#include <chrono>
#include <cstring>

#include "rivdongle/RadioLink.h"

namespace rivdongle {

namespace {

constexpr uint32_t kStopCheckMs = 10;
constexpr int kStepsPerWait = 10; // 100 ms for a packet before the worker's idle step

} // namespace

DongleWorker::DongleWorker(std::size_t slot, Step step)
    : slot_(slot)
    , step_(std::move(step))
{
    thread_ = std::thread([this] { Run(); });
}

DongleWorker::~DongleWorker()
{
    {
        std::lock_guard lock(mutex_);
        // Setting stop_ under the mutex keeps Run's wait predicate from missing the wake-up.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DongleWorker::Attach(std::shared_ptr<platform::DeviceHandle> dongle)
{
    {
        std::lock_guard lock(mutex_);
        dongle_ = std::move(dongle);
    }
    changed_.notify_all();
}

void DongleWorker::Detach()
{
    Attach(nullptr);
}

std::string DongleWorker::AttachedPath() const
{
    const auto dongle = Dongle();
    return dongle ? platform::UpperCasePath(dongle->Path()) : std::string();
}

bool DongleWorker::Write(const uint8_t* report, std::size_t length)
{
    const auto dongle = Dongle();
    return dongle && dongle->WriteOutputReport(report, length).status == platform::DeviceStatus::Ok;
}

std::shared_ptr<platform::DeviceHandle> DongleWorker::Dongle() const
{
    std::lock_guard lock(mutex_);
    return dongle_;
}

void DongleWorker::Run()
{
    for (;;) {
        std::shared_ptr<platform::DeviceHandle> dongle;
        {
            std::unique_lock lock(mutex_);
            // With no dongle attached, the thread sleeps here instead of polling.
            changed_.wait(lock, [&] { return stop_ || dongle_; });
            if (stop_)
                return;
            dongle = dongle_;
        }
        ReceivedPacket packet;
        // The read runs unlocked so Attach, Detach and Write never wait up to 100 ms behind it.
        const bool received = ReadPacket(*dongle, packet);
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            if (dongle_ != dongle)
                continue; // the dongle left or changed meanwhile: its packet means nothing now
        }
        step_(slot_, received ? &packet : nullptr);
    }
}

bool DongleWorker::ReadPacket(platform::DeviceHandle& dongle, ReceivedPacket& packet)
{
    uint8_t report[platform::kMaxReportSize];
    for (int step = 0; step < kStepsPerWait; ++step) {
        {
            std::lock_guard lock(mutex_);
            // A detach or stop is noticed within about one 10 ms read.
            if (stop_ || dongle_.get() != &dongle)
                return false;
        }
        const platform::IoResult read = dongle.ReadNextInputReport(report, sizeof report, kStopCheckMs);
        if (read.status == platform::DeviceStatus::TimedOut)
            continue;
        if (read.status != platform::DeviceStatus::Ok) {
            // Gone or failing: wait for the departure notice without spinning.
            std::unique_lock lock(mutex_);
            // This wakes early only for stop; a detach is seen at the next step's check.
            changed_.wait_for(lock, std::chrono::milliseconds(kStopCheckMs), [&] { return stop_; });
            continue;
        }
        // Reports without a radio packet are skipped but still use up one of the 10 steps.
        if (const auto radio = PacketOfReport(report, read.bytes)) {
            std::memcpy(packet.bytes.data(), radio->data, radio->length);
            packet.length = radio->length;
            return true;
        }
    }
    return false;
}

} // namespace rivdongle
