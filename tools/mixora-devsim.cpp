// mixora-devsim: plugs, drives and unplugs virtual devices on this user's device bus, so that the
// device libraries can be run and tested without hardware. Devices stay plugged between commands
// (they live in the bus folder); a script plays a whole session from one process.
//
// Exit codes: 0 done, 1 the operation failed (no such device, a wait ran out), 2 bad arguments.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/devices/DeviceBus.h"
#include "platform/devices/VirtualDeviceBus.h"
#include "tools/devsim/Consoles.h"
#include "tools/devsim/Models.h"
#include "tools/devsim/Radio.h"

using platform::VirtualDevice;
using Args = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

// Exit codes, as in the usage: 0 done, 1 the operation failed, 2 bad arguments.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadArguments = 2;
// The cap for every wait, timeout and step count that is parsed against it.
constexpr uint64_t kMaxWaitMs = 3'600'000; // an hour: longer waits are typos

const char* const kUsage = R"(usage: mixora-devsim COMMAND ...
  models                             list the device models
  plug MODEL [--serial N]            plug a device; prints its path
  list                               the plugged devices: path, class, vendor, product
  unplug PATH [--orderly MS]         pull a device out; --orderly first asks its holders
                                     to let go (query-remove, MS, remove-pending, MS)
  set PATH OFFSET BYTE...            bytes of the input report (decimal or 0x hex)
  setbits PATH OFFSET SHIFT BITS VALUE   a bit field of the input report
  report PATH                        the current input report, as hex
  writes PATH                        the output reports written, as hex, one a line
  radio DONGLE HEX                   send one radio packet (1 to 24 bytes) through a dongle
  frames DONGLE                      the frames written to a dongle, decoded one a line
  pad DONGLE [--kind 1|2] [--version N] [--every MS --data HEX [--class C]] [--for MS]
      [--timeout MS] [--cad C [--nad N]]
                                     join the dongle's network as a wireless device (kind 1
                                     remote, 2 mobile pad, the default): ask for an address
                                     (or, with --cad, propose C on the network N or the one
                                     set on the dongle), print it, report kind and version,
                                     send data packets every MS for --for MS, then go silent
                                     and exit; 1 when no address came within --timeout
  answer PATH [--code C --reply HEX --result R]... [--default --reply HEX --result R]
         [--timeout MS] [--count N]  answer driver requests by rules
  control PATH ID/SUB VALUE          set a console's control (e.g. 512/0 200, 517/1 1; -128 to
                                     127 for Console One's 529 and 530)
  jog PATH ID/SUB +N|-N              turn a jog wheel or encoder by N steps (its counter wraps
                                     at 256)
  tap PATH ID/SUB [--hold MS]        press a button, hold it (at least 30 ms: the library looks
                                     every 8 ms; 50 by default) and let go
  leds PATH                          the console's LEDs as the last LED report set them, one a
                                     line ("537/1=on", "539/0=blink", "534/0=off")
  serve PATH [--fail CODE]... [--count N] [--timeout MS]
                                     answer a console's driver requests as its driver would,
                                     one decoded line each ("sample-rate 48000", "buffer-size
                                     882", "asio on", "driver-key CLSID=..."), refusing those of
                                     the codes given with --fail; until N are answered, MS pass
                                     or the console is unplugged
  stream PATH start|stop             the console's driver starts or stops its audio stream
  script FILE|-  (or run FILE|-)    run commands line by line ('#' comments, plus
                                     'sleep MS', 'wait-write PATH COUNT TIMEOUT_MS',
                                     'wait-led PATH ID/SUB on|off|blink TIMEOUT_MS';
                                     'plug ... --as NAME' makes $NAME, and $last, its path)
The bus folder is $MIXORA_DEVICE_BUS_DIR when set.
)";

int BadArguments(const std::string& message)
{
    std::cerr << "mixora-devsim: " << message << "\n";
    return kBadArguments;
}

int Failed(const std::string& message)
{
    std::cerr << "mixora-devsim: " << message << "\n";
    return kFailed;
}

// A number in decimal or with a 0x prefix in hexadecimal, at most `max`.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max)
{
    // The hex prefix needs at least one digit after it. "0x" alone stays decimal, and from_chars
    // stops at the 'x', so it is refused.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Signs, trailing text, overflow and values above `max` all give none; "0x1F" with a max of
    // 255 gives 31.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// Pairs of hexadecimal digits ("12AB"); "-" or an empty text is no bytes.
std::optional<Bytes> ParseHex(std::string_view text, std::size_t maxBytes)
{
    // "-" lets an option take no bytes explicitly, as in "--reply -".
    if (text == "-")
        return Bytes{};
    // An odd count of digits is refused; "" passes the loop and gives no bytes.
    if (text.size() % 2 != 0 || text.size() / 2 > maxBytes)
        return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        uint8_t value = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (error != std::errc() || end != text.data() + i + 2)
            return std::nullopt;
        bytes.push_back(value);
    }
    return bytes;
}

