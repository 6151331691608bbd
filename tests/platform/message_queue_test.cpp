// The per-thread message queues: post, peek and dispatch, threads, the wait on the queue,
// its wake-up descriptor and a GUI toolkit joined to it, against the behaviour of the
// Windows calls of the same names.
#include "tests/platform/message_queue_fixture.h"

namespace {

using namespace mqtest;

// ---- post, peek, dispatch ------------------------------------------------------------

TEST_F(MessageQueueTest, PeekTakesMessagesInPostingOrder) {
    HWND a = NewWindow();
    HWND b = NewWindow();
    struct Post {
        HWND window;
        uint32_t message;
    };
    const Post posts[] = {{a, plat::WM_USER + 1},
                          {nullptr, plat::WM_USER + 2},
                          {b, plat::WM_USER + 3},
                          {a, plat::WM_USER + 4},
                          {nullptr, plat::WM_USER + 5}};
    // n is incremented before each post, so the i-th message carries wParam i + 1.
    WPARAM n = 0;
    for (const Post& p : posts)
        ASSERT_TRUE(plat::PostMessageA(p.window, p.message, ++n, -1));
    const std::vector<MSG> taken = Drain();
    // An unfiltered drain returns all five messages, whatever window each targets, strictly in
    // posting order.
    ASSERT_EQ(taken.size(), std::size(posts));
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].hwnd, posts[i].window) << i;
        EXPECT_EQ(taken[i].message, posts[i].message) << i;
        EXPECT_EQ(taken[i].wParam, i + 1) << i;
        EXPECT_EQ(taken[i].lParam, -1) << i;
    }
}

TEST_F(MessageQueueTest, FilterTakesOnlyThatWindowsMessages) {
    HWND a = NewWindow();
    HWND b = NewWindow();
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER + 1, 0, 0));
    ASSERT_TRUE(plat::PostMessageA(b, plat::WM_USER + 2, 0, 0));
    ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 3, 0, 0));
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER + 4, 0, 0));
    // Filtering on a returns only a's two messages, in order. b's message and the thread message
    // stay queued for the unfiltered drain.
    const std::vector<MSG> forA = Drain(a);
    ASSERT_EQ(forA.size(), 2u);
    EXPECT_EQ(forA[0].message, plat::WM_USER + 1);
    EXPECT_EQ(forA[1].message, plat::WM_USER + 4);
    const std::vector<MSG> rest = Drain();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].hwnd, b);
    EXPECT_EQ(rest[1].hwnd, nullptr);
}

TEST_F(MessageQueueTest, MessageRangeFilter) {
    HWND a = NewWindow();
    for (uint32_t m : {plat::WM_USER + 1, plat::WM_USER + 5, plat::WM_USER + 9}) {
        ASSERT_TRUE(plat::PostMessageA(a, m, 0, 0));
    }
    struct Case {
        uint32_t min, max;
        bool found;
        uint32_t message;
    };
    // min and max are inclusive. WM_USER+2 to +4 holds none of the posted messages, and 0, 0 means
    // no range, so it takes the oldest message left.
    const Case cases[] = {
        {plat::WM_USER + 4, plat::WM_USER + 6, true, plat::WM_USER + 5},
        {plat::WM_USER + 2, plat::WM_USER + 4, false, 0},
        {plat::WM_USER + 9, plat::WM_USER + 9, true, plat::WM_USER + 9},
        {0, 0, true, plat::WM_USER + 1},
    };
    for (const Case& c : cases) {
        MSG msg{};
        EXPECT_EQ(plat::PeekMessageA(&msg, nullptr, c.min, c.max, plat::PM_REMOVE), c.found)
            << c.min << ".." << c.max;
        if (c.found) {
            EXPECT_EQ(msg.message, c.message);
        }
    }
    // Each of the three found cases removed one message, so all three are gone.
    EXPECT_TRUE(Drain().empty());
}

