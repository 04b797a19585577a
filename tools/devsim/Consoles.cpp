/*
 * Describes three controller models as tables that place each (id, sub) control at a bit offset in
 * an input report, and converts between such reports and control values. ConsoleOf picks a model
 * by product id from a list built once; FindControl then locates a control, and ReadControl and
 * WriteControl get or set its bits. DecodeLedReport reads an LED output report in one of two
 * layouts, chosen by the model's ledWord flag, and LedText prints each state.
 * DescribeDriverRequest turns a driver request code and its bytes into one line of text.
 */
#include "tools/devsim/Consoles.h"

#include <charconv>
#include <cstdio>

namespace devsim {

namespace {

// The buttons at bits 0 to 27, the same on the three models except that Console Two has no
// monitor-select buttons (553) at bits 20 and 24.
void AddButtons(std::vector<ControlPlace>& controls, bool monitorSelect)
{
    // Entry n is the (id, sub) of the button at bit n.
    const struct {
        uint16_t id, sub;
    } buttons[28] = {{520, 1}, {525, 1}, {524, 1}, {527, 0}, {522, 1}, {523, 1}, {520, 0}, {525, 0}, {524, 0},
        {528, 0}, {522, 0}, {523, 0}, {519, 4}, {519, 2}, {519, 0}, {519, 1}, {519, 3}, {519, 5}, {517, 0},
        {516, 0}, {553, 0}, {521, 0}, {517, 1}, {516, 1}, {553, 1}, {521, 1}, {531, 0}, {532, 0}};
    // Without monitor select, bits 20 and 24 are left unused while every other button keeps its
    // bit.
    for (int bit = 0; bit < 28; ++bit)
        if (monitorSelect || buttons[bit].id != 553)
            controls.push_back({buttons[bit].id, buttons[bit].sub, bit, 1, false});
}

// 8-bit controls, one byte each from `firstBit`.
void AddBytes(std::vector<ControlPlace>& controls, int firstBit, std::initializer_list<ControlPlace> bytes)
{
    // Only each entry's id, sub and last field are kept; bit and bits are overwritten, so a list
    // of 15 starting at bit 32 fills bits 32 to 151.
    int bit = firstBit;
    for (ControlPlace place : bytes) {
        place.bit = bit;
        place.bits = 8;
        controls.push_back(place);
        bit += 8;
    }
}

ConsoleModel ConsoleOne()
{
    // Console One: 28 buttons, control 546 at bit 29, then 15 byte controls, the last two with the
    // final field set.
    ConsoleModel model{"console-one", 0xC101, 20, false, 28, {}};
    AddButtons(model.controls, true);
    model.controls.push_back({546, 0, 29, 1, false});
    AddBytes(model.controls, 32,
        {{514, 1}, {513, 1}, {512, 1}, {514, 0}, {513, 0}, {512, 0}, {533, 0}, {515, 0}, {515, 1}, {518, 0},
            {518, 1}, {526, 0}, {526, 1}, {529, 0, 0, 8, true}, {530, 0, 0, 8, true}});
    return model;
}

ConsoleModel ConsoleTwo()
{
    // Console Two: 26 buttons, single-bit settings at 28 to 31 and 36 to 38, a 4-bit control 560
    // at bits 32 to 35, and byte controls from bit 40.
    ConsoleModel model{"console-two", 0xC102, 21, true, 20, {}};
    AddButtons(model.controls, false);
    for (const ControlPlace& setting : {ControlPlace{566, 0, 28, 1}, ControlPlace{566, 1, 29, 1},
             ControlPlace{567, 0, 30, 1}, ControlPlace{567, 1, 31, 1}, ControlPlace{560, 0, 32, 4},
             ControlPlace{546, 0, 36, 1}, ControlPlace{568, 0, 37, 1}, ControlPlace{568, 1, 38, 1}})
        model.controls.push_back(setting);
    AddBytes(model.controls, 40,
        {{514, 1}, {513, 1}, {512, 1}, {514, 0}, {513, 0}, {512, 0}, {533, 0}, {518, 0}, {518, 1}, {515, 0},
            {515, 1}, {526, 0}, {526, 1}, {529, 0}, {530, 0}});
    return model;
}

ConsoleModel ControlPad()
{
    ConsoleModel model{"control-pad", 0xC103, 20, false, -1, {}};
    AddButtons(model.controls, true);
    // The Control Pad's extra button sits at bit 31 instead of Console One's bit 29.
    model.controls.push_back({542, 0, 31, 1, false});
    AddBytes(model.controls, 32,
        {{514, 1}, {513, 1}, {512, 1}, {514, 0}, {513, 0}, {512, 0}, {533, 0}, {518, 0}, {518, 1}, {515, 0},
            {515, 1}, {526, 0}, {526, 1}, {529, 0}, {530, 0}});
    return model;
}

const std::vector<ConsoleModel>& Models()
{
    // Built once on the first call; ConsoleOf hands out pointers into this vector, which stay
    // valid for the rest of the program.
    static const std::vector<ConsoleModel> models = {ConsoleOne(), ConsoleTwo(), ControlPad()};
    return models;
}

// Console One and the Control Pad: report id 0, then one byte per LED in this order.
constexpr struct {
    // Sixteen LEDs, so a valid report has 17 bytes; each byte is taken as the LED's state
    // unchanged.
    uint16_t id, sub;
} kLedBytes[] = {{534, 0}, {534, 1}, {535, 0}, {535, 1}, {536, 0}, {536, 1}, {537, 0}, {537, 1}, {538, 0},
    {538, 1}, {539, 0}, {539, 1}, {540, 0}, {541, 0}, {554, 0}, {554, 1}};

// Console Two: report id 0, then the LED word, least significant byte first.
constexpr struct {
    // Each LED has an on mask and, for 539/0 and 539/1 only, a blink mask in the low bits.
    uint16_t id, sub;
    uint32_t on, blink;
} kLedBits[] = {{534, 0, 0x40000, 0}, {534, 1, 0x80000, 0}, {535, 0, 0x800000, 0}, {535, 1, 0x100000, 0},
    {536, 0, 0x4000, 0}, {536, 1, 0x8000, 0}, {537, 0, 0x10000, 0}, {537, 1, 0x20000, 0}, {538, 0, 0x800, 0},
    {538, 1, 0x200000, 0}, {539, 0, 0x100, 0x2}, {539, 1, 0x400000, 0x1}, {540, 0, 0x1000, 0},
    {541, 0, 0x2000, 0}};
// Bit 24 must be set in the word, or the report is refused.
constexpr uint32_t kLedWordMark = 0x1000000;

} // namespace

const ConsoleModel* ConsoleOf(uint16_t productId)
{
    for (const ConsoleModel& model : Models())
        if (model.productId == productId)
            return &model;
    return nullptr;
}

// "534/1" gives (534, 1); an empty part, a value over 65535, a sign, or anything after either
// number, as in "1/2/3", gives nothing.
std::optional<std::pair<uint16_t, uint16_t>> ParseControlName(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    uint16_t id = 0;
    uint16_t sub = 0;
    const auto idEnd = std::from_chars(text.data(), text.data() + slash, id);
    const auto subEnd = std::from_chars(text.data() + slash + 1, text.data() + text.size(), sub);
    if (slash == 0 || idEnd.ec != std::errc() || idEnd.ptr != text.data() + slash || subEnd.ec != std::errc()
        || subEnd.ptr != text.data() + text.size())
        return std::nullopt;
    return std::pair{id, sub};
}

const ControlPlace* FindControl(const ConsoleModel& model, uint16_t id, uint16_t sub)
{
    for (const ControlPlace& place : model.controls)
        if (place.id == id && place.sub == sub)
            return &place;
    return nullptr;
}

// Bit positions count from byte 1, past the report id, least significant bit first, and bits
// beyond the report read as 0. A control at bit 32 with 8 bits is report[5] whole.
uint32_t ReadControl(const std::vector<uint8_t>& report, const ControlPlace& place)
{
    uint32_t raw = 0;
    for (int bit = 0; bit < place.bits; ++bit) {
        const int at = place.bit + bit;
        const std::size_t byte = 1 + static_cast<std::size_t>(at / 8);
        if (byte < report.size() && (report[byte] >> (at % 8)) & 1)
            raw |= 1u << bit;
    }
    return raw;
}

// The report grows zero-filled as needed; only the place's bits change, and bits of raw above
// place.bits are dropped.
void WriteControl(std::vector<uint8_t>& report, const ControlPlace& place, uint32_t raw)
{
    for (int bit = 0; bit < place.bits; ++bit) {
        const int at = place.bit + bit;
        const std::size_t byte = 1 + static_cast<std::size_t>(at / 8);
        if (byte >= report.size())
            report.resize(byte + 1, 0);
        const auto mask = static_cast<uint8_t>(1u << (at % 8));
        report[byte] = static_cast<uint8_t>(((raw >> bit) & 1) ? (report[byte] | mask) : (report[byte] & ~mask));
    }
}

std::optional<std::vector<LedState>> DecodeLedReport(const ConsoleModel& model, const std::vector<uint8_t>& report)
{
    std::vector<LedState> leds;
    if (model.ledWord) {
        if (report.size() != 5 || report[0] != 0)
            return std::nullopt;
        // The top byte is widened before its shift; the lower bytes promote to int and fit.
        const uint32_t word = report[1] | report[2] << 8 | report[3] << 16 | static_cast<uint32_t>(report[4]) << 24;
        if ((word & kLedWordMark) == 0)
            return std::nullopt;
        for (const auto& led : kLedBits)
            leds.push_back({led.id, led.sub, (word & led.blink) && led.blink ? 2 : (word & led.on) ? 1 : 0});
        return leds;
    }
    if (report.size() != 1 + std::size(kLedBytes) || report[0] != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < std::size(kLedBytes); ++i)
        leds.push_back({kLedBytes[i].id, kLedBytes[i].sub, report[1 + i]});
    return leds;
}

std::string LedText(const LedState& led)
{
    // Any state other than 0 and 2, such as a raw byte of 5 from a byte report, prints as on.
    const char* state = led.state == 0 ? "off" : led.state == 2 ? "blink" : "on";
    return std::to_string(led.id) + "/" + std::to_string(led.sub) + "=" + state;
}

namespace {

// Reads little-endian, with bytes past the end of data read as 0: {0x44, 0xAC} read as 4 bytes
// gives 44100.
uint32_t Little(const std::vector<uint8_t>& data, std::size_t at, std::size_t bytes)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < bytes && at + i < data.size(); ++i)
        value |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    return value;
}