// Two uppercase digits per byte, without separators.
std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// High byte first: 0xC101 gives "C101".
std::string Hex16(uint16_t value)
{
    return Hex({static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

// The first row of the table with that name; null for any other name.
const devsim::DeviceModel* FindModel(std::string_view name)
{
    for (const devsim::DeviceModel& model : devsim::kDeviceModels)
        if (model.name == name)
            return &model;
    return nullptr;
}

// The simulator's hold on a plugged device, or null after printing why there is none.
std::unique_ptr<VirtualDevice> AttachDevice(const std::string& folder, const std::string& path)
{
    platform::VirtualDeviceResult attached = VirtualDevice::Attach(folder, path);
    // Failed only prints; the null device is still returned, and callers answer kFailed.
    if (!attached.device)
        Failed("no device at " + path + ": " + attached.message);
    return std::move(attached.device);
}

// A radio dongle held by the simulator, with the size of its input reports.
struct Dongle {
    std::unique_ptr<VirtualDevice> device;
    std::size_t reportSize = 0;
};

// The dongle at `path`, or none after printing why it cannot carry radio packets.
std::optional<Dongle> AttachDongle(const std::string& folder, const std::string& path)
{
    auto device = AttachDevice(folder, path);
    if (!device)
        return std::nullopt;
    const platform::VirtualDeviceIdentity& identity = device->Identity();
    // The table row must match the identity, and CarriesRadio must accept it; the report size
    // comes from that row.
    for (const devsim::DeviceModel& model : devsim::kDeviceModels)
        if (model.vendorId == identity.vendorId && model.productId == identity.productId
            && devsim::CarriesRadio(identity.vendorId, identity.productId))
            return Dongle{std::move(device), model.inputReportSize};
    Failed(path + " is not a radio dongle");
    return std::nullopt;
}

class Simulator {
public:
    explicit Simulator(std::string folder)
        : folder_(std::move(folder))
    { }

    // Runs one command (args[0] is its name).
    int Run(Args args, bool inScript);

private:
    int Models(const Args& args);
    int Plug(const Args& args);
    int List(const Args& args);
    int Unplug(const Args& args);
    int Set(const Args& args);
    int SetBits(const Args& args);
    int Report(const Args& args);
    int Writes(const Args& args);
    int Answer(const Args& args);
    int Script(const Args& args);
    int Sleep(const Args& args);
    int WaitWrite(const Args& args);
    int Radio(const Args& args);
    int Frames(const Args& args);
    int Pad(const Args& args);
    int ChangeReport(const std::string& path, std::size_t end, const std::function<void(Bytes&)>& change);
    int Control(const Args& args);
    int Jog(const Args& args);
    int Tap(const Args& args);
    int Leds(const Args& args);
    int WaitLed(const Args& args);
    int Serve(const Args& args);
    int Stream(const Args& args);
    // The console at `path` and the control named by `name`, or a bad-arguments code.
    struct ConsoleControl {
        std::unique_ptr<VirtualDevice> device;
        const devsim::ConsoleModel* model = nullptr;
        const devsim::ControlPlace* place = nullptr;
    };
    std::optional<ConsoleControl> FindConsoleControl(const std::string& path, const std::string& name, int& code);
    int SetControl(VirtualDevice& device, const devsim::ConsoleModel& model, const devsim::ControlPlace& place,
        uint32_t raw);

    std::string folder_;
    std::map<std::string, std::string> names_; // script names of plugged paths ("last" too)
};

// $NAME is replaced only in scripts, so from the shell a '$' word passes as it stands. A lone "$"
// is never replaced.
int Simulator::Run(Args args, bool inScript)
{
    for (std::string& arg : args)
        if (inScript && arg.size() > 1 && arg[0] == '$') {
            const auto name = names_.find(arg.substr(1));
            if (name == names_.end())
                return BadArguments("no device named " + arg);
            arg = name->second;
        }
    // args is never empty here: main handles an empty command line, and Script skips lines without
    // words.
    const std::string& command = args[0];
    if (command == "models")
        return Models(args);
    if (command == "plug")
        return Plug(args);
    if (command == "list")
        return List(args);
    if (command == "unplug")
        return Unplug(args);
    if (command == "set")
        return Set(args);
    if (command == "setbits")
        return SetBits(args);
    if (command == "report")
        return Report(args);
    if (command == "writes")
        return Writes(args);
    if (command == "answer")
        return Answer(args);
    if (command == "control")
        return Control(args);
    if (command == "jog")
        return Jog(args);
    if (command == "tap")
        return Tap(args);
    if (command == "leds")
        return Leds(args);
    // wait-led, sleep and wait-write work only in scripts. script and run work only outside one,
    // so scripts do not nest.
    if (command == "wait-led" && inScript)
        return WaitLed(args);
    if (command == "serve")
        return Serve(args);
    if (command == "stream")
        return Stream(args);
    if (command == "radio")
        return Radio(args);
    if (command == "frames")
        return Frames(args);
    if (command == "pad")
        return Pad(args);
    if ((command == "script" || command == "run") && !inScript)
        return Script(args);
    if (command == "sleep" && inScript)
        return Sleep(args);
    if (command == "wait-write" && inScript)
        return WaitWrite(args);
    // The usage is added only on the command line, so a script error stays one line.
    return BadArguments("unknown command '" + command + "'" + (inScript ? "" : "\n" + std::string(kUsage)));
}

int Simulator::Models(const Args& args)
{
    if (args.size() != 1)
        return BadArguments("models takes no arguments");
    for (const devsim::DeviceModel& model : devsim::kDeviceModels)
        std::cout << model.name << " {" << model.classGuid << "} " << Hex16(model.vendorId) << " "
                  << Hex16(model.productId) << " " << model.inputReportSize << " " << model.description
                  << "\n";
    return kOk;
}

int Simulator::Plug(const Args& args)
{
    const devsim::DeviceModel* model = args.size() >= 2 ? FindModel(args[1]) : nullptr;
    if (!model)
        return BadArguments("plug needs a model of 'mixora-devsim models'");
    // The instance is none unless --serial sets it.
    platform::VirtualDeviceIdentity identity{
        *platform::ClassGuid::Parse(model->classGuid), model->vendorId, model->productId, std::nullopt};
    std::string name;
    // Options come in pairs; an option without a value is refused before it is looked at.
    for (std::size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return BadArguments(args[i] + " needs a value");
        if (args[i] == "--serial") {
            const auto serial = ParseNumber(args[i + 1], UINT32_MAX);
            if (!serial)
                return BadArguments("bad serial '" + args[i + 1] + "'");
            identity.instance = static_cast<uint32_t>(*serial);
        } else if (args[i] == "--as") {
            name = args[i + 1];
        } else {
            return BadArguments("unknown plug option '" + args[i] + "'");
        }
    }
    platform::VirtualDeviceResult plugged = VirtualDevice::Plug(folder_, identity);
    if (!plugged.device)
        return Failed("cannot plug " + std::string(model->name) + ": " + plugged.message);
    // A new device's input report starts as zeros of the model's size.
    const Bytes zeros(model->inputReportSize, 0);
    plugged.device->SetInputReport(zeros.data(), zeros.size());
    // "last" always names the latest device plugged by this process.
    names_["last"] = plugged.device->Path();
    if (!name.empty())
        names_[name] = plugged.device->Path();
    std::cout << plugged.device->Path() << "\n";
    return kOk;
}

int Simulator::List(const Args& args)
{
    if (args.size() != 1)
        return BadArguments("list takes no arguments");
    for (const platform::VirtualDeviceListing& device : platform::ListVirtualDevices(folder_))
        std::cout << device.path << " {" << device.identity.classGuid.ToString() << "} "
                  << Hex16(device.identity.vendorId) << " " << Hex16(device.identity.productId) << "\n";
    return kOk;
}

int Simulator::Unplug(const Args& args)
{
    std::optional<uint64_t> graceMs;
    // Either PATH alone, or PATH --orderly MS with MS up to 10000; a bad MS leaves graceMs empty,
    // and the size check then fails.
    if (args.size() == 4 && args[2] == "--orderly")
        graceMs = ParseNumber(args[3], 10'000);
    if (args.size() != 2 && !graceMs)
        return BadArguments("unplug needs a device path, and --orderly a wait of at most 10000 ms");
    const auto device = AttachDevice(folder_, args[1]);
    if (!device)
        return kFailed;
    // With a grace period, UnplugOrderly waits MS twice, as the usage says; without one, the
    // device goes at once.
    const bool unplugged
        = graceMs ? device->UnplugOrderly(std::chrono::milliseconds(*graceMs)) : device->Unplug();
    return unplugged ? kOk : Failed(args[1] + " was already unplugged");
}

// Applies `change` to the input report, first zero-extended to `end` bytes when shorter.
int Simulator::ChangeReport(
    const std::string& path, std::size_t end, const std::function<void(Bytes&)>& change)
{
    const auto device = AttachDevice(folder_, path);
    if (!device)
        return kFailed;
    // Read, change, write: bytes the change does not touch keep their values.
    Bytes report = device->InputReport();
    report.resize(std::max(report.size(), end), 0);
    change(report);
    return device->SetInputReport(report.data(), report.size()) ? kOk : Failed(path + " is unplugged");
}

int Simulator::Set(const Args& args)
{
    if (args.size() < 4)
        return BadArguments("set needs a device path, an offset and bytes");
    // The offset runs from 0 to kMaxReportSize - 1.
    const auto offset = ParseNumber(args[2], platform::kMaxReportSize - 1);
    if (!offset)
        return BadArguments(
            "bad offset '" + args[2] + "' (0 to " + std::to_string(platform::kMaxReportSize - 1) + ")");
    Bytes bytes;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const auto byte = ParseNumber(args[i], 0xFF);
        if (!byte)
            return BadArguments("bad byte '" + args[i] + "'");
        bytes.push_back(static_cast<uint8_t>(*byte));
    }
    // The bytes must end within kMaxReportSize; ChangeReport then grows the report to offset plus
    // count, so the copy stays inside it.
    if (*offset + bytes.size() > platform::kMaxReportSize)
        return BadArguments(
            "the bytes run past the largest report (" + std::to_string(platform::kMaxReportSize) + ")");
    return ChangeReport(args[1], *offset + bytes.size(), [&](Bytes& report) {
        std::copy(bytes.begin(), bytes.end(), report.begin() + static_cast<std::ptrdiff_t>(*offset));
    });
}

int Simulator::SetBits(const Args& args)
{
    if (args.size() != 6)
        return BadArguments("setbits needs a device path, an offset, a shift, a bit count and a value");
    const auto offset = ParseNumber(args[2], platform::kMaxReportSize - 1);
    const auto shift = ParseNumber(args[3], 7);
    const auto bits = ParseNumber(args[4], 32);
    if (!offset || !shift || !bits || *bits == 0)
        return BadArguments("bad field: offset 0 to 63, shift 0 to 7, bits 1 to 32");
    // The value must fit the field: 4 bits allow 0 to 15.
    const auto value = ParseNumber(args[5], (uint64_t{1} << *bits) - 1);
    if (!value)
        return BadArguments("bad value '" + args[5] + "' for a field of " + args[4] + " bits");
    // The bytes the field spans: offset 2, shift 6 and 4 bits give (6 + 4 + 7) / 8 = 2 bytes, so
    // end = 4 covers bytes 2 and 3.
    const std::size_t end = *offset + (*shift + *bits + 7) / 8;
    if (end > platform::kMaxReportSize)
        return BadArguments("the field runs past the largest report");
    return ChangeReport(args[1], end, [&](Bytes& report) {
        // Bit by bit, lowest first, starting at bit `shift` of byte `offset` and going on into the
        // next bytes. With offset 2, shift 6 and value 1011b, bits 6 and 7 of byte 2 become 1 and
        // 1, and bits 0 and 1 of byte 3 become 0 and 1. Other bits stay.
        for (uint64_t bit = 0; bit < *bits; ++bit) {
            const uint64_t position = *shift + bit;
            uint8_t& byte = report[*offset + position / 8];
            const auto mask = static_cast<uint8_t>(1u << (position % 8));
            byte = static_cast<uint8_t>(((*value >> bit) & 1) ? (byte | mask) : (byte & ~mask));
        }
    });
}

int Simulator::Report(const Args& args)
{
    if (args.size() != 2)
        return BadArguments("report needs a device path");
    const auto device = AttachDevice(folder_, args[1]);
    if (!device)
        return kFailed;
    // The whole report at its current size, unchanged.
    std::cout << Hex(device->InputReport()) << "\n";
    return kOk;
}

int Simulator::Writes(const Args& args)
{
    if (args.size() != 2)
        return BadArguments("writes needs a device path");
    const auto device = AttachDevice(folder_, args[1]);
    if (!device)
        return kFailed;
    // From report 0: every output report written to the device, oldest first.
    for (const Bytes& report : device->OutputReports(0).reports)
        std::cout << Hex(report) << "\n";
    return kOk;
}

struct AnswerRule {
    // The default rule answers codes that no rule names.
    std::optional<uint32_t> code; // none: the default rule
    Bytes reply;
    // Starts at 0, so a rule with only --reply answers with result 0.
    uint32_t result = 0;
};

struct AnswerOptions {
    std::vector<AnswerRule> rules;
    uint64_t timeoutMs = 5000;
    uint64_t count = 1;
};

// Reads the answer options; answers an error message, empty when they are good.
std::string ParseAnswerOptions(const Args& args, AnswerOptions& options)
{
    // --code and --default each start a rule. --reply and --result go to the latest rule, starting
    // a default rule when none exists yet. "--code 0x10 --reply 01 --default --result 5" gives
    // rule 0x10 with reply 01 and result 0, and a default rule with no reply and result 5.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--default") {
            options.rules.push_back({});
            continue;
        }
        if (i + 1 >= args.size())
            return option + " needs a value";
        const std::string& value = args[++i];
        if (option == "--code") {
            const auto code = ParseNumber(value, UINT32_MAX);
            if (!code)
                return "bad control code '" + value + "'";
            options.rules.push_back({static_cast<uint32_t>(*code), {}, 0});
        } else if (option == "--reply" || option == "--result") {
            if (options.rules.empty())
                options.rules.push_back({});
            // Both are computed; the one whose option was not given takes a value that always
            // passes (no bytes, or 0).
            const auto reply
                = option == "--reply" ? ParseHex(value, platform::kMaxDriverRequestData) : Bytes{};
            const auto result = option == "--result" ? ParseNumber(value, UINT32_MAX) : uint64_t{0};
            if (!reply || !result)
                return "bad " + option.substr(2) + " '" + value + "'";
            if (option == "--reply")
                options.rules.back().reply = *reply;
            else
                options.rules.back().result = static_cast<uint32_t>(*result);
        } else if (option == "--timeout" || option == "--count") {
            // --count and --timeout share the one-hour cap as their largest value.
            const auto number = ParseNumber(value, kMaxWaitMs);
            if (!number)
                return "bad " + option.substr(2) + " '" + value + "'";
            (option == "--timeout" ? options.timeoutMs : options.count) = *number;
        } else {
            return "unknown answer option '" + option + "'";
        }
    }
    return "";
}

// The rule for a control code: its own, else the default one; a request no rule covers is refused.
AnswerRule RuleFor(const std::vector<AnswerRule>& rules, uint32_t code)
{
    // The first rule with the same code wins, then the first default rule; with neither, the
    // answer is result 1 and no reply.
    const auto own
        = std::find_if(rules.begin(), rules.end(), [&](const AnswerRule& r) { return r.code == code; });
    if (own != rules.end())
        return *own;
    const auto fallback
        = std::find_if(rules.begin(), rules.end(), [](const AnswerRule& r) { return !r.code; });
    return fallback != rules.end() ? *fallback : AnswerRule{code, {}, 1};
}

int Simulator::Answer(const Args& args)
{
    if (args.size() < 2)
        return BadArguments("answer needs a device path");
    AnswerOptions options;
    if (const std::string error = ParseAnswerOptions(args, options); !error.empty())
        return BadArguments(error);
    const auto device = AttachDevice(folder_, args[1]);
    if (!device)
        return kFailed;
    // One deadline covers all the requests, not each one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    uint64_t served = 0;
    while (served < options.count && !device->Unplugged()) {
        // The time left is measured again each turn, so a wait never runs past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        const auto request = device->WaitForDriverRequest(static_cast<uint32_t>(left));
        // No request in time: the loop checks the deadline and unplug again.
        if (!request)
            continue;
        const AnswerRule rule = RuleFor(options.rules, request->controlCode);
        // Only accepted answers are printed and counted.
        if (!device->AnswerDriverRequest(request->sequence, rule.result, rule.reply))
            continue; // its requester gave up waiting
        std::ostringstream code;
        code << "0x" << std::hex << std::uppercase << request->controlCode;
        std::cout << "code=" << code.str() << " data=" << Hex(request->data) << " result=" << rule.result
                  << " reply=" << Hex(rule.reply) << std::endl;
        ++served;
    }
    // Fewer answers than --count make the exit status 1, even when some were given.
    if (served < options.count)
        return Failed(
            "answered " + std::to_string(served) + " of " + std::to_string(options.count) + " requests");
    return kOk;
}

// ---- Consoles ------------------------------------------------------------------------------------

std::optional<Simulator::ConsoleControl> Simulator::FindConsoleControl(
    const std::string& path, const std::string& name, int& code)
{
    // The name is checked before the bus is touched, so a bad name never needs a device.
    const auto control = devsim::ParseControlName(name);
    if (!control) {
        code = BadArguments("bad control '" + name + "' (ID/SUB, e.g. 512/0)");
        return std::nullopt;
    }
    ConsoleControl found;
    found.device = AttachDevice(folder_, path);
    if (!found.device) {
        code = kFailed;
        return std::nullopt;
    }
    // The console is found by its product id alone.
    found.model = devsim::ConsoleOf(found.device->Identity().productId);
    if (!found.model) {
        code = BadArguments(path + " is not a console");
        return std::nullopt;
    }
    found.place = devsim::FindControl(*found.model, control->first, control->second);
    if (!found.place) {
        code = BadArguments(std::string(found.model->name) + " has no control " + name);
        return std::nullopt;
    }
    return found;
}

int Simulator::SetControl(
    VirtualDevice& device, const devsim::ConsoleModel& model, const devsim::ControlPlace& place, uint32_t raw)
{
    Bytes report = device.InputReport();
    // The report grows to the model's size so that WriteControl can reach every control.
    report.resize(std::max(report.size(), model.reportSize), 0);
    devsim::WriteControl(report, place, raw);
    return device.SetInputReport(report.data(), report.size()) ? kOk : Failed(device.Path() + " is unplugged");
}

int Simulator::Control(const Args& args)
{
    if (args.size() != 4)
        return BadArguments("control needs a console path, a control (ID/SUB) and a value");
    int code = kOk;
    auto found = FindConsoleControl(args[1], args[2], code);
    if (!found)
        return code;
    const devsim::ControlPlace& place = *found->place;
    int64_t value = 0;
    const std::string& text = args[3];
    // Decimal only, with an optional '-'; unlike ParseNumber, no 0x prefix.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const int64_t minimum = place.isSigned ? -128 : 0;
    // Unsigned controls run from 0 to 2^bits - 1 (0 to 1 for a button, 0 to 255 for 8 bits);
    // signed ones from -128 to 127.
    const int64_t maximum = place.isSigned ? 127 : (int64_t{1} << place.bits) - 1;
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum)
        return BadArguments("bad value '" + text + "' for " + args[2] + " (" + std::to_string(minimum) + " to "
            + std::to_string(maximum) + ")");
    // The mask keeps the control's bits, so -1 on an 8-bit control becomes 0xFF.
    return SetControl(*found->device, *found->model, place, static_cast<uint32_t>(value) & ((1u << place.bits) - 1));
}