TEST_F(MessageQueueTest, NoRemoveLeavesTheMessage) {
    HWND a = NewWindow();
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER, 7, 8));
    // Peeking without removing returns the same message every time.
    for (int i = 0; i < 3; ++i) {
        MSG msg{};
        ASSERT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_NOREMOVE));
        EXPECT_EQ(msg.wParam, 7u);
    }
    EXPECT_EQ(Drain().size(), 1u);
    MSG msg{};
    EXPECT_FALSE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_NOREMOVE));
}

TEST_F(MessageQueueTest, QuitComesAfterOtherMessagesAndCanBePostedAgain) {
    HWND a = NewWindow();
    // The quit is posted first, yet it is returned only once no other message is left.
    plat::PostQuitMessage(7);
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER, 0, 0));
    MSG msg{};
    // A peek filtered to window a must not yield WM_QUIT while a's message is still queued.
    EXPECT_FALSE(plat::PeekMessageA(&msg, a, 0, 0, plat::PM_NOREMOVE) &&
                 msg.message == plat::WM_QUIT)
        << "a window filter does not take WM_QUIT";
    ASSERT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(msg.message, plat::WM_USER);
    // Once the user message is gone, a filtered peek finds nothing, because the quit is never
    // offered under a window filter.
    ASSERT_TRUE(plat::PeekMessageA(&msg, a, 0, 0, plat::PM_NOREMOVE) == false);
    ASSERT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_NOREMOVE));
    EXPECT_EQ(msg.message, plat::WM_QUIT);
    ASSERT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(msg.message, plat::WM_QUIT);
    // The exit code passed to PostQuitMessage comes back in wParam, with a null window.
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_FALSE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    // What the pump does when it meets WM_QUIT: put it back for the outer loop.
    plat::PostQuitMessage(static_cast<int>(msg.wParam));
    // GetMessage returns 0 for WM_QUIT, which ends a loop that runs while the result is above 0.
    EXPECT_EQ(plat::GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
}

TEST_F(MessageQueueTest, GetMessageReturnsOneForOrdinaryMessages) {
    HWND a = NewWindow();
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER, 3, 0));
    MSG msg{};
    EXPECT_EQ(plat::GetMessageA(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.wParam, 3u);
    HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7777));
    // A filter naming no window makes GetMessage return -1 at once instead of blocking.
    EXPECT_EQ(plat::GetMessageA(&msg, bogus, 0, 0), -1);
}

TEST_F(MessageQueueTest, DispatchSendAndTranslate) {
    HWND a = NewWindow();
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER + 1, 11, 12));
    MSG msg{};
    ASSERT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    EXPECT_FALSE(plat::TranslateMessage(&msg));
    // RecordingProc returns the message plus 1000, so dispatching WM_USER+1 yields WM_USER+1001.
    EXPECT_EQ(plat::DispatchMessageA(&msg), static_cast<LRESULT>(plat::WM_USER + 1000 + 1));
    // SendMessage calls the procedure directly and returns its result, without going through the
    // queue.
    EXPECT_EQ(plat::SendMessageA(a, plat::WM_USER + 2, 21, 22),
              static_cast<LRESULT>(plat::WM_USER + 1000 + 2));
    MSG threadMessage{nullptr, plat::WM_USER + 3, 0, 0, 0};
    // A thread message has no window procedure, so dispatching it returns 0 and records nothing.
    // t_seen therefore holds only the two calls above.
    EXPECT_EQ(plat::DispatchMessageA(&threadMessage), 0);
    ASSERT_EQ(t_seen.size(), 2u);
    EXPECT_EQ(t_seen[0].window, a);
    EXPECT_EQ(t_seen[0].wParam, 11u);
    EXPECT_EQ(t_seen[0].lParam, 12);
    EXPECT_EQ(t_seen[1].message, plat::WM_USER + 2);
}

