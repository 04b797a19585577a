#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/VirtualDeviceBus.h"

namespace devsim {

// The radio side of a simulated dongle, and the wireless devices that join its network.
//
// A dongle input report carries one radio packet: byte 0 is its length (1 to 24), the packet
// follows, the rest of the report is zero. An output report the library writes to the dongle is
// the report id 0 (the dongle numbers no reports) and then one frame, type byte first. A packet's header byte
// holds its class in the upper five bits. Nothing here knows the library: this is the other end of the radio,
// built on the wire format.

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kMaxRadioPacketSize = 24;
// The payload of a data packet: the packet less its header and controller address.
constexpr std::size_t kMaxDataPayloadSize = kMaxRadioPacketSize - 2;
// Classes from this one up are the network's own packets; below it, device data.
constexpr uint8_t kFirstNetworkClass = 23;
// Class 1 packets carry the device status report.
constexpr uint8_t kStatusClass = 1;

enum class WirelessKind : uint8_t { Remote = 1, MobilePad = 2 };

// True for the dongle models, whose input reports carry radio packets.
[[nodiscard]] bool CarriesRadio(uint16_t vendorId, uint16_t productId);

// The dongle input report of `reportSize` bytes that carries `packet`; none when the packet is
// empty, longer than a radio packet or does not fit the report.
[[nodiscard]] std::optional<Bytes> DongleReportFor(const Bytes& packet, std::size_t reportSize);

// The frame an output report of the dongle carries; none when the report is empty or does not
// start with the report id 0.
[[nodiscard]] std::optional<Bytes> FrameOfReport(const Bytes& report);

// One line naming a frame written to the dongle ("address-reply cad=05",
// "set-nad nad=123456 mode=81", "client type=04 cad=05 data=0102", "unknown 17").
[[nodiscard]] std::string DescribeFrame(const Bytes& frame);

// A wireless device (a Wireless Remote or a Mobile Pad) in range of one dongle. It talks by
// setting the dongle's input report and listens by reading the frames written to the dongle; it
// learns the network address from every Set-NAD frame it sees, those written before it came too.
// One thread uses it; every wait is bounded.
class WirelessDevice {
public:
    WirelessDevice(
        platform::VirtualDevice& dongle, std::size_t reportSize, WirelessKind kind, uint16_t version);

    // Asks for a controller address, again every second while no reply comes, and takes the first
    // address reply written after the first request. None when `wait` ran out or the dongle went.
    [[nodiscard]] std::optional<uint8_t> RequestAddress(std::chrono::milliseconds wait);
    // The network address of the latest Set-NAD frame, waiting at most `wait` for one.
    [[nodiscard]] std::optional<uint32_t> WaitForNetworkAddress(std::chrono::milliseconds wait);
    // Proposes `cad` on the network `nad` with a general status report (a device that was paired
    // before) and takes `cad` as its address. False when the dongle is gone.
    bool ProposeAddress(uint32_t nad, uint8_t cad);
    // Tells the network its kind (controller id status) and then its version (device status
    // report). Needs an address. False when the dongle is gone.
    bool Introduce();
    // Sends one data packet of class `packetClass` (below 23, not the status class) with `payload`.
    bool SendData(uint8_t packetClass, const Bytes& payload);
    // Stays in range for `duration`, sending a data packet every `every` when one is given (else
    // silent, so that the library times the device out). False when the dongle went.
    bool StayInRange(std::chrono::milliseconds duration, std::optional<std::chrono::milliseconds> every,
        uint8_t packetClass, const Bytes& payload);

    [[nodiscard]] std::optional<uint8_t> Cad() const { return cad_; }
    [[nodiscard]] std::optional<uint32_t> NetworkAddress() const { return networkAddress_; }

private:
    bool Send(const Bytes& packet);
    // Reads the frames written since the last look: Set-NAD and address replies.
    void FollowFrames();
    // Follows frames until `done` holds or `deadline` passes; false on the deadline or unplug.
    template <typename Done> bool FollowUntil(std::chrono::steady_clock::time_point deadline, Done done);

    platform::VirtualDevice& dongle_;
    std::size_t reportSize_;
    WirelessKind kind_;
    uint16_t version_;
    uint64_t framesSeen_ = 0;
    std::optional<uint32_t> networkAddress_;
    std::optional<uint8_t> addressReply_; // the first one since the latest request
    std::optional<uint8_t> cad_;
};

} // namespace devsim
