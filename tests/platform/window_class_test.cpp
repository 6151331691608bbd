// Window classes, message-only windows, their extra bytes and their handles after
// destruction, against the behaviour of the Windows calls of the same names.
#include "tests/platform/message_queue_fixture.h"

namespace {

using namespace mqtest;

// ---- classes -------------------------------------------------------------------------

TEST_F(MessageQueueTest, ClassNamesAreUniqueWithoutCase) {
    // The second name swaps the first 14 characters of className_ for an upper-case prefix, so it
    // matches the fixture's class only when compared without case. The suffixed name is a new
    // class.
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {className_, false},
        {"MQ_TEST_CLASS_" + className_.substr(14), false},
        {className_ + "_other", true},
    };
    for (const Case& c : cases) {
        plat::WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = c.name.c_str();
        wc.hInstance = &instance_;
        plat::SetLastError(0);
        const uint16_t atom = plat::RegisterClassA(&wc);
        EXPECT_EQ(atom != 0, c.accepted) << c.name;
        if (c.accepted) {
            // Atoms of registered names are at or above 0xC000.
            EXPECT_GE(atom, 0xC000);
            EXPECT_TRUE(plat::UnregisterClassA(c.name.c_str(), &instance_));
        } else {
            // 1410 is the last-error number expected when a name is already taken.
            EXPECT_EQ(plat::GetLastError(), 1410u) << c.name;
        }
    }
}

// While a window of the class lives, unregistering fails with 1412. After the window is gone it
// succeeds once, and a repeat fails with 1411 because the class no longer exists.
TEST_F(MessageQueueTest, UnregisterFailsWhileWindowsOfTheClassLive) {
    HWND w = NewWindow();
    plat::SetLastError(0);
    EXPECT_FALSE(plat::UnregisterClassA(className_.c_str(), &instance_));
    EXPECT_EQ(plat::GetLastError(), 1412u);
    EXPECT_TRUE(plat::DestroyWindow(w));
    EXPECT_TRUE(plat::UnregisterClassA(className_.c_str(), &instance_));
    EXPECT_FALSE(plat::UnregisterClassA(className_.c_str(), &instance_));
    EXPECT_EQ(plat::GetLastError(), 1411u);
    // Registered again for TearDown.
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.cbWndExtra = 12;
    wc.hInstance = &instance_;
    wc.lpszClassName = className_.c_str();
    EXPECT_NE(plat::RegisterClassA(&wc), 0);
}

// A missing name, a null class and a negative extra size are each refused with atom 0.
TEST_F(MessageQueueTest, RegistrationRejectsBadArguments) {
    plat::WNDCLASSA noName{};
    noName.lpfnWndProc = RecordingProc;
    EXPECT_EQ(plat::RegisterClassA(&noName), 0);
    EXPECT_EQ(plat::RegisterClassA(nullptr), 0);
    plat::WNDCLASSA negative{};
    negative.lpfnWndProc = RecordingProc;
    negative.cbWndExtra = -1;
    negative.lpszClassName = "mq_negative_extra";
    EXPECT_EQ(plat::RegisterClassA(&negative), 0);
    EXPECT_FALSE(plat::UnregisterClassA("mq_never_registered", nullptr));
    // Classes are found by name and instance. The fixture registered under &instance_, so the null
    // instance finds nothing.
    EXPECT_FALSE(plat::UnregisterClassA(className_.c_str(), nullptr)) << "other instance";
}

TEST_F(MessageQueueTest, CreateNeedsAKnownClassAndAValidParent) {
    plat::SetLastError(0);
    EXPECT_EQ(plat::CreateWindowExA(0, "mq_no_such_class", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                    nullptr, nullptr),
              nullptr);
    // 1407 is the number expected for an unknown class name.
    EXPECT_EQ(plat::GetLastError(), 1407u);
    const std::string upper = "MQ_TEST_CLASS_" + className_.substr(14);
    HWND w = plat::CreateWindowExA(0, upper.c_str(), "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                   nullptr);
    EXPECT_NE(w, nullptr) << "class names ignore case";
    windows_.push_back(w);
    // 0x7777 is no window, so creating a window under it fails.
    HWND bogusParent = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7777));
    EXPECT_EQ(plat::CreateWindowExA(0, className_.c_str(), "", 0, 0, 0, 0, 0, bogusParent, nullptr,
                                    nullptr, nullptr),
              nullptr);
    // The message-only parent is accepted as a parent but is not itself a window, and null is
    // never a window.
    EXPECT_FALSE(plat::IsWindow(plat::MessageOnlyParent()));
    EXPECT_FALSE(plat::IsWindow(nullptr));
}