TEST_F(MessageQueueTest, CloseThroughDefWindowProcDestroysTheWindow) {
    HWND a = NewWindow();
    HWND b = NewWindow();
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_CLOSE, 0, 0));
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER, 0, 0));
    ASSERT_TRUE(plat::PostMessageA(b, plat::WM_USER, 0, 0));
    MSG msg{};
    ASSERT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    ASSERT_EQ(msg.message, plat::WM_CLOSE);
    // RecordingProc passes WM_CLOSE on to DefWindowProcA, which destroys the window and returns 0.
    EXPECT_EQ(plat::DispatchMessageA(&msg), 0);
    EXPECT_FALSE(plat::IsWindow(a));
    EXPECT_TRUE(plat::IsWindow(b));
    const std::vector<MSG> rest = Drain();
    ASSERT_EQ(rest.size(), 1u) << "the closed window's message is dropped";
    EXPECT_EQ(rest[0].hwnd, b);
}

TEST_F(MessageQueueTest, PostQuotaRefusesARunawayQueue) {
    HWND a = NewWindow();
    int accepted = 0;
    // This posts 50 more messages than the queue accepts, so the posts beyond the limit fail.
    for (int i = 0; i < 10050; ++i)
        accepted += plat::PostMessageA(a, plat::WM_USER, 0, 0) ? 1 : 0;
    EXPECT_EQ(accepted, 10000);
    // The queue accepts at most 10000 messages, and a refused post leaves 1816 as the last error.
    EXPECT_EQ(plat::GetLastError(), 1816u);
    EXPECT_EQ(Drain().size(), 10000u);
}

// ---- threads -------------------------------------------------------------------------

TEST_F(MessageQueueTest, WindowsBelongToTheirThread) {
    std::atomic<HWND> remote{nullptr};
    std::atomic<bool> posted{false};
    std::vector<uint32_t> received;
    std::thread owner([&] {
        // The owner thread creates a window with no parent and then runs its own GetMessage loop.
        HWND w = plat::CreateWindowExA(0, className_.c_str(), "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr);
        remote = w;
        MSG msg{};
        // Bounded: two messages are posted, then the quit.
        for (int i = 0; i < 3 && plat::GetMessageA(&msg, nullptr, 0, 0) > 0; ++i) {
            received.push_back(msg.message);
        }
        // The owner stays alive until posting is done, because its window dies with the thread.
        // The DestroyWindow, post and Drain checks need that window to still exist.
        while (!posted)
            std::this_thread::sleep_for(1ms);
        // Its window stays alive until the thread ends.
    });
    const auto start = Clock::now();
    // Waits at most 5 s for the owner to publish its window.
    while (remote.load() == nullptr && MillisSince(start) < 5000)
        std::this_thread::sleep_for(1ms);
    HWND w = remote.load();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(plat::DestroyWindow(w)) << "only the owner thread destroys";
    // When another thread calls DestroyWindow, it fails and leaves 5 as the last error.
    EXPECT_EQ(plat::GetLastError(), 5u);
    EXPECT_TRUE(plat::PostMessageA(w, plat::WM_USER + 1, 0, 0));
    EXPECT_TRUE(plat::PostMessageA(w, plat::WM_USER + 2, 0, 0));
    // GetMessage returns 0 on this WM_QUIT, which ends the owner's loop after the two user
    // messages.
    EXPECT_TRUE(plat::PostMessageA(w, plat::WM_QUIT, 0, 0));
    EXPECT_TRUE(Drain().empty()) << "nothing arrives in this thread's queue";
    posted = true;
    owner.join();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], plat::WM_USER + 1);
    EXPECT_EQ(received[1], plat::WM_USER + 2);
    EXPECT_FALSE(plat::IsWindow(w)) << "destroyed at its thread's exit";
    // Posting to a destroyed window fails.
    EXPECT_FALSE(plat::PostMessageA(w, plat::WM_USER, 0, 0));
}

