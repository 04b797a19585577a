#pragma once

// The DJ controller library (libTAVAPI.so): finds the maker's controllers (the USB consoles, the
// USB control pad and the wireless pads reached through the radio dongle library), keeps one
// table of them for every process of the user, and lets each client read and write their
// properties. One client window per process registers with CreateInterface and is posted
// messages with its message id, wParam and lParam split into 16-bit halves:
//
//   wParam 0,              lParam 1 | attach counter << 16   the library's shared state was built
//                                                            or taken down (hidden-mode clients)
//   wParam 571,            lParam slot index (0-based)       a device arrived
//   wParam 572,            lParam device handle              a device left
//   wParam id | sub << 16, lParam handle | value << 16       a control moved or a setting changed;
//                                                            the value is a signed 16-bit quantity
//                                                            (read wider values with GetPropertyValue)
//
// Devices are named two ways: the enumeration index (0-based, the present devices in table order)
// and the device handle (1 to 9, fixed per table slot) that Open answers and every message names.
//
// Every call answers a 32-bit result code (0 success, the TAV_E_ codes below); calls that answer
// a count or an index answer 0 or -1 when they fail.

#include <cstdint>

#define TAVAPI_EXPORT __attribute__((visibility("default")))

inline constexpr int32_t TAV_S_OK = 0;
inline constexpr int32_t TAV_E_INVALIDARG = static_cast<int32_t>(0x80070057); // null, out of range, record size
inline constexpr int32_t TAV_E_HANDLE = static_cast<int32_t>(0x80070006); // no present device at that index
inline constexpr int32_t TAV_E_ABORT = static_cast<int32_t>(0x80004004); // the table stayed locked 5000 ms
inline constexpr int32_t TAV_E_FAIL = static_cast<int32_t>(0x80004005); // no table, or the device refused
inline constexpr int32_t TAV_E_UNEXPECTED = static_cast<int32_t>(0x8000FFFF); // a slot of no known class
inline constexpr int32_t TAV_E_OUTOFMEMORY = static_cast<int32_t>(0x8007000E); // 20 openings already
inline constexpr int32_t TAV_E_ACCESSDENIED = static_cast<int32_t>(0x80070005); // may not be changed now

// The versions CreateInterface accepts.
inline constexpr uint32_t TAV_LOWEST_VERSION = 512;
inline constexpr uint32_t TAV_INTERFACE_VERSION = 0x2000800;
// CreateInterface flags: 0 registers the client window; this value the second window (an audio
// driver component of the same process).
inline constexpr uint32_t TAV_FLAG_SECOND_WINDOW = 0xFF320314;
// CreateInterface(0, 0, TAV_HIDDEN_MODE_VERSION, TAV_HIDDEN_MODE_FLAGS) switches this process to
// hidden mode (and answers null): the software device and the hidden properties become visible.
inline constexpr uint32_t TAV_HIDDEN_MODE_VERSION = 0x48494444; // "HIDD"
inline constexpr uint32_t TAV_HIDDEN_MODE_FLAGS = 0xFF32D1D0;

// Message wParams.
inline constexpr uint32_t TAV_MSG_STATE = 0;
inline constexpr uint32_t TAV_MSG_DEVICE_ARRIVED = 571;
inline constexpr uint32_t TAV_MSG_DEVICE_LEFT = 572;

// Device kinds (DJDEVINFO::dwDeviceKind).
inline constexpr uint32_t TAV_KIND_CONTROL_PAD = 0;
inline constexpr uint32_t TAV_KIND_CONSOLE = 1;
inline constexpr uint32_t TAV_KIND_SOFTWARE = 4;
inline constexpr uint32_t TAV_KIND_WIRELESS_PAD = 8;

#pragma pack(push, 1)
// What the library tells of a device: 532 bytes.
struct DJDEVINFO {
    uint16_t cbSize; // the caller sets sizeof(DJDEVINFO) = 532
    char szDisplayName[256]; // the model name, and " (n)" for the n-th device of its model
    char szModelName[256]; // "Brevik Console One", ...
    uint16_t wReserved;
    uint32_t dwDecks; // 2 for a controller, 0 for the software device
    uint32_t dwAudioFigure1; // Console One 6, Console Two 4, others 0
    uint32_t dwAudioFigure2; // Console One 2, Console Two 4, others 0
    uint32_t dwDeviceKind; // TAV_KIND_...
};

