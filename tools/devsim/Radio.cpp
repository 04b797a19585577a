/*
 * Simulates the radio side of a dongle. Free functions wrap one radio packet into a dongle input
 * report, take the frame out of an output report the library wrote, and name that frame in one
 * line. WirelessDevice plays one device on the network. It speaks through Send, which builds a
 * report with DongleReportFor and sets it as the dongle's input report. It listens through
 * FollowFrames, which reads only the output reports written after the count it last saw. From
 * those it keeps the latest Set-NAD address and the first address reply since the last reset.
 * Every wait loops FollowFrames until a condition holds, a deadline passes or the dongle is
 * unplugged; a session joins first (RequestAddress or ProposeAddress), then calls Introduce, then
 * StayInRange.
 */
#include "tools/devsim/Radio.h"

#include <algorithm>
#include <thread>

#include "tools/devsim/Models.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The product ids whose input reports carry radio packets; CarriesRadio also requires the maker's
// vendor id.
constexpr uint16_t kDongleProductIds[] = {0xD100, 0xD101};

// Packet headers (class << 3) of what a device sends.
constexpr uint8_t kAddressRequest = 24 << 3;
// The class sits above three zero bits, so class 27 becomes the header byte 216 (0xD8).
constexpr uint8_t kControllerIdStatus = 27 << 3;
constexpr uint8_t kGeneralStatusReport = 29 << 3;
// kStatusClass is 1, so this header is 8; SendData refuses class 1, which leaves Introduce as the
// only sender of the status report.
constexpr uint8_t kDeviceStatusHeader = kStatusClass << 3;
// The device status report: byte 2's top bit tells it from data, the version sits in bytes 3
// and 4 (big-endian, as a remote reports it) and in byte 14 (as a pad reports it).
constexpr uint8_t kDeviceStatusFlag = 0x80;
// Fifteen bytes: header, address, flag, the two version bytes, zeros, and byte 14 last.
constexpr std::size_t kDeviceStatusSize = 15;
constexpr std::size_t kPadVersionByte = 14;

// Frame types the library writes to the dongle, and their lengths.
constexpr uint8_t kAcknowledge = 3;
// An acknowledge-tenth frame counts only when it is three bytes long and its last byte equals
// kAcknowledgeTenthMark.
constexpr uint8_t kAcknowledgeTenth = 8;
constexpr uint8_t kAddressReply = 23;
constexpr uint8_t kSwappedClientFrame = 26; // the client's byte comes before the address
constexpr uint8_t kControllerAddress = 28;
// A Set-NAD frame holds the type, the 24-bit network address big-endian in bytes 1 to 3, a zero in
// byte 4 and a mode in byte 5.
constexpr uint8_t kSetNad = 30;
constexpr std::size_t kAcknowledgeSize = 2;
constexpr std::size_t kAcknowledgeTenthSize = 3;
constexpr uint8_t kAcknowledgeTenthMark = 3;
constexpr std::size_t kAddressReplySize = 2;
constexpr std::size_t kControllerAddressSize = 3;
constexpr std::size_t kSetNadSize = 6;

// A device that hears no reply asks again at this pace; frames are looked at this often.
constexpr milliseconds kAddressResend{1000};
// FollowUntil sleeps kFramePoll between looks; kLongestQuietStep caps each sleep of StayInRange so
// frames are still followed about every 10 ms during a long silent stay.
constexpr milliseconds kFramePoll{1};
constexpr milliseconds kLongestQuietStep{10};

// Writes the high nibble, then the low one, in uppercase: 0x5A gives "5A".
std::string HexByte(uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 15]};
}

// Used for client data and unknown frames; an empty range gives an empty text.
std::string HexBytes(Bytes::const_iterator begin, Bytes::const_iterator end)
{
    std::string text;
    for (auto byte = begin; byte != end; ++byte)
        text += HexByte(*byte);
    return text;
}

// Only an exactly two-byte frame of type 23 counts: {23, 0x05} gives 5.
std::optional<uint8_t> AddressReplyIn(const Bytes& frame)
{
    if (frame.size() != kAddressReplySize || frame[0] != kAddressReply)
        return std::nullopt;
    return frame[1];
}

// Rebuilds the address big-endian: bytes 12 34 56 give 0x123456. A nonzero byte 4 means the frame
// is not Set-NAD, and DescribeFrame then names it unknown.
std::optional<uint32_t> SetNadIn(const Bytes& frame)
{
    if (frame.size() != kSetNadSize || frame[0] != kSetNad || frame[4] != 0)
        return std::nullopt;
    return (uint32_t{frame[1]} << 16) | (uint32_t{frame[2]} << 8) | frame[3];
}

// Called only after SetNadIn accepted the frame, so its size is 6 and frame[5] exists.
std::string DescribeSetNad(const Bytes& frame, uint32_t nad)
{
    return "set-nad nad=" + HexByte(static_cast<uint8_t>(nad >> 16)) + HexByte(static_cast<uint8_t>(nad >> 8))
        + HexByte(static_cast<uint8_t>(nad)) + " mode=" + HexByte(frame[5]);
}