TEST_F(MessageQueueTest, PostsFromManyThreadsKeepEachThreadsOrder) {
    HWND a = NewWindow();
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // Thread t posts message WM_USER + t with wParam running from 0 to 499 in order.
        posters.emplace_back([a, t] {
            for (int i = 0; i < kEach; ++i) {
                plat::PostMessageA(a, plat::WM_USER + static_cast<uint32_t>(t),
                                   static_cast<WPARAM>(i), 0);
            }
        });
    }
    for (auto& p : posters)
        p.join();
    // next[t] is the wParam expected next from thread t. Threads may interleave, but each thread's
    // own messages must arrive consecutively.
    std::vector<int> next(kThreads, 0);
    const std::vector<MSG> taken = Drain();
    ASSERT_EQ(taken.size(), static_cast<size_t>(kThreads * kEach));
    for (const MSG& m : taken) {
        const int t = static_cast<int>(m.message - plat::WM_USER);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(m.wParam, static_cast<WPARAM>(next[t]++));
    }
}

// ---- the wait ------------------------------------------------------------------------

TEST_F(MessageQueueTest, PostFromAnotherThreadWakesTheWaitEarly) {
    HWND a = NewWindow();
    std::atomic<int64_t> postedAt{0};
    // The poster sleeps 100 ms so that the wait is already blocking when the post arrives.
    std::thread poster([&] {
        std::this_thread::sleep_for(100ms);
        // The time is stored before the post, so a wait that returns while postedAt is still 0
        // woke before any post.
        postedAt = Clock::now().time_since_epoch().count();
        plat::PostMessageA(a, plat::WM_USER, 0, 0);
    });
    const auto start = Clock::now();
    const uint32_t result =
        plat::MsgWaitForMultipleObjects(0, nullptr, false, 2000, plat::QS_ALLINPUT);
    const auto woke = Clock::now();
    poster.join();
    EXPECT_EQ(result, plat::WAIT_OBJECT_0);
    ASSERT_NE(postedAt.load(), 0) << "woke before the post, after " << MillisSince(start) << " ms";
    // Converts the stored tick count back into a time point and measures the delay from post to
    // wake.
    const auto afterPost = woke - Clock::time_point(Clock::duration(postedAt.load()));
    EXPECT_LT(afterPost, 200ms);
    EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(MessageQueueTest, ThreadMessageFromItselfMakesTheWaitReturnAtOnce) {
    // A thread message posted before the wait counts as queued input.
    ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER, 0, 0));
    const auto start = Clock::now();
    EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, 2000, plat::QS_ALLINPUT),
              plat::WAIT_OBJECT_0);
    EXPECT_LT(MillisSince(start), 1000);
    EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(MessageQueueTest, WaitTimesOutAfterRoughlyTheTime) {
    struct Case {
        uint32_t millis;
        long long atLeast;
    };
    // Each lower bound allows 1 ms of rounding, and a wait of 0 must return immediately.
    const Case cases[] = {{0, 0}, {30, 29}, {120, 119}};
    for (const Case& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, c.millis, plat::QS_ALLINPUT),
                  plat::WAIT_TIMEOUT)
            << c.millis;
        const long long took = MillisSince(start);
        EXPECT_GE(took, c.atLeast) << c.millis;
        if (c.millis == 0) {
            EXPECT_LT(took, 1000) << "millis 0 only checks";
        }
    }
}

TEST_F(MessageQueueTest, ZeroMillisReportsAQueuedMessage) {
    HWND a = NewWindow();
    // With millis 0 the wait only reports whether input is already queued.
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER, 0, 0));
    EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, 0, plat::QS_ALLINPUT),
              plat::WAIT_OBJECT_0);
    EXPECT_EQ(Drain().size(), 1u);
    EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, 0, plat::QS_ALLINPUT),
              plat::WAIT_TIMEOUT);
}

