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
#include "platform/DeviceBus.h"
#include "platform/VirtualDeviceBus.h"

using namespace platform;

namespace {

using Bytes = std::vector<uint8_t>;

const ClassGuid kConsoleOne = *ClassGuid::Parse("EAE02A9A-57C2-4A9F-A2AB-06C012014605");
const ClassGuid kConsoleTwo = *ClassGuid::Parse("0270DBE7-9695-4ACE-A1D1-C11761817492");
constexpr uint32_t kAnswerWaitMs = 20000;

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

bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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
    ASSERT_TRUE(Eventually([&] { return bus.Enumerate(kConsoleTwo).size() == 1; }));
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
    EXPECT_EQ(output, "01" + std::string(42, '0') + "\n"); // only the script's first line changed it
}
