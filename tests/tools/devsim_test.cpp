#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "WaitUntil.h"
#include "platform/devices/DeviceBus.h"
#include "platform/devices/VirtualDeviceBus.h"

using namespace platform;

namespace {

using Bytes = std::vector<uint8_t>;

const ClassGuid kConsoleOne = *ClassGuid::Parse("EAE02A9A-57C2-4A9F-A2AB-06C012014605");
const ClassGuid kConsoleTwo = *ClassGuid::Parse("0270DBE7-9695-4ACE-A1D1-C11761817492");
constexpr uint32_t kAnswerWaitMs = 20000;
constexpr std::size_t kDongleReportSize = 64;
constexpr uint8_t kAddressRequest = 0xC0;

// The simulator run as a child process: its standard output comes through a pipe, its error
// output goes to a file. The child is always waited for.
class ToolRun {
public:
    ToolRun(const std::vector<std::string>& args, const std::string& errorFile)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(error, 2);
            ::close(fds[0]);
            std::vector<char*> argv{const_cast<char*>(MIXORA_DEVSIM_TOOL)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(MIXORA_DEVSIM_TOOL, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~ToolRun() { Finish(); }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    // Reads the child's output to its end and waits for it; answers its exit code (-1: killed).
    int Finish()
    {
        if (out_ >= 0) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;)
                output_.append(buffer, static_cast<std::size_t>(n));
            ::close(out_);
            out_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
                exitCode_ = WEXITSTATUS(status);
            pid_ = -1;
        }
        return exitCode_;
    }
    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int exitCode_ = -1;
    std::string output_;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class DevsimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any thread starts; the children inherit it.
        ::setenv("MIXORA_DEVICE_BUS_DIR", Bus().c_str(), 1);
    }
    std::string Bus() const { return temp_ / "bus"; }
    std::string ErrorFile() const { return temp_ / "stderr.txt"; }

    // Runs the tool to its end: exit code, and its output in `output`.
    int Tool(const std::vector<std::string>& args, std::string* output = nullptr)
    {
        ToolRun run(args, ErrorFile());
        const int code = run.Finish();
        if (output)
            *output = run.Output();
        return code;
    }
    std::string Plug(const std::string& model, const std::string& serial)
    {
        std::string output;
        EXPECT_EQ(Tool({"plug", model, "--serial", serial}, &output), 0) << ReadTextFile(ErrorFile());
        const auto lines = Lines(output);
        return lines.size() == 1 ? lines[0] : "";
    }
    DeviceBus VirtualBus() const
    {
        std::vector<std::unique_ptr<DeviceBackend>> backends;
        backends.push_back(std::make_unique<VirtualDeviceBackend>(Bus()));
        return DeviceBus(std::move(backends));
    }

    TempFolder temp_;
};

Bytes ReadReport(DeviceHandle& handle)
{
    uint8_t buffer[kMaxReportSize];
    const IoResult result = handle.ReadInputReport(buffer, sizeof buffer);
    return result.status == DeviceStatus::Ok ? Bytes(buffer, buffer + result.bytes) : Bytes{};
}

// A dongle input report: its length byte, the packet, zero padding to the dongle's report size.
Bytes DongleReport(const Bytes& packet)
{
    Bytes report(kDongleReportSize, 0);
    report[0] = static_cast<uint8_t>(packet.size());
    std::copy(packet.begin(), packet.end(), report.begin() + 1);
    return report;
}

// The packet a dongle input report carries; empty when the report is malformed.
Bytes PacketOf(const uint8_t* report, std::size_t size)
{
    if (size < 1 || report[0] == 0 || report[0] >= size)
        return {};
    return Bytes(report + 1, report + 1 + report[0]);
}

// Writes a frame to the dongle as the library does: after the report id 0.
void WriteFrame(DeviceHandle& handle, const Bytes& frame)
{
    Bytes report = {0};
    report.insert(report.end(), frame.begin(), frame.end());
    ASSERT_EQ(handle.WriteOutputReport(report.data(), report.size()).status, DeviceStatus::Ok);
}