TEST_F(MessageQueueTest, MessagesAFilteredPeekLeftDoNotKeepTheWaitAwake) {
    HWND mine = NewWindow();
    HWND other = NewWindow();
    ASSERT_TRUE(plat::PostMessageA(other, plat::WM_USER, 0, 0));
    MSG msg{};
    EXPECT_FALSE(plat::PeekMessageA(&msg, mine, 0, 0, plat::PM_REMOVE));
    // Like Windows: the wait sleeps until something new arrives, so a pump that ignores
    // other windows does not spin on their messages.
    EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, 30, plat::QS_ALLINPUT),
              plat::WAIT_TIMEOUT);
    ASSERT_TRUE(plat::PostMessageA(mine, plat::WM_USER, 0, 0));
    EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, 2000, plat::QS_ALLINPUT),
              plat::WAIT_OBJECT_0);
    // The wait did not remove anything, so other's and mine's messages are both still queued.
    EXPECT_EQ(Drain().size(), 2u);
}

TEST_F(MessageQueueTest, CountOtherThanZeroIsRefused) {
    const void* handle = nullptr;
    // A handle count of 1 is refused with WAIT_FAILED.
    EXPECT_EQ(plat::MsgWaitForMultipleObjects(1, &handle, false, 0, plat::QS_ALLINPUT),
              plat::WAIT_FAILED);
}

TEST_F(MessageQueueTest, WaitingDoesNotSpin) {
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = Clock::now();
    int rounds = 0;
    // Runs for 400 ms. The cap of 1000 rounds keeps a wait that returns early from looping without
    // end.
    while (MillisSince(start) < 400 && rounds < 1000) {
        plat::MsgWaitForMultipleObjects(0, nullptr, false, 20, plat::QS_ALLINPUT);
        ++rounds;
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    auto micros = [](const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; };
    const long long cpu = micros(after.ru_utime) - micros(before.ru_utime) +
                          micros(after.ru_stime) - micros(before.ru_stime);
    // 400 ms of 20 ms waits is about 20 rounds, and 25 leaves some slack.
    EXPECT_LE(rounds, 25) << "each round sleeps its 20 ms";
    // This allows less than 100 ms of CPU time over 400 ms of waiting.
    EXPECT_LT(cpu, 100000) << "CPU microseconds in 400 ms of waiting";
}

// ---- the wake-up descriptor ----------------------------------------------------------

TEST_F(MessageQueueTest, WakeDescriptorFollowsTheQueue) {
    HWND a = NewWindow();
    const int wake = plat::QueueWakeDescriptor();
    ASSERT_GE(wake, 0);
    // Repeated calls on one thread return the same descriptor, while the thread below gets a
    // different one.
    EXPECT_EQ(plat::QueueWakeDescriptor(), wake) << "one per thread";
    EXPECT_FALSE(Readable(wake));
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER, 0, 0));
    ASSERT_TRUE(plat::PostMessageA(a, plat::WM_USER, 0, 0));
    EXPECT_TRUE(Readable(wake));
    MSG msg{};
    ASSERT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    // The descriptor stays readable while any message is queued, not once per post.
    EXPECT_TRUE(Readable(wake)) << "one message is left";
    ASSERT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    EXPECT_FALSE(Readable(wake)) << "drained";
    plat::PostQuitMessage(0);
    // A pending quit also makes the descriptor readable.
    EXPECT_TRUE(Readable(wake));
    EXPECT_EQ(Drain().size(), 1u);
    EXPECT_FALSE(Readable(wake));

    int otherThreads = -1;
    std::thread([&] { otherThreads = plat::QueueWakeDescriptor(); }).join();
    EXPECT_GE(otherThreads, 0);
    EXPECT_NE(otherThreads, wake);
}

// ---- a GUI toolkit joined to the queue ------------------------------------------------

struct FakeGui {
    // fd is the eventfd that the fake toolkit reads. calls and nestedPeeks count process calls and
    // the peeks made from inside them.
    int fd = -1;
    int calls = 0;
    int nestedPeeks = 0;
    bool peekInside = false;
};

