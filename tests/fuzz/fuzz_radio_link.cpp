// Drives the radio link with arbitrary bytes: dongle reports cut from the input go through
// PacketOfReport and HandlePacket, interleaved with client packets, clock steps with time-outs,
// Set-NAD bookkeeping and ring reads, on a table of four dongles. Whatever the bytes, every write
// to a dongle must be a frame of 1 to kMaxRadioPacket + 1 bytes, every debug line one line, and
// the receive rings must stay in range.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "rivdongle/RadioLink.h"

namespace {

using namespace rivdongle;

// The outside world without a registry, a disk or a window: a clock the input advances, writes
// kept in a small buffer, controller-address tables in memory.
class FuzzLink : public LinkEnvironment {
public:
    uint32_t now = 0xFFFFF000; // near the wrap of the 32-bit clock
    std::array<uint8_t, 256> lastWrites{};
    std::size_t writeBytes = 0;
    std::array<CadTable, kDongleSlotCount + 1> cads{};

    uint32_t NowMs() override { return now; }
    UtcTime NowUtc() override { return UtcTime{2026, 12, 12, 19, static_cast<uint16_t>(now % 60), 0, 0}; }
    void SleepUntilMs(uint32_t ms) override
    {
        if (ElapsedMs(now, ms) > 10)
            std::abort(); // the link never waits longer than the spacing of writes
        now = ms;
    }
    bool WriteToDongle(std::size_t slot, const uint8_t* report, std::size_t length) override
    {
        if (slot >= kDongleSlotCount || length == 0 || length > kMaxRadioPacket + 1)
            std::abort();
        for (std::size_t i = 0; i < length; ++i)
            lastWrites[(writeBytes + i) % lastWrites.size()] = report[i];
        writeBytes += length;
        return (report[0] & 1) == 0; // some writes fail
    }
    void Post(uint32_t, uint32_t, uint32_t, uint32_t) override { }
    void Debug(std::string_view line) override
    {
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
            std::abort();
    }
    CadTable& Cads(uint32_t nad) override
    {
        for (std::size_t k = 0; k < kDongleSlotCount; ++k) {
            if (DongleNad(kBase, k) == nad)
                return cads[k];
        }
        return cads[kDongleSlotCount];
    }
    void SaveCads(uint32_t) override { }

    static constexpr uint32_t kBase = 0x2ABCDE;
};

// Reads the input front to back; past its end every byte reads as 0.
class Input {
public:
    Input(const uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    { }
    [[nodiscard]] bool AtEnd() const { return offset_ >= size_; }
    [[nodiscard]] uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    // The next `count` bytes (fewer at the end); the span stays inside the input.
    [[nodiscard]] std::size_t Take(std::size_t count, const uint8_t*& bytes)
    {
        const std::size_t taken = count < size_ - offset_ ? count : size_ - offset_;
        bytes = data_ + offset_;
        offset_ += taken;
        return taken;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// The first byte chooses which slots hold a dongle and which devices are owned.
void BuildTable(SharedTable& table, uint8_t layout)
{
    static constexpr uint16_t kProducts[kDongleSlotCount] = {kDongleProduct, kDongleProductTwo, 0x1234, 0};
    std::memset(&table, 0, sizeof table);
    for (std::size_t k = 0; k < kDongleSlotCount; ++k) {
        ClearSlot(table, k);
        DongleSlot& dongle = table.slots[k];
        dongle.dongleClass = (layout >> k) & 1;
        dongle.productId = kProducts[k];
        dongle.nad = DongleNad(FuzzLink::kBase, k);
        if ((layout >> (k + 4)) & 1) {
            dongle.device.ownerWindow = 0x100 + static_cast<uint32_t>(k);
            dongle.device.ownerMessage = 0xC000;
        }
    }
    table.clients[0] = {0x501, 0xC001, 0x01000206, 0, 1};
    table.clients[3] = {0x502, 0xC002, 0x01000206, 0, 1};
}

void CheckRing(const DeviceRecord& device)
{
    if (device.ringCount > kReceiveRingSize || device.ringRead >= kReceiveRingSize
        || device.ringWrite >= kReceiveRingSize)
        std::abort();
}

void FeedReport(SharedTable& table, std::size_t slot, Input& input, FuzzLink& link)
{
    const uint8_t* report = nullptr;
    const std::size_t length = input.Take(input.Byte() % 40, report);
    if (const std::optional<RadioPacket> packet = PacketOfReport(report, length)) {
        if (packet->length < 1 || packet->length > kMaxRadioPacket || packet->data != report + 1)
            std::abort();
        HandlePacket(table, slot, packet->data, packet->length, link);
    } else {
        HandlePacket(table, slot, report, length, link);
    }
}

void SendFromClient(SharedTable& table, std::size_t slot, bool force, Input& input, FuzzLink& link)
{
    const uint8_t* packet = nullptr;
    const std::size_t length = input.Take(input.Byte() % 32, packet);
    const int32_t result = SendClientPacket(table, slot, packet, length, force, link);
    if (result != kSuccess && result != kFail && result != kInvalidArgument)
        std::abort();
}

void TakeFromRing(DeviceRecord& device, uint8_t capacity, FuzzLink& link)
{
    uint8_t buffer[kMaxRadioPacket];
    std::size_t length = 0;
    const std::size_t room = capacity % (kMaxRadioPacket + 1);
    if (TakeRingPacket(device, buffer, room, length, link.now) && length > room)
        std::abort();
}

void Step(SharedTable& table, Input& input, FuzzLink& link)
{
    const uint8_t action = input.Byte();
    const std::size_t slot = (action >> 3) % kDongleSlotCount;
    switch (action & 7) {
    case 0:
    case 1:
    case 2:
        FeedReport(table, slot, input, link);
        break;
    case 3:
        SendFromClient(table, slot, (action & 0x80) != 0, input, link);
        break;
    case 4:
        link.now += uint32_t{input.Byte()} * 64;
        CheckTimeOut(table, slot, link);
        break;
    case 5:
        KeepNetworkAddress(table, slot, link);
        break;
    case 6:
        TakeFromRing(table.slots[slot].device, input.Byte(), link);
        break;
    default:
        if (action & 0x80)
            ForgetNetworkAddressSent(table);
        else
            table.slots[slot].dongleClass ^= 1;
    }
    CheckRing(table.slots[slot].device);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SharedTable table;
    FuzzLink link;
    Input input(data, size);
    BuildTable(table, input.Byte());
    while (!input.AtEnd())
        Step(table, input, link);
    for (std::size_t k = 0; k < kDongleSlotCount; ++k) {
        const int32_t index = ActiveDeviceIndex(table, k);
        if (index < -1 || index >= static_cast<int32_t>(k + 1))
            std::abort();
    }
    return 0;
}