int Simulator::Jog(const Args& args)
{
    if (args.size() != 4)
        return BadArguments("jog needs a console path, a control (ID/SUB) and a step count (+N or -N)");
    int code = kOk;
    auto found = FindConsoleControl(args[1], args[2], code);
    if (!found)
        return code;
    // Only 8-bit controls count as wheels.
    if (found->place->bits != 8)
        return BadArguments(args[2] + " is no wheel");
    int64_t steps = 0;
    // from_chars takes no '+', so a leading one is dropped; a '-' stays.
    const std::string text = !args[3].empty() && args[3][0] == '+' ? args[3].substr(1) : args[3];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), steps);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || steps < -100000 || steps > 100000)
        return BadArguments("bad step count '" + args[3] + "'");
    const uint32_t now = devsim::ReadControl(found->device->InputReport(), *found->place);
    // Wraps in 256 for both signs: 3 with -5 gives ((-2 % 256) + 256) % 256 = 254, and 250 with
    // +10 gives 4.
    const auto moved = static_cast<uint32_t>(((static_cast<int64_t>(now) + steps) % 256 + 256) % 256);
    return SetControl(*found->device, *found->model, *found->place, moved);
}

int Simulator::Tap(const Args& args)
{
    constexpr uint64_t kShortestHoldMs = 30; // the library samples every 8 ms: a shorter press may pass unseen
    uint64_t holdMs = 50;
    if (args.size() == 5 && args[3] == "--hold") {
        const auto hold = ParseNumber(args[4], 60'000);
        if (!hold || *hold < kShortestHoldMs)
            return BadArguments("--hold needs 30 to 60000 ms");
        holdMs = *hold;
    } else if (args.size() != 3) {
        return BadArguments("tap needs a console path and a button (ID/SUB), and maybe --hold MS");
    }
    int code = kOk;
    auto found = FindConsoleControl(args[1], args[2], code);
    if (!found)
        return code;
    // Buttons are the one-bit controls.
    if (found->place->bits != 1)
        return BadArguments(args[2] + " is no button");
    // Press, hold, release; a failed press returns at once, with no hold and no release.
    if (const int pressed = SetControl(*found->device, *found->model, *found->place, 1); pressed != kOk)
        return pressed;
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    return SetControl(*found->device, *found->model, *found->place, 0);
}

// The LEDs as the last LED report the console was sent sets them.
std::optional<std::vector<devsim::LedState>> LastLeds(const VirtualDevice& device, const devsim::ConsoleModel& model)
{
    // Newest first: the first report that decodes as this model's LED report wins, and other
    // output reports are passed over.
    const platform::VirtualOutputLog log = device.OutputReports(0);
    for (auto report = log.reports.rbegin(); report != log.reports.rend(); ++report)
        if (auto leds = devsim::DecodeLedReport(model, *report))
            return leds;
    return std::nullopt;
}

int Simulator::Leds(const Args& args)
{
    if (args.size() != 2)
        return BadArguments("leds needs a console path");
    const auto device = AttachDevice(folder_, args[1]);
    if (!device)
        return kFailed;
    const devsim::ConsoleModel* model = devsim::ConsoleOf(device->Identity().productId);
    if (!model)
        return BadArguments(args[1] + " is not a console");
    const auto leds = LastLeds(*device, *model);
    if (!leds)
        return Failed("no LED report was written to " + args[1]);
    for (const devsim::LedState& led : *leds)
        std::cout << devsim::LedText(led) << "\n";
    return kOk;
}

// Waits until the last LED report sets the LED as asked.
int Simulator::WaitLed(const Args& args)
{
    // All three words are parsed only when the line has five words.
    const auto state = args.size() == 5 ? devsim::ParseLedState(args[3]) : std::nullopt;
    const auto timeoutMs = args.size() == 5 ? ParseNumber(args[4], kMaxWaitMs) : std::nullopt;
    const auto led = args.size() == 5 ? devsim::ParseControlName(args[2]) : std::nullopt;
    if (!state || !timeoutMs || !led)
        return BadArguments("wait-led needs a console path, an LED (ID/SUB), on, off or blink, and a timeout in ms");
    const auto device = AttachDevice(folder_, args[1]);
    if (!device)
        return kFailed;
    const devsim::ConsoleModel* model = devsim::ConsoleOf(device->Identity().productId);
    if (!model)
        return BadArguments(args[1] + " is not a console");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*timeoutMs);
    // Checks every 2 ms. An LED missing from the last LED report counts as not yet set.
    for (;;) {
        if (const auto leds = LastLeds(*device, *model))
            for (const devsim::LedState& now : *leds)
                if (now.id == led->first && now.sub == led->second && now.state == *state)
                    return kOk;
        // The check comes after the look, so a state already set passes even with a timeout of 0.
        if (std::chrono::steady_clock::now() > deadline || device->Unplugged())
            return Failed("LED " + args[2] + " of " + args[1] + " did not become " + args[3]);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int Simulator::Serve(const Args& args)
{
    if (args.size() < 2)
        return BadArguments("serve needs a console path");
    std::vector<uint32_t> failing;
    // Without options: no count limit, and a wait of an hour.
    uint64_t count = UINT64_MAX;
    uint64_t timeoutMs = kMaxWaitMs;
    for (std::size_t i = 2; i < args.size(); i += 2) {
        // Every option takes a number up to UINT32_MAX; --timeout is then cut to an hour.
        const auto value = i + 1 < args.size() ? ParseNumber(args[i + 1], UINT32_MAX) : std::nullopt;
        if (!value)
            return BadArguments(args[i] + " needs a number");
        if (args[i] == "--fail")
            failing.push_back(static_cast<uint32_t>(*value));
        else if (args[i] == "--count")
            count = *value;
        else if (args[i] == "--timeout")
            timeoutMs = std::min(*value, kMaxWaitMs);
        else
            return BadArguments("unknown serve option '" + args[i] + "'");
    }
    const auto device = AttachDevice(folder_, args[1]);
    if (!device)
        return kFailed;
    if (!devsim::ConsoleOf(device->Identity().productId))
        return BadArguments(args[1] + " is not a console");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (uint64_t served = 0; served < count && !device->Unplugged();) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        // At most 500 ms per look, so an unplug is noticed within about half a second.
        const auto request = device->WaitForDriverRequest(static_cast<uint32_t>(std::min<int64_t>(left, 500)));
        if (!request)
            continue;
        // Codes given with --fail get result 1; all others get 0, and no code gets reply data.
        const bool refused = std::find(failing.begin(), failing.end(), request->controlCode) != failing.end();
        if (!device->AnswerDriverRequest(request->sequence, refused ? 1 : 0, {}))
            continue; // its requester gave up waiting
        std::cout << devsim::DescribeDriverRequest(request->controlCode, request->data) << (refused ? " refused" : "")
                  << std::endl;
        ++served;
    }
    // Ending on the count, the deadline or an unplug all answer kOk here.
    return kOk;
}

int Simulator::Stream(const Args& args)
{
    if (args.size() != 3 || (args[2] != "start" && args[2] != "stop"))
        return BadArguments("stream needs a console path and start or stop");
    const auto device = AttachDevice(folder_, args[1]);
    if (!device)
        return kFailed;
    const devsim::ConsoleModel* model = devsim::ConsoleOf(device->Identity().productId);
    if (!model || model->streamBit < 0)
        return BadArguments(args[1] + " is no console with audio");
    // The stream bit is written as a one-bit control, so it keeps the rest of the report as it is.
    return SetControl(*device, *model, devsim::ControlPlace{0, 0, model->streamBit, 1, false}, args[2] == "start" ? 1 : 0);
}

int Simulator::Radio(const Args& args)
{
    // "-" parses to no bytes and is refused like an empty packet.
    const auto packet = args.size() == 3 ? ParseHex(args[2], devsim::kMaxRadioPacketSize) : std::nullopt;
    if (!packet || packet->empty())
        return BadArguments("radio needs a dongle path and a packet of 1 to "
            + std::to_string(devsim::kMaxRadioPacketSize) + " bytes in hex");
    const auto dongle = AttachDongle(folder_, args[1]);
    if (!dongle)
        return kFailed;
    // Built at the dongle's report size from its model row.
    const auto report = devsim::DongleReportFor(*packet, dongle->reportSize);
    if (!report)
        return Failed("the packet does not fit the dongle's report");
    return dongle->device->SetInputReport(report->data(), report->size()) ? kOk
                                                                          : Failed(args[1] + " is unplugged");
}

int Simulator::Frames(const Args& args)
{
    if (args.size() != 2)
        return BadArguments("frames needs a dongle path");
    const auto dongle = AttachDongle(folder_, args[1]);
    if (!dongle)
        return kFailed;
    // Reports that carry no frame (their first byte is not 0) are printed in hex as not-a-frame.
    for (const Bytes& report : dongle->device->OutputReports(0).reports) {
        const auto frame = devsim::FrameOfReport(report);
        std::cout << (frame ? devsim::DescribeFrame(*frame) : "not-a-frame " + Hex(report)) << "\n";
    }
    return kOk;
}

struct PadOptions {
    devsim::WirelessKind kind = devsim::WirelessKind::MobilePad;
    uint16_t version = 1;
    std::optional<uint64_t> everyMs; // with `data`
    std::optional<Bytes> data;
    // Class 2 is a data class: below 23 and not the status class.
    uint8_t packetClass = 2;
    // 0 means the pad introduces itself and leaves at once.
    uint64_t forMs = 0;
    uint64_t timeoutMs = 5000;
    std::optional<uint8_t> cad; // rejoin with this address instead of asking for one
    std::optional<uint32_t> nad; // the network to propose it on; default the dongle's
};

// The largest value of each numeric pad option.
const std::map<std::string, uint64_t> kPadNumberLimits = {
    {"--kind", 2},
    {"--version", 0xFFFF},
    {"--every", kMaxWaitMs},
    {"--class", devsim::kFirstNetworkClass - 1},
    {"--for", kMaxWaitMs},
    {"--timeout", kMaxWaitMs},
    {"--cad", 0xFF},
    {"--nad", 0xFFFFFF},
};

// Checks the pad options that depend on each other; answers an error message, empty when good.
std::string CheckPadOptions(const std::map<std::string, uint64_t>& numbers, const PadOptions& options)
{
    // Checks go by the parsed numbers, so an option given as 0 is told apart from one left out.
    const auto has = [&](const char* option) { return numbers.count(option) != 0; };
    // ParseNumber has no minimum, so kind 0 passes the limit table and is refused here.
    if (has("--kind") && numbers.at("--kind") == 0)
        return "the kind is 1 (wireless remote) or 2 (mobile pad)";
    // Checked after ApplyPadNumbers, so a --version given before --kind is still judged by the
    // final kind.
    if (options.kind == devsim::WirelessKind::MobilePad && options.version > 0xFF)
        return "a mobile pad's version is 0 to 255";
    // Both or neither; an interval of 0 would send with no pause.
    if (has("--every") != options.data.has_value() || (has("--every") && numbers.at("--every") == 0))
        return "--every (at least 1 ms) and --data go together";
    if (options.packetClass == devsim::kStatusClass)
        return "class 1 carries the status report; data classes are 0 and 2 to 22";
    // The limit table allows 0, and it is refused here.
    if (has("--cad") && numbers.at("--cad") == 0)
        return "a controller address is 1 to 255";
    if (has("--nad") && !has("--cad"))
        return "--nad goes with --cad";
    return "";
}

void ApplyPadNumbers(const std::map<std::string, uint64_t>& numbers, PadOptions& options)
{
    // The map is ordered by name, but each option sets its own field, so the order makes no
    // difference.
    for (const auto& [option, value] : numbers) {
        if (option == "--kind")
            options.kind = static_cast<devsim::WirelessKind>(value);
        else if (option == "--version")
            options.version = static_cast<uint16_t>(value);
        else if (option == "--every")
            options.everyMs = value;
        else if (option == "--class")
            options.packetClass = static_cast<uint8_t>(value);
        else if (option == "--for")
            options.forMs = value;
        else if (option == "--timeout")
            options.timeoutMs = value;
        else if (option == "--cad")
            options.cad = static_cast<uint8_t>(value);
        else if (option == "--nad")
            options.nad = static_cast<uint32_t>(value);
    }
}

// Reads the pad options; answers an error message, empty when they are good.
std::string ParsePadOptions(const Args& args, PadOptions& options)
{
    std::map<std::string, uint64_t> numbers;
    // Options come in pairs; --data is parsed as hex of at most 22 bytes, and the rest go through
    // the limit table.
    for (std::size_t i = 2; i < args.size(); i += 2) {
        const std::string& option = args[i];
        if (i + 1 >= args.size())
            return option + " needs a value";
        const std::string& value = args[i + 1];
        if (option == "--data") {
            options.data = ParseHex(value, devsim::kMaxDataPayloadSize);
            if (!options.data)
                return "bad data '" + value + "' (hex, at most " + std::to_string(devsim::kMaxDataPayloadSize)
                    + " bytes)";
            continue;
        }
        const auto limit = kPadNumberLimits.find(option);
        if (limit == kPadNumberLimits.end())
            return "unknown pad option '" + option + "'";
        const auto number = ParseNumber(value, limit->second);
        if (!number)
            return "bad " + option.substr(2) + " '" + value + "' (at most " + std::to_string(limit->second)
                + ")";
        // A repeated option keeps its last value.
        numbers[option] = *number;
    }
    // Applied before checking, because CheckPadOptions reads both the map and the resulting
    // options.
    ApplyPadNumbers(numbers, options);
    return CheckPadOptions(numbers, options);
}

// Takes the pad onto the dongle's network: a new address, or the one given proposed again.
int JoinNetwork(devsim::WirelessDevice& pad, const PadOptions& options, const std::string& path)
{
    const std::chrono::milliseconds wait(options.timeoutMs);
    // Without --cad the pad asks for an address and waits for the whole timeout.
    if (!options.cad) {
        return pad.RequestAddress(wait) ? kOk
                                        : Failed("no address reply from " + path + " within "
                                            + std::to_string(options.timeoutMs) + " ms");
    }
    // Without --nad, the network is the one the dongle was given, read from its Set-NAD frames.
    const auto nad = options.nad ? options.nad : pad.WaitForNetworkAddress(wait);
    if (!nad)
        return Failed(
            "no network address set on " + path + " within " + std::to_string(options.timeoutMs) + " ms");
    return pad.ProposeAddress(*nad, *options.cad) ? kOk : Failed(path + " is unplugged");
}

int Simulator::Pad(const Args& args)
{
    if (args.size() < 2)
        return BadArguments("pad needs a dongle path");
    PadOptions options;
    if (const std::string error = ParsePadOptions(args, options); !error.empty())
        return BadArguments(error);
    const auto dongle = AttachDongle(folder_, args[1]);
    if (!dongle)
        return kFailed;
    devsim::WirelessDevice pad(*dongle->device, dongle->reportSize, options.kind, options.version);
    if (const int joined = JoinNetwork(pad, options, args[1]); joined != kOk)
        return joined;
    // Both ways of joining set the address, so Cad() has a value here.
    std::cout << "cad=" << Hex({*pad.Cad()});
    // The network address is printed only when known; after RequestAddress, it is known only if a
    // Set-NAD frame was seen.
    if (const auto nad = pad.NetworkAddress())
        std::cout << " nad="
                  << Hex({static_cast<uint8_t>(*nad >> 16), static_cast<uint8_t>(*nad >> 8),
                         static_cast<uint8_t>(*nad)});
    // endl flushes, so a script can read the address while the pad stays in range.
    std::cout << std::endl;
    const auto every
        = options.everyMs ? std::optional(std::chrono::milliseconds(*options.everyMs)) : std::nullopt;
    // A failed introduction or stay is reported as an unplug.
    if (!pad.Introduce()
        || !pad.StayInRange(std::chrono::milliseconds(options.forMs), every, options.packetClass,
            options.data.value_or(Bytes{})))
        return Failed(args[1] + " was unplugged");
    return kOk;
}

int Simulator::Sleep(const Args& args)
{
    // Up to an hour, decimal or 0x hex.
    const auto ms = args.size() == 2 ? ParseNumber(args[1], kMaxWaitMs) : std::nullopt;
    if (!ms)
        return BadArguments("sleep needs milliseconds");
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    return kOk;
}

// Waits until at least COUNT output reports have been written to the device.
int Simulator::WaitWrite(const Args& args)
{
    if (args.size() != 4)
        return BadArguments("wait-write needs a device path, a count and a timeout in ms");
    const auto count = ParseNumber(args[2], UINT32_MAX);
    const auto timeoutMs = ParseNumber(args[3], kMaxWaitMs);
    if (!count || !timeoutMs)
        return BadArguments("bad count or timeout");
    const auto device = AttachDevice(folder_, args[1]);
    if (!device)
        return kFailed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*timeoutMs);
    // total counts every output report written, so the wait passes at once when enough were
    // written earlier.
    while (device->OutputReports(0).total < *count) {
        if (std::chrono::steady_clock::now() > deadline || device->Unplugged())
            return Failed("fewer than " + args[2] + " output reports written to " + args[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return kOk;
}

// The words of a script line; a word starting with '#' begins a comment (device paths hold '#'
// inside their words).
Args SplitWords(const std::string& line)
{
    std::istringstream words(line);
    Args args;
    // A word starting with '#' ends the line; a '#' inside a word stays part of it.
    for (std::string word; words >> word && word[0] != '#';)
        args.push_back(word);
    return args;
}

int Simulator::Script(const Args& args)
{
    if (args.size() != 2)
        return BadArguments("script needs a file or -");
    std::ifstream file;
    // "-" reads standard input.
    if (args[1] != "-") {
        file.open(args[1]);
        if (!file)
            return BadArguments("cannot read " + args[1]);
    }
    std::istream& in = args[1] == "-" ? std::cin : file;
    std::string line;
    // Every line is numbered, including blank and comment lines, so the number in the stop message
    // matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
        const Args words = SplitWords(line);
        if (words.empty())
            continue;
        // The first failing line ends the script with its own exit code.
        if (const int code = Run(words, true); code != kOk) {
            std::cerr << "mixora-devsim: stopped at line " << number << " of " << args[1] << "\n";
            return code;
        }
    }
    return kOk;
}

} // namespace

int main(int argc, char** argv)
{
    const Args args(argv + 1, argv + argc);
    // With no arguments the usage goes to standard error and the exit is 2; --help and -h print it
    // to standard output and exit 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? std::cerr : std::cout) << kUsage;
        return args.empty() ? kBadArguments : kOk;
    }
    const std::string folder = platform::VirtualBusFolder();
    // models reads only the table, so it does not prepare the bus folder, and it works when the
    // folder cannot be used.
    if (const std::string refused = args[0] == "models" ? "" : platform::PrepareVirtualBusFolder(folder);
        !refused.empty())
        return Failed("cannot use the device bus folder " + folder + ": " + refused);
    Simulator simulator(folder);
    return simulator.Run(args, false);
}