// A frame the library passes on for a client: type, address, then the client's bytes.
std::string DescribeClientFrame(const Bytes& frame)
{
    // DescribeFrame answers "empty" first, so frame[0] exists here.
    const bool swapped = frame[0] == kSwappedClientFrame;
    // A swapped frame needs its type, a data byte and the address; a plain one needs its type and
    // the address. For example, {26, 0xAA, 0x05, 0x01} gives "client type=1A cad=05 data=AA01".
    if (frame.size() < (swapped ? 3u : 2u))
        return "unknown " + HexBytes(frame.begin(), frame.end());
    if (swapped)
        return "client type=" + HexByte(frame[0]) + " cad=" + HexByte(frame[2]) + " data=" + HexByte(frame[1])
            + HexBytes(frame.begin() + 3, frame.end());
    return "client type=" + HexByte(frame[0]) + " cad=" + HexByte(frame[1])
        + " data=" + HexBytes(frame.begin() + 2, frame.end());
}

} // namespace

bool CarriesRadio(uint16_t vendorId, uint16_t productId)
{
    // The vendor and the product must both match.
    return vendorId == kMakerVendorId
        && std::find(std::begin(kDongleProductIds), std::end(kDongleProductIds), productId)
        != std::end(kDongleProductIds);
}

std::optional<Bytes> DongleReportFor(const Bytes& packet, std::size_t reportSize)
{
    // The length byte and the packet must fit together. A 24-byte packet needs a report of at
    // least 25 bytes, which the 64-byte dongle reports allow.
    if (packet.empty() || packet.size() > kMaxRadioPacketSize || packet.size() + 1 > reportSize)
        return std::nullopt;
    // Zeroed so the bytes after the packet are zero, as the wire format asks; a longer earlier
    // packet leaves no bytes behind.
    Bytes report(reportSize, 0);
    report[0] = static_cast<uint8_t>(packet.size());
    std::copy(packet.begin(), packet.end(), report.begin() + 1);
    return report;
}

std::optional<Bytes> FrameOfReport(const Bytes& report)
{
    // Only report id 0 counts. The report {0} gives an empty frame, which DescribeFrame names
    // "empty".
    if (report.empty() || report[0] != 0)
        return std::nullopt;
    return Bytes(report.begin() + 1, report.end());
}

std::string DescribeFrame(const Bytes& frame)
{
    if (frame.empty())
        return "empty";
    // The exactly shaped library frames are tried first. A frame of one of the three library types
    // that fits none of these shapes is named unknown below, and any other frame is read as a
    // client frame.
    if (const auto cad = AddressReplyIn(frame))
        return "address-reply cad=" + HexByte(*cad);
    if (const auto nad = SetNadIn(frame))
        return DescribeSetNad(frame, *nad);
    if (frame[0] == kControllerAddress && frame.size() == kControllerAddressSize)
        return "controller-address cad=" + HexByte(frame[1]) + " flag=" + HexByte(frame[2]);
    if (frame[0] == kAcknowledge && frame.size() == kAcknowledgeSize)
        return "acknowledge cad=" + HexByte(frame[1]);
    if (frame[0] == kAcknowledgeTenth && frame.size() == kAcknowledgeTenthSize
        && frame[2] == kAcknowledgeTenthMark)
        return "acknowledge-tenth cad=" + HexByte(frame[1]);
    if (frame[0] == kAddressReply || frame[0] == kControllerAddress || frame[0] == kSetNad)
        return "unknown " + HexBytes(frame.begin(), frame.end()); // the library's own, misshapen
    return DescribeClientFrame(frame);
}

WirelessDevice::WirelessDevice(
    platform::VirtualDevice& dongle, std::size_t reportSize, WirelessKind kind, uint16_t version)
    : dongle_(dongle)
    , reportSize_(reportSize)
    , kind_(kind)
    , version_(version)
{
    // framesSeen_ starts at 0, so this first look reads every output report written so far.
    FollowFrames(); // the network address may have been set before this device came in range
    addressReply_.reset(); // replies to someone else
}

// done() is checked after each look and before the deadline, so a reply seen on the last look
// still counts.
template <typename Done> bool WirelessDevice::FollowUntil(Clock::time_point deadline, Done done)
{
    for (;;) {
        FollowFrames();
        if (done())
            return true;
        if (Clock::now() >= deadline || dongle_.Unplugged())
            return false;
        std::this_thread::sleep_for(kFramePoll);
    }
}

