#pragma once

// The radio dongle library (libRIVDongle.so): the maker's USB radio dongles and the wireless
// devices paired with them (the Mobile Pad and the Wireless Remote), shared by every process of
// the user. One client window per process registers with CreateInterface and is posted messages
// with its message id: wParam 1 a device appeared (lParam: its index among the active devices),
// 2 a device or its dongle left or timed out (lParam: radio handle), 3 a packet waits for the
// owner (lParam: radio handle), 4 a device reported its status again (lParam: radio handle, to
// the owner only).
//
// Every call answers a 32-bit result code: 0 success, RIV_E_INVALIDARG for null pointers, a zero
// or out-of-range handle or a wrong record size, RIV_E_FAIL for a lock time-out (5000 ms) and for
// anything not found or refused, RIV_E_OUTOFMEMORY when a packet does not fit and from Open when
// the device is held by another live process.

#include <cstdint>

#define RIVDONGLE_API __attribute__((visibility("default")))

inline constexpr int32_t RIV_S_OK = 0;
inline constexpr int32_t RIV_E_INVALIDARG = static_cast<int32_t>(0x80070057);
inline constexpr int32_t RIV_E_FAIL = static_cast<int32_t>(0x80004005);
inline constexpr int32_t RIV_E_OUTOFMEMORY = static_cast<int32_t>(0x8007000E);

// The interface version this library implements (the highest CreateInterface accepts).
inline constexpr uint32_t RIV_INTERFACE_VERSION = 0x01000206;

// What the library tells of a device: 526 bytes, packed.
#pragma pack(push, 1)
struct RFDEVINFO {
    uint16_t cbSize; // the caller sets sizeof(RFDEVINFO) = 526
    char szProductName[256]; // "Brevik Mobile Pad RF", "Brevik Wireless Remote" or "Unknown Device"
    char szDisplayName[256]; // the product's name and " (n)", n its controller address
    uint16_t usVendorId; // of the dongle
    uint16_t usProductId; // of the dongle: 0xD100 or 0xD101
    uint8_t ucCAD; // the device's controller address
    uint8_t ucDeviceKind; // 0 none, 1 wireless remote, 2 mobile pad
    uint8_t ucState;
    uint8_t ucReserved;
    uint16_t usDongleVersion;
    uint16_t usReserved;
};
#pragma pack(pop)
static_assert(sizeof(RFDEVINFO) == 526);

class RIVDONGLE_API CRIVDongleInterface {
public:
    // The process's interface: `window` (not 0) is the client window that gets the messages,
    // `message` their id, `version` between 0x01000000 (exclusive) and RIV_INTERFACE_VERSION,
    // `flags` 0. The first call builds the process's state; later calls with the same window,
    // message and version count a reference; anything else gets null.
    static CRIVDongleInterface* CreateInterface(
        uint32_t window, uint32_t message, uint32_t version, uint32_t flags);
    // Drops one reference: answers the interface while references remain, then tears the
    // process's state down and answers null.
    static CRIVDongleInterface* Release();

    // How many dongles have an active paired device.
    int32_t GetDeviceCount();
    // Fills `info` (cbSize set by the caller) for the index-th active device.
    int32_t GetDeviceInfo(int32_t index, RFDEVINFO* info);
    // The index among the active devices of the device on `radioHandle`, or -1.
    int32_t GetDeviceIndex(uint16_t radioHandle);
    // Opens the index-th active device for this process's window; its radio handle in `radioHandle`.
    int32_t Open(int32_t index, uint16_t* radioHandle);
    int32_t Close(uint16_t radioHandle);
    // Sends a packet (its first byte the packet type) to the device; at most 24 bytes.
    int32_t SendPacket(uint16_t radioHandle, const uint8_t* bytes, uint32_t length);
    // SendPacket without waiting for the device's send credit.
    int32_t ForceSendPacket(uint16_t radioHandle, const uint8_t* bytes, uint32_t length);
    // The owner takes the next waiting packet: `length` holds the buffer's size on the way in and
    // the packet's on the way out (the needed size, with RIV_E_OUTOFMEMORY, when it does not fit).
    int32_t GetPacket(uint16_t radioHandle, uint8_t* buffer, uint32_t* length);
    // The dongle's and the device's versions; on failure 0xFFFF and 0xFFFE.
    int32_t GetVersions(uint16_t radioHandle, uint16_t* dongleVersion, uint16_t* deviceVersion);
    // The versions of the first dongle with a wireless remote, else the first dongle's version.
    int32_t GetTEWVersions(uint16_t* dongleVersion, uint16_t* deviceVersion);
    // Deletes the stored base network address: the next start makes a new one.
    int32_t DeleteNetworkAddress();

private:
    static CRIVDongleInterface* Instance();
    CRIVDongleInterface() = default;
    ~CRIVDongleInterface() = default;
    CRIVDongleInterface(const CRIVDongleInterface&) = delete;
    CRIVDongleInterface& operator=(const CRIVDongleInterface&) = delete;
};
