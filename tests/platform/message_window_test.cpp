// The hidden message window: posted messages arrive later, in order, from the event
// loop, and die with the window.
#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "support/wait_until.h"

using namespace platform;
using testsupport::runEventsFor;
using testsupport::waitUntil;

namespace {

using Message = std::pair<unsigned, std::intptr_t>;

}  // namespace

TEST(MessageWindow, MessagesArriveLaterAndInPostingOrder) {
    std::vector<Message> got;
    TMessageWindow window([&](unsigned msg, std::intptr_t param) { got.emplace_back(msg, param); });
    window.post(WM_USER + 1, 0);
    window.post(WM_USER + 2, -7);
    // The same number as the first message with another parameter: equal messages must not be
    // merged, and the negative parameter before it must keep its sign.
    window.post(WM_USER + 1, 42);
    EXPECT_TRUE(got.empty()) << "delivered inside post";
    processMessages();
    EXPECT_EQ(got, (std::vector<Message>{{WM_USER + 1, 0}, {WM_USER + 2, -7}, {WM_USER + 1, 42}}));
}

TEST(MessageWindow, MessagePostedFromTheProcedureComesAfterThoseAlreadyQueued) {
    std::vector<unsigned> got;
    TMessageWindow* self = nullptr;
    TMessageWindow window([&](unsigned msg, std::intptr_t) {
        got.push_back(msg);
        if (msg == 1) {
            self->post(3);
            // The procedure must not be entered again from within post, so the last entry is still
            // the message being handled.
            EXPECT_EQ(got.back(), 1u) << "delivered inside post from the procedure";
        }
    });
    self = &window;
    window.post(1);
    window.post(2);
    // Message 3 is only posted while the queue is being worked off, so the test waits for it and
    // does not rely on a single pass of the loop.
    ASSERT_TRUE(waitUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (std::vector<unsigned>{1, 2, 3}));
}

TEST(MessageWindow, PendingMessagesDieWithTheWindow) {
    int calls = 0;
    auto window = std::make_unique<TMessageWindow>([&](unsigned, std::intptr_t) { ++calls; });
    window->post(WM_USER + 1);
    window->post(WM_USER + 2);
    // Destroyed before any event has run, so both messages are still pending; the loop then runs
    // to give a stray delivery the chance to show.
    window.reset();
    runEventsFor(50);
    EXPECT_EQ(calls, 0);
}

TEST(MessageWindow, ProcedureMayDestroyItsWindow) {
    std::vector<unsigned> got;
    std::unique_ptr<TMessageWindow> window;
    window = std::make_unique<TMessageWindow>([&](unsigned msg, std::intptr_t) {
        got.push_back(msg);
        // The reset comes last because the window owns the procedure: nothing captured is used
        // after it. Message 2 is still queued at this point and has to vanish with the window.
        window.reset();  // the owner goes away while its message is handled
    });
    window->post(1);
    window->post(2);
    runEventsFor(50);
    EXPECT_EQ(got, std::vector<unsigned>{1});
}

TEST(MessageWindow, ProcedureCanBeReplacedFromInsideItself) {
    std::vector<std::string> got;
    TMessageWindow* self = nullptr;
    TMessageWindow window([&](unsigned, std::intptr_t) {
        got.push_back("first");
        self->setWindowProc([&](unsigned, std::intptr_t) { got.push_back("second"); });
        // This still uses a capture of the procedure just replaced, so the window has to keep a
        // running procedure alive until it returns. The new one takes over with message 2.
        got.push_back("first, after replacing itself");
    });
    self = &window;
    window.post(1);
    window.post(2);
    processMessages();
    EXPECT_EQ(got, (std::vector<std::string>{"first", "first, after replacing itself", "second"}));
}

TEST(MessageWindow, AnExceptionFromTheProcedureDoesNotStopLaterMessages) {
    std::vector<unsigned> got;
    TMessageWindow window([&](unsigned msg, std::intptr_t) {
        got.push_back(msg);
        if (msg == 1) throw std::runtime_error("program error");
    });
    window.post(1);
    window.post(2);
    // The exception must be stopped before it reaches the event loop: one that came out of this
    // call would end the test here, with message 2 undelivered.
    processMessages();
    EXPECT_EQ(got, (std::vector<unsigned>{1, 2}));
}

TEST(MessageWindow, WindowWithoutProcedureDropsMessages) {
    TMessageWindow window(nullptr);
    window.post(1);
    processMessages();
    int calls = 0;
    window.setWindowProc([&](unsigned, std::intptr_t) { ++calls; });
    window.post(2);
    processMessages();
    // Message 1 was dropped, not kept for a later procedure, so only message 2 counts.
    EXPECT_EQ(calls, 1);
}