std::optional<uint8_t> WirelessDevice::RequestAddress(milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    // Reading the frames first, and only then clearing, keeps a reply written before this call
    // from being taken.
    FollowFrames();
    addressReply_.reset(); // a reply to any of the requests below will do
    do {
        if (!Send({kAddressRequest}))
            return std::nullopt;
        // Each round waits up to a second, or less when the overall deadline comes sooner. With a
        // wait of 2500 ms, requests go out at about 0, 1000 and 2000 ms. addressReply_ is not
        // cleared between rounds.
        if (FollowUntil(std::min(deadline, Clock::now() + kAddressResend),
                [&] { return addressReply_.has_value(); })) {
            // cad_ changes only when a reply came.
            cad_ = addressReply_;
            return cad_;
        }
    } while (Clock::now() < deadline && !dongle_.Unplugged());
    return std::nullopt;
}

std::optional<uint32_t> WirelessDevice::WaitForNetworkAddress(milliseconds wait)
{
    // When an address was already seen, done() holds at once and no time passes; on a timeout the
    // result may still be empty.
    FollowUntil(Clock::now() + wait, [&] { return networkAddress_.has_value(); });
    return networkAddress_;
}

bool WirelessDevice::ProposeAddress(uint32_t nad, uint8_t cad)
{
    // cad_ is taken before sending, so it is kept even when the send fails.
    cad_ = cad;
    // A general status report: header, the network address big-endian in three bytes, then the
    // proposed address.
    return Send({kGeneralStatusReport, static_cast<uint8_t>(nad >> 16), static_cast<uint8_t>(nad >> 8),
        static_cast<uint8_t>(nad), cad});
}

bool WirelessDevice::Introduce()
{
    // Without an address nothing is sent.
    if (!cad_)
        return false;
    Bytes status(kDeviceStatusSize, 0);
    status[0] = kDeviceStatusHeader;
    status[1] = *cad_;
    status[2] = kDeviceStatusFlag;
    // Version 0x0102 puts 01 and 02 in bytes 3 and 4, and only the low byte 02 in byte 14.
    status[3] = static_cast<uint8_t>(version_ >> 8);
    status[4] = static_cast<uint8_t>(version_);
    status[kPadVersionByte] = static_cast<uint8_t>(version_);
    // The && skips the status report when the controller id status could not be sent.
    return Send({kControllerIdStatus, *cad_, static_cast<uint8_t>(kind_)}) && Send(status);
}

bool WirelessDevice::SendData(uint8_t packetClass, const Bytes& payload)
{
    // Refuses network classes (23 and up), the status class and payloads over 22 bytes, so a
    // packet is at most 2 + 22 = 24 bytes.
    if (!cad_ || packetClass >= kFirstNetworkClass || packetClass == kStatusClass
        || payload.size() > kMaxDataPayloadSize)
        return false;
    Bytes packet{static_cast<uint8_t>(packetClass << 3), *cad_};
    packet.insert(packet.end(), payload.begin(), payload.end());
    return Send(packet);
}

bool WirelessDevice::StayInRange(
    milliseconds duration, std::optional<milliseconds> every, uint8_t packetClass, const Bytes& payload)
{
    const auto start = Clock::now();
    const auto end = start + duration;
    // The first data packet goes out at once, however short the stay.
    if (every && !SendData(packetClass, payload))
        return false;
    // Without `every`, nextData is the end, so only the end and the 10 ms step bound the sleeps.
    auto nextData = start + every.value_or(duration);
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (dongle_.Unplugged())
            return false;
        if (every && now >= nextData) {
            if (!SendData(packetClass, payload))
                return false;
            nextData += *every;
            // With every = 100, a send due at 100 but made at 350 moves nextData to 200, which has
            // passed, so it becomes 450.
            if (nextData <= now)
                nextData = now + *every; // late: skip the missed sends rather than bunch them up
        }
        FollowFrames();
        // Wakes at the earliest of the end, the next send or 10 ms from now.
        std::this_thread::sleep_until(std::min({end, nextData, now + kLongestQuietStep}));
    }
    // A stay that ran to its end is still false when the dongle went meanwhile.
    return !dongle_.Unplugged();
}

bool WirelessDevice::Send(const Bytes& packet)
{
    // A packet that fits no report makes Send false without touching the dongle.
    const auto report = DongleReportFor(packet, reportSize_);
    return report && dongle_.SetInputReport(report->data(), report->size());
}

void WirelessDevice::FollowFrames()
{
    const platform::VirtualOutputLog log = dongle_.OutputReports(framesSeen_);
    // The next look starts at this total, so no output report is read twice.
    framesSeen_ = log.total;
    for (const Bytes& report : log.reports) {
        const auto carried = FrameOfReport(report);
        if (!carried)
            continue;
        const Bytes& frame = *carried;
        // Each Set-NAD overwrites the last one, so the latest in the log wins.
        if (const auto nad = SetNadIn(frame))
            networkAddress_ = nad;
        // Only the first reply is kept until a caller clears addressReply_.
        if (const auto cad = AddressReplyIn(frame); cad && !addressReply_)
            addressReply_ = cad;
    }
}

} // namespace devsim