// One property of a device, handed to the enumeration callback: 36 bytes.
struct DJPROPDEF {
    uint16_t cbSize; // 36
    uint16_t wId; // the property id
    uint16_t wSubIndex; // channel, deck or element within the property
    uint16_t wReserved;
    uint32_t dwClass; // 1 absolute, 2 relative (jog), 3 button, 4 LED, 5 device setting, 7 numeric
                      // setting, 8 text, 9 notification, 10 event
    uint32_t dwAccess; // bit 0 readable, bit 1 writable, bit 2 a console setting
    int32_t lMinimum;
    int32_t lMaximum;
    int32_t lStep;
    // For the sample-rate property the device's two rates, low one in the low half (44100 | 48000
    // << 16); otherwise 0.
    uint32_t dwExtra;
    uint32_t dwDeck; // 0 none, 1 deck A, 2 deck B, 3 both
};
#pragma pack(pop)
static_assert(sizeof(DJDEVINFO) == 532);
static_assert(sizeof(DJPROPDEF) == 36);

// The enumeration callback: nonzero to go on, 0 to stop. `user` is the caller's pointer-sized value.
using TAVPropertyCallback = int32_t (*)(const DJPROPDEF* definition, intptr_t user);

class TAVAPI_EXPORT CTAVInterface {
public:
    // The process's interface: `window` (not 0) gets the messages with id `message`; `version`
    // from TAV_LOWEST_VERSION to TAV_INTERFACE_VERSION; `flags` 0 or TAV_FLAG_SECOND_WINDOW. The
    // first call builds the process's state; later calls with the same registration count a
    // reference. Null for anything else (and for the hidden-mode call).
    static CTAVInterface* CreateInterface(uint32_t window, uint32_t message, uint32_t version, uint32_t flags);
    // Drops one reference: answers the interface while references remain, then tears the
    // process's state down and answers null.
    static CTAVInterface* Release();

    // Present devices this client sees (the software device only in hidden mode).
    int32_t GetDeviceCount();
    // Fills `info` (cbSize set by the caller) for the device at enumeration index `index`.
    int32_t GetDeviceInfo(int32_t index, DJDEVINFO* info);
    // Opens the device at enumeration index `index` for this client; its handle in `handle`.
    // Opening twice counts twice.
    int32_t Open(int32_t index, uint16_t* handle);
    // Takes back one of this client's openings of the device.
    int32_t Close(uint16_t handle);
    // The enumeration index of a device handle, or -1 when its slot is empty.
    int32_t GetDeviceIndex(uint16_t handle);
    // Calls `callback` with each property definition of the device until it answers 0.
    int32_t EnumDeviceProperties(uint16_t handle, TAVPropertyCallback callback, intptr_t user);
    // Reads a property: `length` holds the buffer's size on the way in and the value's on the way out.
    int32_t GetPropertyValue(uint16_t handle, uint16_t id, uint16_t subIndex, void* buffer, uint32_t* length);
    // Writes a property (`length` bytes of `data`).
    int32_t SetPropertyValue(uint16_t handle, uint16_t id, uint16_t subIndex, const void* data, uint32_t length);

private:
    static CTAVInterface* Instance();
    CTAVInterface() = default;
    ~CTAVInterface() = default;
    CTAVInterface(const CTAVInterface&) = delete;
    CTAVInterface& operator=(const CTAVInterface&) = delete;
};

// The same calls as C functions; each takes the interface first and answers TAV_E_INVALIDARG
// (counts: 0, indexes: -1) for a null one.
extern "C" {
TAVAPI_EXPORT CTAVInterface* cdecl_CreateInterface(uint32_t window, uint32_t message, uint32_t version, uint32_t flags);
TAVAPI_EXPORT CTAVInterface* cdecl_Release(CTAVInterface* tav); // null for a null interface
TAVAPI_EXPORT int32_t cdecl_GetDeviceCount(CTAVInterface* tav);
TAVAPI_EXPORT int32_t cdecl_GetDeviceInfo(CTAVInterface* tav, int32_t index, DJDEVINFO* info);
TAVAPI_EXPORT int32_t cdecl_Open(CTAVInterface* tav, int32_t index, uint16_t* handle);
TAVAPI_EXPORT int32_t cdecl_Close(CTAVInterface* tav, uint16_t handle);
TAVAPI_EXPORT int32_t cdecl_GetDeviceIndex(CTAVInterface* tav, uint16_t handle);
TAVAPI_EXPORT int32_t cdecl_EnumDeviceProperties(
    CTAVInterface* tav, uint16_t handle, TAVPropertyCallback callback, intptr_t user);
TAVAPI_EXPORT int32_t cdecl_GetPropertyValue(
    CTAVInterface* tav, uint16_t handle, uint16_t id, uint16_t subIndex, void* buffer, uint32_t* length);
TAVAPI_EXPORT int32_t cdecl_SetPropertyValue(
    CTAVInterface* tav, uint16_t handle, uint16_t id, uint16_t subIndex, const void* data, uint32_t length);
}
