#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

// The consoles and the control pad as the simulator plays them: where each control sits in the
// input report (written here from the models' report layouts, apart from the controller library's
// own table, so that a mismatch between the two shows as a failing test), and how the LED reports
// the library writes are read back.

struct ControlPlace {
    uint16_t id = 0;
    uint16_t sub = 0;
    int bit = 0; // from the first byte after the report id
    int bits = 1;
    bool isSigned = false; // an 8-bit control whose values run from -128 to 127
};

struct ConsoleModel {
    std::string_view name; // as `plug` takes it
    uint16_t productId = 0;
    std::size_t reportSize = 0; // the input report, its id included
    bool ledWord = false; // its LEDs are one 32-bit word (Console Two), else one byte each
    int streamBit = -1; // the bit its driver sets while the audio stream runs (-1: no audio)
    std::vector<ControlPlace> controls;
};

// The console of a product id; null for a device that is no console.
[[nodiscard]] const ConsoleModel* ConsoleOf(uint16_t productId);
// "512/0" as an id and a sub-index.
[[nodiscard]] std::optional<std::pair<uint16_t, uint16_t>> ParseControlName(std::string_view text);
[[nodiscard]] const ControlPlace* FindControl(const ConsoleModel& model, uint16_t id, uint16_t sub);

// The raw value of a control in an input report, and writing it (the report grown to the model's
// size when shorter).
[[nodiscard]] uint32_t ReadControl(const std::vector<uint8_t>& report, const ControlPlace& place);
void WriteControl(std::vector<uint8_t>& report, const ControlPlace& place, uint32_t raw);

// One LED's state as an LED report says it: 0 off, 1 on, 2 blinking.
struct LedState {
    uint16_t id = 0;
    uint16_t sub = 0;
    int state = 0;
};
// The LEDs an output report sets; nothing when it is no LED report of this model.
[[nodiscard]] std::optional<std::vector<LedState>> DecodeLedReport(
    const ConsoleModel& model, const std::vector<uint8_t>& report);
// "537/1=on", "539/0=blink", "534/0=off".
[[nodiscard]] std::string LedText(const LedState& led);
// "on", "off" or "blink" as a state; nothing for another word.
[[nodiscard]] std::optional<int> ParseLedState(std::string_view text);

// A console driver request as `serve` prints it: "sample-rate 48000", "buffer-size 882",
// "asio on", "driver-key CLSID={...}", "driver-switch off" ... ("request 0xCODE HEX" for others).
[[nodiscard]] std::string DescribeDriverRequest(uint32_t code, const std::vector<uint8_t>& data);

} // namespace devsim