// A stand-in for the library on one dongle: reads every packet the dongle carries, answers each
// address request with the address reply for `cad`, and keeps the other packets in order.
class LibraryStandIn {
public:
    LibraryStandIn(DeviceHandle& dongle, uint8_t cad)
        : thread_([this, &dongle, cad] { Serve(dongle, cad); })
    { }
    ~LibraryStandIn() { Stop(); }
    LibraryStandIn(const LibraryStandIn&) = delete;
    LibraryStandIn& operator=(const LibraryStandIn&) = delete;

    // Takes the packets still queued and stops; answers the packets other than address requests.
    const std::vector<Bytes>& Stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        return packets_;
    }
    [[nodiscard]] int AddressRequests() const { return addressRequests_; }
    [[nodiscard]] bool ReportsHadDongleSize() const { return reportsHadDongleSize_; }

private:
    void Serve(DeviceHandle& dongle, uint8_t cad)
    {
        uint8_t report[kMaxReportSize];
        for (;;) {
            const IoResult read = dongle.ReadNextInputReport(report, sizeof report, 50);
            if (read.status == DeviceStatus::TimedOut && !stopping_)
                continue;
            if (read.status != DeviceStatus::Ok)
                return; // timed out once stopping: every queued packet was taken
            reportsHadDongleSize_ = reportsHadDongleSize_ && read.bytes == kDongleReportSize;
            const Bytes packet = PacketOf(report, read.bytes);
            if (packet == Bytes{kAddressRequest}) {
                ++addressRequests_;
                const Bytes reply = {0, 23, cad}; // report id 0, then the frame
                if (dongle.WriteOutputReport(reply.data(), reply.size()).status != DeviceStatus::Ok)
                    return;
            } else {
                packets_.push_back(packet);
            }
        }
    }

    std::atomic<bool> stopping_ = false;
    int addressRequests_ = 0;
    bool reportsHadDongleSize_ = true;
    std::vector<Bytes> packets_;
    std::thread thread_; // last: it starts on the members above
};

// The device status report of a pad at `cad`: version big-endian in bytes 3 and 4, and its low
// byte in byte 14.
Bytes StatusReport(uint8_t cad, uint16_t version)
{
    Bytes status(15, 0);
    status[0] = 0x08;
    status[1] = cad;
    status[2] = 0x80;
    status[3] = static_cast<uint8_t>(version >> 8);
    status[4] = static_cast<uint8_t>(version);
    status[14] = static_cast<uint8_t>(version);
    return status;
}

} // namespace