// Two uppercase digits per byte with no separator; empty data gives empty text.
std::string Hex(const std::vector<uint8_t>& data)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t byte : data) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The console driver's switch words (on, off) and what they switch.
constexpr struct {
    // Each on word is its off bit repeated in the high byte: 128 gives 0x8080 = 32896.
    uint32_t on, off;
    const char* name;
} kSwitches[] = {{32896, 128, "asio"}, {8224, 32, "setting-556"}, {16448, 64, "sample-size-24"},
    {514, 2, "setting-565"}, {1028, 4, "deck-b-audio"}, {2056, 8, "deck-a-audio"}, {4112, 16, "setting-570"},
    {0x0404, 0x0004, "setting-555"}, {0x0101, 0x0001, "setting-559"}, {0x0202, 0x0002, "setting-560"}};

} // namespace

std::string DescribeDriverRequest(uint32_t code, const std::vector<uint8_t>& data)
{
    switch (code) {
    case 0x222044:
        return "sample-rate " + std::to_string(Little(data, 0, 4));
    case 0x222460:
        return "buffer-size " + std::to_string(Little(data, 0, 4));
    case 0x222050:
        return "level " + std::to_string(Little(data, 0, 4));
    case 0x2220D8:
        return "crossfader-lock " + std::to_string(Little(data, 0, 4));
    case 0x2220A4:
        return "crossfader-curve " + Hex(data);
    case 0x222060:
        return "driver-switch off";
    case 0x222064:
        return "driver-switch on";
    case 0x222488:
        return "driver-key remove";
    case 0x222020:
        // Two 16-bit little-endian numbers, from bytes 0 and 2.
        return "driver-number " + std::to_string(Little(data, 0, 2)) + " " + std::to_string(Little(data, 2, 2));
    case 0x22248C: {
        // The data is a name, a NUL, then a value up to the next NUL or the end; with no NUL the
        // whole data is the name and the value is empty.
        const std::string text(data.begin(), data.end());
        const std::size_t split = text.find('\0');
        const std::string name = text.substr(0, split);
        const std::string value = split == std::string::npos ? "" : text.substr(split + 1, text.find('\0', split + 1) - split - 1);
        return "driver-key " + name + "=" + value;
    }
    case 0x222058: {
        const uint32_t word = Little(data, 0, 2);
        for (const auto& known : kSwitches)
            if (word == known.on || word == known.off)
                return std::string(known.name) + (word == known.on ? " on" : " off");
        // A word outside the table of the form 32 + n × 8192 prints n: 24608 gives setting-556 3.
        if (word >= 32 && (word - 32) % 8192 == 0)
            return "setting-556 " + std::to_string((word - 32) / 8192);
        return "switch " + std::to_string(word);
    }
    default: {
        // "0x" plus at most eight hex digits and the terminator fit in 16 characters.
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", code);
        return std::string("request ") + text + " " + Hex(data);
    }
    }
}

// Maps the words LedText prints to the state numbers DecodeLedReport produces.
std::optional<int> ParseLedState(std::string_view text)
{
    if (text == "off")
        return 0;
    if (text == "on")
        return 1;
    if (text == "blink")
        return 2;
    return std::nullopt;
}

} // namespace devsim