// The queue calls this to process the GUI source. Each call reads the eventfd.
void FakeGuiProcess(void* context) {
    auto* gui = static_cast<FakeGui*>(context);
    ++gui->calls;
    uint64_t value = 0;
    // Reading an eventfd returns its counter and resets it to zero. With nothing written, the
    // nonblocking read simply fails.
    ssize_t got = read(gui->fd, &value, sizeof value);
    (void)got;
    if (gui->peekInside) {
        // A GUI handler that peeks on every call, as a run started inside a run does in
        // its waits: the GUI nests, to a bound.
        MSG msg{};
        // This peek runs inside the queue's own processing, so it enters FakeGuiProcess again
        // until the nesting bound stops it.
        plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_NOREMOVE);
        ++gui->nestedPeeks;
    }
}

TEST_F(MessageQueueTest, GuiInputWakesTheWaitAndIsProcessedByPeek) {
    FakeGui gui;
    // Nonblocking, so a read with no pending input returns at once.
    gui.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(gui.fd, 0);
    const plat::GuiSource source{gui.fd, FakeGuiProcess, &gui};
    // Attaches the source to this thread's queue. JoinGuiSource(nullptr) at the end detaches it
    // again.
    plat::JoinGuiSource(&source);

    std::atomic<int64_t> inputAt{0};
    std::thread input([&] {
        std::this_thread::sleep_for(100ms);
        inputAt = Clock::now().time_since_epoch().count();
        const uint64_t one = 1;
        ssize_t put = write(gui.fd, &one, sizeof one);
        (void)put;
    });
    const uint32_t result =
        plat::MsgWaitForMultipleObjects(0, nullptr, false, 2000, plat::QS_ALLINPUT);
    const auto woke = Clock::now();
    input.join();
    EXPECT_EQ(result, plat::WAIT_OBJECT_0);
    ASSERT_NE(inputAt.load(), 0);
    // The eventfd write must wake the wait within 200 ms.
    EXPECT_LT(woke - Clock::time_point(Clock::duration(inputAt.load())), 200ms);

    // A peek filtered to one window leaves the GUI's input (other windows' input) alone,
    // and the waits then do not wake for it again.
    MSG msg{};
    EXPECT_FALSE(plat::PeekMessageA(&msg, NewWindow(), 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(gui.calls, 0);
    EXPECT_TRUE(Readable(gui.fd)) << "the input waits for an unfiltered peek";
    EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, 0, plat::QS_ALLINPUT),
              plat::WAIT_TIMEOUT);

    gui.peekInside = true;
    EXPECT_FALSE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    // Each nesting level calls FakeGuiProcess once, up to kMaxGuiNesting. The outer peek then
    // returns false because no message was posted.
    EXPECT_EQ(gui.calls, plat::kMaxGuiNesting);
    EXPECT_EQ(gui.nestedPeeks, plat::kMaxGuiNesting);
    EXPECT_FALSE(Readable(gui.fd)) << "the GUI read its input";
    EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, 0, plat::QS_ALLINPUT),
              plat::WAIT_TIMEOUT);

    // Messages queued: the GUI is not asked.
    gui.peekInside = false;
    gui.calls = 0;
    // With a message queued, the peek takes that message without calling the GUI source.
    ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER, 0, 0));
    EXPECT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(gui.calls, 0);

    plat::JoinGuiSource(nullptr);
    EXPECT_FALSE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(gui.calls, 0) << "left";
    // The descriptor is closed only after the source has been detached.
    close(gui.fd);
}

TEST_F(MessageQueueTest, GuiProcessingMayPostMessagesThatPeekThenTakes) {
    struct Poster {
        static void Process(void*) { plat::PostMessageA(nullptr, plat::WM_USER + 9, 0, 0); }
    };
    // Descriptor -1 gives the source nothing to wait on, yet an unfiltered peek on an empty queue
    // still calls Process. That call posts the message the peek then returns.
    const plat::GuiSource source{-1, Poster::Process, nullptr};
    plat::JoinGuiSource(&source);
    MSG msg{};
    EXPECT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE));
    EXPECT_EQ(msg.message, plat::WM_USER + 9);
    plat::JoinGuiSource(nullptr);
    // Empties the queue before TearDown.
    Drain();
}

}  // namespace