// A device plugged by the tool is listed, seen by the bus of another process with the report
// the tool set, shows what that process wrote, and is gone after the tool unplugs it.
TEST_F(DevsimTest, PluggedDeviceIsListedReadWrittenAndUnplugged)
{
    const std::string path = Plug("console-one", "7");
    ASSERT_EQ(path, "VIRTUAL#VID_B7E4&PID_C101#00000007#{EAE02A9A-57C2-4A9F-A2AB-06C012014605}");
    std::string output;
    ASSERT_EQ(Tool({"list"}, &output), 0);
    EXPECT_EQ(output, path + " {EAE02A9A-57C2-4A9F-A2AB-06C012014605} B7E4 C101\n");

    const DeviceBus bus = VirtualBus();
    ASSERT_EQ(bus.Enumerate(kConsoleOne), std::vector<std::string>{path});
    ASSERT_EQ(Tool({"set", path, "0", "0x12", "255"}), 0);
    ASSERT_EQ(Tool({"setbits", path, "2", "4", "6", "0x2F"}), 0); // spans bytes 2 and 3
    DeviceOpenResult opened = bus.Open(path);
    ASSERT_TRUE(opened.handle) << opened.message;
    Bytes expected(20, 0); // the model's report size
    expected[0] = 0x12;
    expected[1] = 0xFF;
    expected[2] = 0xF0;
    expected[3] = 0x02;
    EXPECT_EQ(ReadReport(*opened.handle), expected);
    ASSERT_EQ(Tool({"report", path}, &output), 0);
    EXPECT_EQ(output, "12FFF002" + std::string(32, '0') + "\n");

    for (const Bytes& report : {Bytes{9, 8, 7}, Bytes{1}})
        ASSERT_EQ(opened.handle->WriteOutputReport(report.data(), report.size()).status, DeviceStatus::Ok);
    ASSERT_EQ(Tool({"writes", path}, &output), 0);
    EXPECT_EQ(output, "090807\n01\n");

    ASSERT_EQ(Tool({"unplug", path}), 0);
    EXPECT_TRUE(bus.Enumerate(kConsoleOne).empty());
    ASSERT_EQ(Tool({"list"}, &output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(ReadReport(*opened.handle), Bytes{});
    EXPECT_EQ(Tool({"unplug", path}), 1);
}

// The consoles are played by control name: values, wheels that wrap, taps, and their LEDs read
// back from the LED reports written to them.
TEST_F(DevsimTest, ConsolesArePlayedByControlNameAndShowTheirLeds)
{
    const std::string path = Plug("console-one", "5");
    ASSERT_EQ(Tool({"control", path, "512/0", "200"}), 0);
    ASSERT_EQ(Tool({"control", path, "529/0", "-1"}), 0);
    ASSERT_EQ(Tool({"control", path, "517/1", "1"}), 0);
    ASSERT_EQ(Tool({"jog", path, "526/1", "-3"}), 0);
    ASSERT_EQ(Tool({"jog", path, "526/1", "+5"}), 0);
    ASSERT_EQ(Tool({"tap", path, "520/0", "--hold", "30"}), 0);
    const DeviceBus bus = VirtualBus();
    DeviceOpenResult opened = bus.Open(path);
    ASSERT_TRUE(opened.handle) << opened.message;
    Bytes expected(20, 0);
    expected[1 + 9] = 200; // 512/0 at bit 72
    expected[1 + 17] = 0xFF; // 529 at bit 136, -1
    expected[1 + 2] = 0x40; // 517/1 at bit 22
    expected[1 + 16] = 2; // 526/1 at bit 128: 0 - 3 + 5, round the wheel
    EXPECT_EQ(ReadReport(*opened.handle), expected);

    for (const std::vector<std::string>& bad :
        {std::vector<std::string>{"control", path, "999/0", "1"}, {"control", path, "512/0", "256"},
            {"control", path, "529/0", "-129"}, {"control", path, "512-0", "1"}, {"tap", path, "512/0"},
            {"tap", path, "520/0", "--hold", "10"}, {"jog", path, "520/0", "+1"}, {"jog", path, "526/0", "x"}})
        EXPECT_EQ(Tool(bad), 2) << bad[0] << " " << bad[2];
    EXPECT_EQ(Tool({"leds", path}), 1) << "no LED report yet";
    Bytes leds(17, 0);
    leds[1 + 7] = 1; // 537/1
    leds[1 + 10] = 2; // 539/0
    ASSERT_EQ(opened.handle->WriteOutputReport(leds.data(), leds.size()).status, DeviceStatus::Ok);
    std::string output;
    ASSERT_EQ(Tool({"leds", path}, &output), 0);
    EXPECT_NE(output.find("537/1=on\n"), std::string::npos) << output;
    EXPECT_NE(output.find("539/0=blink\n"), std::string::npos) << output;
    EXPECT_NE(output.find("534/0=off\n"), std::string::npos) << output;

    // Console Two's LEDs are one word.
    const std::string two = Plug("console-two", "6");
    DeviceOpenResult twoOpened = bus.Open(two);
    ASSERT_TRUE(twoOpened.handle);
    const Bytes word = {0, 0x02, 0x00, 0x02, 0x01}; // 0x1020002: 537/1 on, 539/0 blinking
    ASSERT_EQ(twoOpened.handle->WriteOutputReport(word.data(), word.size()).status, DeviceStatus::Ok);
    ASSERT_EQ(Tool({"leds", two}, &output), 0);
    EXPECT_NE(output.find("537/1=on\n"), std::string::npos) << output;
    EXPECT_NE(output.find("539/0=blink\n"), std::string::npos) << output;
    EXPECT_NE(output.find("537/0=off\n"), std::string::npos) << output;
}

// An orderly unplug announces the query-remove and remove-pending stages before the removal.
TEST_F(DevsimTest, OrderlyUnplugAnnouncesItsStages)
{
    const std::string path = Plug("control-pad", "3");
    const DeviceBus bus = VirtualBus();
    std::mutex mutex;
    std::vector<DeviceEventKind> kinds;
    DeviceWatch watch = bus.Watch([&](const DeviceEvent& event) {
        std::lock_guard lock(mutex);
        if (event.path == path)
            kinds.push_back(event.kind);
    });
    EXPECT_EQ(Tool({"unplug", path, "--orderly", "ten"}), 2);
    ASSERT_EQ(Tool({"unplug", path, "--orderly", "1"}), 0);
    EXPECT_TRUE(bus.Enumerate(*ClassGuid::Parse("07EA431C-3FDC-4E5B-9045-E9152CCCB15A")).empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (kinds.size() >= 3 || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    watch.Stop();
    EXPECT_EQ(kinds,
        (std::vector<DeviceEventKind>{DeviceEventKind::QueryRemove, DeviceEventKind::RemovePending,
            DeviceEventKind::InterfaceRemoveComplete}));
}

// Driver requests are answered by the rule of their code, else by the default rule.
TEST_F(DevsimTest, AnswerServesDriverRequestsByRules)
{
    const std::string path = Plug("console-two", "1");
    ToolRun answerer({"answer", path, "--code", "0x222044", "--reply", "123456", "--default", "--result", "5",
                         "--count", "2", "--timeout", std::to_string(kAnswerWaitMs)},
        ErrorFile());
    const DeviceBus bus = VirtualBus();
    DeviceOpenResult opened = bus.Open(path);
    ASSERT_TRUE(opened.handle) << opened.message;

    const Bytes in = {0x44, 0xAC};
    uint8_t out[16] = {};
    DriverRequestResult result
        = opened.handle->DriverRequest(0x222044, in.data(), in.size(), out, sizeof out, kAnswerWaitMs);
    ASSERT_EQ(result.status, DeviceStatus::Ok);
    EXPECT_EQ(Bytes(out, out + result.outSize), (Bytes{0x12, 0x34, 0x56}));
    result = opened.handle->DriverRequest(0x222058, in.data(), 1, out, sizeof out, kAnswerWaitMs);
    EXPECT_EQ(result.status, DeviceStatus::Refused);
    EXPECT_EQ(result.answerCode, 5u);

    ASSERT_EQ(answerer.Finish(), 0) << ReadTextFile(ErrorFile());
    EXPECT_EQ(answerer.Output(),
        "code=0x222044 data=44AC result=0 reply=123456\n"
        "code=0x222058 data=44 result=5 reply=\n");
}

// A script plugs a device under a name, drives its report, waits for a write from the library
// side, shows it and unplugs the device.
TEST_F(DevsimTest, ScriptPlaysASession)
{
    const std::string script = temp_ / "session.txt";
    WriteTextFile(script,
        "# a short session\n"
        "plug console-two --serial 3 --as deck\n"
        "set $deck 1 0x40   # a button\n"
        "setbits $deck 2 0 3 5\n"
        "report $deck\n"
        "\n"
        "wait-write $deck 1 20000\n"
        "writes $last\n"
        "unplug $deck\n");
    ToolRun session({"script", script}, ErrorFile());

    const DeviceBus bus = VirtualBus();
    ASSERT_TRUE(WaitUntil([&] { return bus.Enumerate(kConsoleTwo).size() == 1; }));
    DeviceOpenResult opened = bus.Open(bus.Enumerate(kConsoleTwo)[0]);
    ASSERT_TRUE(opened.handle) << opened.message;
    const Bytes led = {0x01, 0x10};
    ASSERT_EQ(opened.handle->WriteOutputReport(led.data(), led.size()).status, DeviceStatus::Ok);

    ASSERT_EQ(session.Finish(), 0) << ReadTextFile(ErrorFile());
    const auto lines = Lines(session.Output());
    ASSERT_EQ(lines.size(), 3u) << session.Output();
    EXPECT_EQ(lines[0], "VIRTUAL#VID_B7E4&PID_C102#00000003#{0270DBE7-9695-4ACE-A1D1-C11761817492}");
    EXPECT_EQ(lines[1], "004005" + std::string(36, '0'));
    EXPECT_EQ(lines[2], "0110");
    EXPECT_TRUE(bus.Enumerate(kConsoleTwo).empty());
}

// Bad arguments never touch the device: a message and exit code 2.
TEST_F(DevsimTest, BadArgumentsExitWithTwoAndAMessage)
{
    const std::string path = Plug("control-pad", "2");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"plug"},
        {"plug", "no-such-model"},
        {"plug", "control-pad", "--serial", "-1"},
        {"plug", "control-pad", "--serial"},
        {"list", "extra"},
        {"set", path, "64", "1"},
        {"set", path, "60", "1", "2", "3", "4", "5"},
        {"set", path, "0", "0x100"},
        {"set", path, "0", "0xZZ"},
        {"set", path, "0"},
        {"setbits", path, "0", "8", "1", "1"},
        {"setbits", path, "0", "0", "0", "0"},
        {"setbits", path, "0", "0", "4", "16"},
        {"setbits", path, "63", "4", "8", "1"},
        {"answer", path, "--code", "zz"},
        {"answer", path, "--reply", "123"},
        {"answer", path, "--reply", "GG"},
        {"answer", path, "--timeout"},
        {"answer", path, "--bogus", "1"},
        {"script", temp_ / "missing.txt"},
        {"sleep", "10"},
        {"radio", path},
        {"radio", path, "-"},
        {"radio", path, "C"},
        {"radio", path, std::string(50, 'A')}, // 25 bytes: longer than a radio packet
        {"frames"},
        {"frames", path, "extra"},
        {"pad"},
        {"pad", path, "--kind", "0"},
        {"pad", path, "--kind", "3"},
        {"pad", path, "--version", "256"}, // a mobile pad's version is one byte
        {"pad", path, "--every", "5"},
        {"pad", path, "--data", "AB"},
        {"pad", path, "--every", "0", "--data", "AB"},
        {"pad", path, "--every", "5", "--data", std::string(46, 'A')},
        {"pad", path, "--every", "5", "--data", "AB", "--class", "1"},
        {"pad", path, "--every", "5", "--data", "AB", "--class", "23"},
        {"pad", path, "--cad", "0"},
        {"pad", path, "--nad", "1"},
        {"pad", path, "--cad", "1", "--nad", "0x1000000"},
        {"pad", path, "--for"},
        {"pad", path, "--bogus", "1"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const std::string& arg : args)
            joined += arg + " ";
        EXPECT_EQ(Tool(args), 2) << joined;
        EXPECT_NE(ReadTextFile(ErrorFile()), "") << joined;
    }
    const std::string script = temp_ / "bad.txt";
    WriteTextFile(script, "set " + path + " 0 1\nset $nobody 0 1\n");
    EXPECT_EQ(Tool({"script", script}), 2);
    EXPECT_NE(ReadTextFile(ErrorFile()).find("line 2"), std::string::npos);

    std::string output;
    ASSERT_EQ(Tool({"report", path}, &output), 0);
    EXPECT_EQ(output, "01" + std::string(38, '0') + "\n"); // only the script's first line changed it (20 bytes)
}

// `radio` puts one packet, length first, into the dongle's input report; only dongles carry them.
TEST_F(DevsimTest, RadioSendsALengthPrefixedPacketThroughTheDongle)
{
    const std::string dongle = Plug("radio-dongle", "1");
    const std::string console = Plug("console-one", "2");
    const DeviceBus bus = VirtualBus();
    DeviceOpenResult opened = bus.Open(dongle);
    ASSERT_TRUE(opened.handle) << opened.message;

    ASSERT_EQ(Tool({"radio", dongle, "1007a1B2"}), 0) << ReadTextFile(ErrorFile());
    uint8_t report[kMaxReportSize];
    const IoResult read = opened.handle->ReadNextInputReport(report, sizeof report, kAnswerWaitMs);
    ASSERT_EQ(read.status, DeviceStatus::Ok);
    EXPECT_EQ(Bytes(report, report + read.bytes), DongleReport({0x10, 0x07, 0xA1, 0xB2}));

    EXPECT_EQ(Tool({"radio", console, "C0"}), 1);
    EXPECT_NE(ReadTextFile(ErrorFile()).find("not a radio dongle"), std::string::npos);
}

// `pad` asks for an address, takes the library's reply, tells its kind and version, sends its
// data packets, and prints its address with the network address set on the dongle before.
TEST_F(DevsimTest, PadJoinsTheNetworkWhenTheLibraryAnswers)
{
    struct Case {
        std::string kind;
        uint16_t version;
    };
    for (const Case& pad : {Case{"1", 0x0102}, Case{"2", 0x25}}) {
        SCOPED_TRACE("kind " + pad.kind);
        const std::string dongle = Plug("radio-dongle-2", pad.kind);
        const DeviceBus bus = VirtualBus();
        DeviceOpenResult opened = bus.Open(dongle);
        ASSERT_TRUE(opened.handle) << opened.message;
        WriteFrame(*opened.handle, {30, 0x12, 0x34, 0x56, 0, 0x82});
        LibraryStandIn library(*opened.handle, 7);

        std::string output;
        ASSERT_EQ(
            Tool({"pad", dongle, "--kind", pad.kind, "--version", std::to_string(pad.version), "--every", "5",
                     "--data", "ABCD", "--for", "20", "--timeout", std::to_string(kAnswerWaitMs)},
                &output),
            0)
            << ReadTextFile(ErrorFile());
        EXPECT_EQ(output, "cad=07 nad=123456\n");

        const std::vector<Bytes> packets = library.Stop();
        EXPECT_GE(library.AddressRequests(), 1);
        EXPECT_TRUE(library.ReportsHadDongleSize());
        ASSERT_GE(packets.size(), 3u);
        EXPECT_EQ(packets[0], (Bytes{0xD8, 0x07, static_cast<uint8_t>(std::stoi(pad.kind))}));
        EXPECT_EQ(packets[1], StatusReport(7, pad.version));
        for (std::size_t i = 2; i < packets.size(); ++i)
            EXPECT_EQ(packets[i], (Bytes{0x10, 0x07, 0xAB, 0xCD})) << i;
    }
}

// A pad that knows its address proposes it with a general status report, on the network set on
// the dongle or on the one it is given, and then introduces itself.
TEST_F(DevsimTest, PadRejoinsWithAGeneralStatusReport)
{
    struct Case {
        std::vector<std::string> options;
        Bytes generalStatus;
    };
    const std::vector<Case> cases = {
        {{"--cad", "9"}, {0xE8, 0x12, 0x34, 0x56, 0x09}},
        {{"--cad", "9", "--nad", "0xABCDEF"}, {0xE8, 0xAB, 0xCD, 0xEF, 0x09}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string dongle = Plug("radio-dongle", std::to_string(10 + i));
        const DeviceBus bus = VirtualBus();
        DeviceOpenResult opened = bus.Open(dongle);
        ASSERT_TRUE(opened.handle) << opened.message;
        WriteFrame(*opened.handle, {30, 0x12, 0x34, 0x56, 0, 0x81});
        LibraryStandIn library(*opened.handle, 7);

        std::vector<std::string> args = {"pad", dongle, "--timeout", std::to_string(kAnswerWaitMs)};
        args.insert(args.end(), cases[i].options.begin(), cases[i].options.end());
        std::string output;
        ASSERT_EQ(Tool(args, &output), 0) << ReadTextFile(ErrorFile());
        EXPECT_EQ(output, "cad=09 nad=123456\n");
        EXPECT_EQ(library.Stop(),
            (std::vector<Bytes>{cases[i].generalStatus, Bytes{0xD8, 0x09, 0x02}, StatusReport(9, 1)}));
        EXPECT_EQ(library.AddressRequests(), 0);
    }
}

// Nobody answers: the pad asked for an address, gives up after its time-out and exits 1.
TEST_F(DevsimTest, PadWithoutAnAnswerExitsOneAfterItsTimeout)
{
    const std::string dongle = Plug("radio-dongle", "4");
    const DeviceBus bus = VirtualBus();
    DeviceOpenResult opened = bus.Open(dongle);
    ASSERT_TRUE(opened.handle) << opened.message;

    std::string output;
    EXPECT_EQ(Tool({"pad", dongle, "--timeout", "100"}, &output), 1);
    EXPECT_EQ(output, "");
    EXPECT_NE(ReadTextFile(ErrorFile()).find("no address reply"), std::string::npos);
    uint8_t report[kMaxReportSize];
    const IoResult read = opened.handle->ReadNextInputReport(report, sizeof report, 0);
    ASSERT_EQ(read.status, DeviceStatus::Ok);
    EXPECT_EQ(PacketOf(report, read.bytes), Bytes{kAddressRequest});
}

// `frames` names each frame written to the dongle; misshapen ones are shown whole.
TEST_F(DevsimTest, FramesDecodesWhatWasWrittenToTheDongle)
{
    const std::string dongle = Plug("radio-dongle", "5");
    const DeviceBus bus = VirtualBus();
    DeviceOpenResult opened = bus.Open(dongle);
    ASSERT_TRUE(opened.handle) << opened.message;
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{23, 0x05}, "address-reply cad=05"},
        {{30, 0x12, 0x34, 0x56, 0, 0x81}, "set-nad nad=123456 mode=81"},
        {{28, 0x05, 0x01}, "controller-address cad=05 flag=01"},
        {{3, 0x05}, "acknowledge cad=05"},
        {{8, 0x05, 0x03}, "acknowledge-tenth cad=05"},
        {{8, 0x05, 0x05, 0x00, 0x28}, "client type=08 cad=05 data=050028"},
        {{4, 0x05}, "client type=04 cad=05 data="},
        {{26, 0x44, 0x05, 0x01}, "client type=1A cad=05 data=4401"},
        {{23}, "unknown 17"},
        {{30, 0x12, 0x34, 0x56, 1, 0x81}, "unknown 1E1234560181"},
        {{26, 0x44}, "unknown 1A44"},
        {{4}, "unknown 04"},
    };
    std::string expected;
    for (const auto& [frame, line] : cases) {
        WriteFrame(*opened.handle, frame);
        expected += line + "\n";
    }
    std::string output;
    ASSERT_EQ(Tool({"frames", dongle}, &output), 0) << ReadTextFile(ErrorFile());
    EXPECT_EQ(output, expected);
}

// The radio commands work inside a script, on a dongle the script plugged.
TEST_F(DevsimTest, ScriptDrivesARadioDongle)
{
    const std::string script = temp_ / "radio.txt";
    WriteTextFile(script,
        "plug radio-dongle --serial 6 --as dongle\n"
        "radio $dongle 1007AA\n"
        "wait-write $dongle 1 20000\n"
        "frames $dongle\n"
        "report $dongle\n");
    ToolRun session({"script", script}, ErrorFile());

    const ClassGuid dongles = *ClassGuid::Parse("32EABD09-0F8A-4649-84BC-59D7EA0C1157");
    const DeviceBus bus = VirtualBus();
    ASSERT_TRUE(WaitUntil([&] { return bus.Enumerate(dongles).size() == 1; }));
    DeviceOpenResult opened = bus.Open(bus.Enumerate(dongles)[0]);
    ASSERT_TRUE(opened.handle) << opened.message;
    WriteFrame(*opened.handle, {3, 0x07});

    ASSERT_EQ(session.Finish(), 0) << ReadTextFile(ErrorFile());
    const auto lines = Lines(session.Output());
    ASSERT_EQ(lines.size(), 3u) << session.Output();
    EXPECT_EQ(lines[1], "acknowledge cad=07");
    EXPECT_EQ(lines[2], "031007AA" + std::string(2 * kDongleReportSize - 8, '0'));
}
