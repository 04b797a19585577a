// The skin window's message window: what the device libraries and the sound back-ends send it from
// their own threads or from other processes. Runs on a virtual display.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "WaitUntil.h"
#include "engine/OutputReopen.h"
#include "platform/ChildRun.h"
#include "platform/ipc/DebugOutput.h"
#include "platform/ipc/WindowMessages.h"
#include "skin/SkinWindow.h"
#include "skin/WxTestMain.h"

namespace {

using namespace std::chrono_literals;

struct ControllerCall {
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    std::thread::id thread;
};

class MessageWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        [[maybe_unused]] auto stale = TakeOutputReopen();
        window_ = new SkinWindow("Mixora test", wxPoint(0, 0), wxSize(200, 100), [](int, int) {});
        ASSERT_TRUE(window_->OpenMessageWindow(&PostOutputReopen));
        handle_ = window_->MessageWindow();
        ASSERT_NE(handle_, 0u);
        window_->SetControllerMessageHandler([this](uint32_t wParam, uint32_t lParam) {
            calls_.push_back({wParam, lParam, std::this_thread::get_id()});
        });
    }
    void TearDown() override
    {
        if (window_ != nullptr)
            window_->Destroy();
        wxTheApp->ProcessPendingEvents();
    }

    // Runs the interface thread's queued events until `count` controller calls have arrived.
    bool AwaitControllerCalls(size_t count)
    {
        return WaitUntil([&] {
            wxTheApp->ProcessPendingEvents();
            return calls_.size() >= count;
        });
    }

    SkinWindow* window_ = nullptr;
    platform::WindowHandle handle_ = 0;
    std::vector<ControllerCall> calls_;
    const std::thread::id interfaceThread_ = std::this_thread::get_id();
};

// From another thread of the process: the liveness query is answered 1 at once, a restart request
// reaches the output's request word before the post returns, and a controller message reaches the
// handler only later, on the interface thread.
TEST_F(MessageWindowTest, AnotherThreadGetsAnswersAndItsMessagesArriveOnTheInterfaceThread)
{
    struct Case {
        uint32_t reopenParameter;
        int expectedRequest;
    };
    for (const Case c : {Case{0, kOutputReopenReset}, Case{1, kOutputReopenResync}}) {
        SCOPED_TRACE(c.reopenParameter);
        calls_.clear();
        platform::QueryResult liveness;
        platform::QueryResult other;
        std::thread sender([&] {
            liveness = platform::QueryWindow(handle_, SkinWindow::kLivenessMessage, 0, 0, 20s);
            other = platform::QueryWindow(handle_, 1234, 0, 0, 20s);
            platform::PostMessage(handle_, SkinWindow::kOutputReopenMessage, c.reopenParameter, 0);
            platform::PostMessage(
                handle_, SkinWindow::kControllerMessage, 7 + c.reopenParameter, 0xFFFF0001u);
        });
        sender.join();
        EXPECT_EQ(liveness.status, platform::QueryStatus::answered);
        EXPECT_EQ(liveness.result, 1);
        EXPECT_EQ(other.status, platform::QueryStatus::answered);
        EXPECT_EQ(other.result, 0);
        EXPECT_EQ(TakeOutputReopen(), std::optional<int>(c.expectedRequest));
        EXPECT_TRUE(calls_.empty()) << "the handler runs from the interface thread's event queue";
        ASSERT_TRUE(AwaitControllerCalls(1));
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].wParam, 7 + c.reopenParameter);
        EXPECT_EQ(calls_[0].lParam, 0xFFFF0001u);
        EXPECT_EQ(calls_[0].thread, interfaceThread_);
    }
}

// From another process, as the device libraries reach the window: through the layer's socket and
// its receiver thread.
TEST_F(MessageWindowTest, AnotherProcessGetsTheLivenessAnswerAndItsMessagesArrive)
{
    const platform::WindowHandle window = handle_;
    const std::optional<int> answer = RunInAChild([window] {
        const platform::QueryResult liveness
            = platform::QueryWindow(window, SkinWindow::kLivenessMessage, 0, 0, 20s);
        platform::PostMessage(window, SkinWindow::kOutputReopenMessage, kOutputReopenResync, 0);
        platform::PostMessage(window, SkinWindow::kControllerMessage, 0x00010002u, 0x80000000u);
        return liveness.status == platform::QueryStatus::answered ? liveness.result : 100;
    });
    EXPECT_EQ(answer, std::optional<int>(1));
    std::optional<int> request;
    EXPECT_TRUE(WaitUntil([&] { return (request = TakeOutputReopen()).has_value(); }));
    EXPECT_EQ(request, std::optional<int>(kOutputReopenResync));
    ASSERT_TRUE(AwaitControllerCalls(1));
    EXPECT_EQ(calls_[0].wParam, 0x00010002u);
    EXPECT_EQ(calls_[0].lParam, 0x80000000u);
    EXPECT_EQ(calls_[0].thread, interfaceThread_);
}

// Without a controller handler each controller message writes one debug line.
TEST_F(MessageWindowTest, WithoutAHandlerAControllerMessageWritesOneDebugLine)
{
    window_->SetControllerMessageHandler({});
    std::vector<std::string> lines;
    const platform::DebugSink previous
        = platform::SetDebugSink([&](std::string_view line) { lines.emplace_back(line); });
    platform::PostMessage(handle_, SkinWindow::kControllerMessage, 3, 4);
    const bool written = WaitUntil([&] {
        wxTheApp->ProcessPendingEvents();
        return !lines.empty();
    });
    platform::SetDebugSink(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(lines, std::vector<std::string>{"Mixora: controller message 3 4 (no controller binding)\n"});
}

// Once closed the message window answers nothing and passes nothing on; a controller message
// queued before the close is still delivered to the living window.
TEST_F(MessageWindowTest, AClosedMessageWindowIsNoLongerAliveAndDropsMessages)
{
    platform::PostMessage(handle_, SkinWindow::kControllerMessage, 1, 2);
    window_->CloseMessageWindow();
    EXPECT_EQ(window_->MessageWindow(), 0u);
    EXPECT_FALSE(platform::WindowAnswersLiveness(handle_, 1s));
    platform::PostMessage(handle_, SkinWindow::kOutputReopenMessage, 0, 0);
    platform::PostMessage(handle_, SkinWindow::kControllerMessage, 5, 6);
    EXPECT_EQ(TakeOutputReopen(), std::nullopt);
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].wParam, 1u);
    window_->CloseMessageWindow(); // a second close does nothing
}

// Closing the window (as the close routine does) takes the message window with it.
TEST_F(MessageWindowTest, ClosingTheWindowClosesItsMessageWindow)
{
    window_->CloseNow();
    window_ = nullptr;
    EXPECT_FALSE(platform::IsWindowOfThisProcess(handle_));
    EXPECT_FALSE(platform::WindowAnswersLiveness(handle_, 1s));
}

} // namespace

int main(int argc, char** argv)
{
    return RunWxTestsOnOwnDisplay(argc, argv);
}