// ---- extra bytes ---------------------------------------------------------------------

TEST_F(MessageQueueTest, ExtraBytesBounds) {
    struct Case {
        int extraBytes;
        int offset;
        bool fits;
    };
    // A slot is eight bytes, so an offset fits only when it is not negative and offset plus 8 is
    // at most extraBytes. With 12 bytes, offset 4 fits (4+8=12), but 5 and 8 do not.
    const Case cases[] = {
        {12, 0, true},   {12, 4, true},   {12, 5, false}, {12, 8, false},
        {12, -1, false}, {12, -4, false}, {8, 0, true},   {8, 1, false},
        {0, 0, false},   {16, 8, true},   {16, 9, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own class, because the extra size is fixed at registration.
        const std::string name = className_ + "_extra_" + std::to_string(index++);
        plat::WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.cbWndExtra = c.extraBytes;
        wc.lpszClassName = name.c_str();
        ASSERT_NE(plat::RegisterClassA(&wc), 0);
        HWND w = plat::CreateWindowExA(0, name.c_str(), "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        const intptr_t value = static_cast<intptr_t>(0x1122334455667788);
        plat::SetLastError(0);
        EXPECT_EQ(plat::GetWindowLongPtrA(w, c.offset), 0) << "zeroed at creation";
        // Setting returns the previous value, 0, whether or not the offset fits. Only the
        // read-back and the last error tell the two cases apart.
        EXPECT_EQ(plat::SetWindowLongPtrA(w, c.offset, value), 0);
        EXPECT_EQ(plat::GetWindowLongPtrA(w, c.offset), c.fits ? value : 0)
            << c.extraBytes << " bytes, offset " << c.offset;
        if (c.fits) {
            EXPECT_EQ(plat::SetWindowLongPtrA(w, c.offset, 5), value) << "returns the previous";
            EXPECT_EQ(plat::GetLastError(), 0u);
        } else {
            // The out-of-range offset leaves 1413 as the last error.
            EXPECT_EQ(plat::GetLastError(), 1413u);
        }
        EXPECT_TRUE(plat::DestroyWindow(w));
        // The null instance matches this class, which was registered without an hInstance.
        EXPECT_TRUE(plat::UnregisterClassA(name.c_str(), nullptr));
    }
}

// ---- handles after destruction -------------------------------------------------------

TEST_F(MessageQueueTest, DestroyedHandlesAreDeadAndNeverReusedSoon) {
    HWND first = NewWindow();
    ASSERT_TRUE(plat::SetWindowLongPtrA(first, 0, 42) == 0);
    // A message queued before destruction must disappear along with the window.
    ASSERT_TRUE(plat::PostMessageA(first, plat::WM_USER, 1, 2));
    ASSERT_TRUE(plat::DestroyWindow(first));
    EXPECT_FALSE(plat::IsWindow(first));
    EXPECT_FALSE(plat::DestroyWindow(first));
    // 1400 is the number expected for a handle that is no longer a window.
    EXPECT_EQ(plat::GetLastError(), 1400u);
    EXPECT_EQ(plat::GetWindowLongPtrA(first, 0), 0);
    EXPECT_EQ(plat::SetWindowLongPtrA(first, 0, 1), 0);
    EXPECT_FALSE(plat::PostMessageA(first, plat::WM_USER, 0, 0));
    EXPECT_EQ(plat::SendMessageA(first, plat::WM_USER, 0, 0), 0);
    // A hand-built message aimed at the dead handle. Dispatching it returns 0 and must not run
    // RecordingProc, which would have recorded into t_seen.
    MSG stale{first, plat::WM_USER, 0, 0, 0};
    EXPECT_EQ(plat::DispatchMessageA(&stale), 0);
    EXPECT_TRUE(t_seen.empty()) << "no procedure runs for a dead window";
    EXPECT_TRUE(Drain().empty()) << "its queued message went with it";

    std::vector<HWND> seen{first};
    // In 500 create-and-destroy cycles, each new handle is compared with every earlier one, first
    // included, so any reuse within that span fails the test.
    for (int i = 0; i < 500; ++i) {
        HWND w = plat::CreateWindowExA(0, className_.c_str(), "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        for (HWND old : seen)
            ASSERT_NE(w, old);
        seen.push_back(w);
        ASSERT_TRUE(plat::DestroyWindow(w));
    }
    for (HWND old : seen)
        EXPECT_FALSE(plat::IsWindow(old));
}

}  // namespace
