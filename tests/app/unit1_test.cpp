// The window logic with a substitute view and a scripted engine behind the real component.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/define/define.h"
#include "app/unit1/count_field.h"
#include "app/unit1/unit1.h"
#include "component/crvping/entry_points.h"

namespace {

using app::TfrmMain;

// Stands in for the window. It keeps what the form sets, and log records enables, clears, input
// steps and pauses in order, so a test can check their sequence. onPendingInput lets a test act
// from inside a run, as a user would between pings.
class FakeView : public app::MainView {
  public:
    std::u16string host;
    int32_t count = 10;
    bool pingEnabled = true;
    std::vector<std::u16string> lines;
    std::vector<std::u16string> log;  // what happened, in order
    std::function<void()> onPendingInput;

    std::u16string HostText() override { return host; }
    void SetHostText(const std::u16string& text) override { host = text; }
    int32_t Count() override { return count; }
    void SetPingEnabled(bool enabled) override {
        pingEnabled = enabled;
        log.push_back(enabled ? u"enable" : u"disable");
    }
    void AppendLine(const std::u16string& line) override { lines.push_back(line); }
    void ClearOutput() override {
        lines.clear();
        log.push_back(u"clear");
    }
    void ProcessPendingInput() override {
        log.push_back(u"input");
        if (onPendingInput) onPendingInput();
    }
    // Only logged: no time passes, so a run here takes no real time.
    void Pause(int milliseconds) override { log.push_back(u"pause " + Number(milliseconds)); }

    // Widens the characters of std::to_string one at a time, which works since it yields only
    // ASCII digits and '-'.
    static std::u16string Number(int value) {
        const std::string s = std::to_string(value);
        return std::u16string(s.begin(), s.end());
    }
};

// The scripted engine: each PingHost is answered by the script of the test.
struct Engine {
    // The entry points below ignore the handle they are given and all use the one global g, so it
    // must be reset before a form is built. callback and context are stored by Create, and Reply
    // and ErrorEvent use them to raise events into the component.
    CorvaneEventCallback callback = nullptr;
    void* context = nullptr;
    std::vector<std::u16string> pinged;
    std::function<int32_t(const std::u16string&)> onPing;
    const char* lastError = "";
    // Set stores the timeout and Get returns it, so the component reads back what it set.
    int32_t timeout = 0;
} g;

// Stores the callback and context and hands out &g as the handle; the remaining arguments are
// ignored.
void* Create(CorvaneEventCallback callback, void* context, const char*, int32_t) {
    g.callback = callback;
    g.context = context;
    return &g;
}
int32_t Destroy(void*) {
    return 0;
}
// Only the timeout property is kept; every other Set is accepted and dropped.
int32_t Set(void*, int32_t property, int32_t, intptr_t value, int32_t) {
    if (property == CORVANE_PING_TIMEOUT) g.timeout = static_cast<int32_t>(value);
    return 0;
}
intptr_t Get(void*, int32_t property, int32_t, int32_t*, int64_t) {
    return property == CORVANE_PING_TIMEOUT ? g.timeout : 0;
}
// Counts only the wide-character PingHost, whose first parameter is read as a zero-terminated
// UTF-16 host. It returns what onPing returns, or 0 without a script; a nonzero value ends the
// run, as ExceptionEndsTheRun shows.
int32_t Do(void*, int32_t method, int32_t, intptr_t* params, int32_t*, int64_t) {
    if (method != CORVANE_PING_PING_HOST + CORVANE_WIDE_ID_OFFSET) return 0;
    const std::u16string host = reinterpret_cast<const char16_t*>(params[0]);
    g.pinged.push_back(host);
    return g.onPing ? g.onPing(host) : 0;
}
const char* LastError(void*) {
    return g.lastError;
}

// Raises a response event at once through the stored callback, with four parameters and zero
// lengths; the array holds a fifth entry, 0. Tests call it from onPing, so the line lands during
// PingHost.
void Reply(const char16_t* source, const char16_t* status, int32_t time) {
    intptr_t params[] = {1, reinterpret_cast<intptr_t>(source), reinterpret_cast<intptr_t>(status),
                         time, 0};
    int32_t lengths[5] = {};
    g.callback(g.context, CORVANE_PING_EVENT_RESPONSE, 4, params, lengths);
}

// Raises an error event carrying a code and a text, in the same way as Reply.
void ErrorEvent(int32_t code, const char16_t* text) {
    intptr_t params[] = {code, reinterpret_cast<intptr_t>(text), 0};
    int32_t lengths[3] = {};
    g.callback(g.context, CORVANE_PING_EVENT_ERROR, 2, params, lengths);
}

class MainWindowLogic : public ::testing::Test {
  protected:
    // g is reset, the table is cleared and refilled, and StartHost is emptied before each test,
    // since all three are globals a previous test may have changed.
    void SetUp() override {
        g = Engine{};
        crv::ClearEntryPoints();
        crv::EntryPointTable& e = crv::EntryPoints();
        e.Create = Create;
        e.Destroy = Destroy;
        e.Set = Set;
        e.Get = Get;
        e.Do = Do;
        e.GetLastError = LastError;
        app::StartHost.clear();
    }
    // Clearing the table again keeps later tests from calling into these fakes.
    void TearDown() override { crv::ClearEntryPoints(); }

    FakeView view;
};

// The fake Get returns what Set stored, so a timeout of 3 means the form set it while being built.
// FormShow copies StartHost into the field only when it is not empty.
TEST_F(MainWindowLogic, FormSettingsAndFormShow) {
    TfrmMain form(view);
    EXPECT_EQ(form.crvPing1.Timeout(), 3);
    form.FormShow();
    EXPECT_EQ(view.host, u"");  // no argument, nothing set
    app::StartHost = u"10.1.2.3";
    form.FormShow();
    EXPECT_EQ(view.host, u"10.1.2.3");
    EXPECT_TRUE(g.pinged.empty());  // showing does not ping
}

TEST_F(MainWindowLogic, CountPlusOneIterationsWithPauseAndInput) {
    struct Row {
        int32_t count;
        size_t pings;
    };
    // A count of 10, 1000 or 0 gives count + 1 pings, and -1 gives none. Disable comes first and
    // enable last even when nothing is pinged; when there is a ping, the log right after disable
    // shows a 100 ms pause and then an input step.
    for (const Row row : {Row{10, 11}, Row{1000, 1001}, Row{0, 1}, Row{-1, 0}}) {
        // g is reset before the form is built, so Create stores this form's callback.
        g = Engine{};
        TfrmMain form(view);
        // Cleared after construction, so only the click's entries are checked.
        view.log.clear();
        view.host = u"127.0.0.1";
        view.count = row.count;
        form.btnPingClick();
        EXPECT_EQ(g.pinged.size(), row.pings) << row.count;
        ASSERT_GE(view.log.size(), 2u);
        EXPECT_EQ(view.log.front(), u"disable");
        EXPECT_EQ(view.log.back(), u"enable");
        if (row.pings > 0) {
            EXPECT_EQ(view.log[1], u"pause 100");
            EXPECT_EQ(view.log[2], u"input");
        }
    }
}

// A refused host leaves no log entry, whether it is empty, a name, starts with 0 or has three
// pieces. So it is checked before the button is disabled.
TEST_F(MainWindowLogic, RefusedHostsChangeNothing) {
    TfrmMain form(view);
    for (const char16_t* host : {u"", u"localhost", u"0.1.2.3", u"1.2.3"}) {
        view.host = host;
        view.log.clear();
        form.btnPingClick();
        EXPECT_TRUE(view.log.empty());
        EXPECT_TRUE(view.lines.empty());
    }
    EXPECT_TRUE(g.pinged.empty());
}

TEST_F(MainWindowLogic, LineFormats) {
    TfrmMain form(view);
    view.host = u"10.0.0.1";
    view.count = 0;
    g.onPing = [](const std::u16string&) {
        Reply(u"10.0.0.1", u"OK", 0);
        ErrorEvent(119, u"Message too short.");
        ErrorEvent(-1, u"x");
        Reply(u"10.0.0.1", u"Host unreachable.", 2147483647);
        return 0;
    };
    form.btnPingClick();
    const std::vector<std::u16string> expected = {
        u"10.0.0.1 : OK \uFF0Ctime=0ms",
        u"119:Message too short.",
        u"-1:x",
        u"10.0.0.1 : Host unreachable. \uFF0Ctime=2147483647ms",
    };
    EXPECT_EQ(view.lines, expected);
}

// An exception of PingHost in iteration k ends the run there, silently.
TEST_F(MainWindowLogic, ExceptionEndsTheRun) {
    TfrmMain form(view);
    view.host = u"10.0.0.1";
    g.lastError = "Timeout.";
    // pinged already holds the host when onPing runs, so the third call returns 301. The run stops
    // after three pings with no line and the button enabled again, and the code is joined with the
    // engine's last error text as "301: Timeout.".
    g.onPing = [](const std::u16string&) { return g.pinged.size() == 3 ? 301 : 0; };
    form.btnPingClick();
    EXPECT_EQ(g.pinged.size(), 3u);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_TRUE(view.pingEnabled);
    EXPECT_EQ(form.LastRunError(), u"301: Timeout.");
}

// The host is read again in every iteration, untested; the count once per run.
TEST_F(MainWindowLogic, EditingDuringARun) {
    // A count of 3 gives four pings. A change made at an input step shows in the next ping, so the
    // bad and the empty host are both pinged, while the count of 1000 set during the run adds no
    // pings.
    TfrmMain form(view);
    view.host = u"10.0.0.1";
    view.count = 3;
    int inputs = 0;
    view.onPendingInput = [&] {
        ++inputs;
        if (inputs == 1) view.host = u"not an address";
        if (inputs == 2) view.host = u"";
        view.count = 1000;
    };
    form.btnPingClick();
    const std::vector<std::u16string> expected = {u"10.0.0.1", u"not an address", u"", u""};
    EXPECT_EQ(g.pinged, expected);
}

// Enter during a run starts a second run inside the first; it re-enables the button, and
// the outer run goes on with it enabled.
TEST_F(MainWindowLogic, NestedRunByEnter) {
    TfrmMain form(view);
    view.host = u"10.0.0.1";
    view.count = 1;
    bool pressed = false;
    // pressed keeps the inner run's own input steps from starting yet another run. That inner run,
    // with count 1, pings twice and enables the button while the outer run still goes on.
    view.onPendingInput = [&] {
        if (pressed) return;
        pressed = true;
        EXPECT_FALSE(view.pingEnabled);
        form.edtIpKeyUp(app::kEnterKey);  // the click action, although the button is off
        EXPECT_TRUE(view.pingEnabled);
    };
    form.btnPingClick();
    EXPECT_EQ(g.pinged.size(), 4u);  // 2 outer + 2 inner
    EXPECT_TRUE(view.pingEnabled);
    form.edtIpKeyUp(65);  // other keys do nothing
    EXPECT_EQ(g.pinged.size(), 4u);
}

TEST_F(MainWindowLogic, ClearDuringARun) {
    TfrmMain form(view);
    view.host = u"10.0.0.1";
    view.count = 1;
    g.onPing = [](const std::u16string&) {
        Reply(u"10.0.0.1", u"OK", 1);
        return 0;
    };
    // pinged.size() is 1 at the input step before the second ping, so the clear removes the first
    // reply and only the second remains.
    view.onPendingInput = [&] {
        if (g.pinged.size() == 1) form.btnClearClick();
    };
    form.btnPingClick();
    ASSERT_EQ(view.lines.size(), 1u);  // the second reply, after the clear
}

// Closing the window ends a run at its next step.
TEST_F(MainWindowLogic, CloseEndsTheRun) {
    TfrmMain form(view);
    view.host = u"10.0.0.1";
    // The count stays 10, yet the run stops at the input step after the second ping, and no third
    // ping is sent.
    view.onPendingInput = [&] {
        if (g.pinged.size() == 2) form.Close();
    };
    form.btnPingClick();
    EXPECT_EQ(g.pinged.size(), 2u);
    EXPECT_TRUE(form.Closing());
}

// The count field's text as both windows read it: the integer, or the minimum.
TEST(CountField, TextRules) {
    // A sign and leading spaces are taken. An empty text, a trailing space, letters, a decimal
    // point or a value beyond int32 such as 99999999999 give 10. Values outside 10..1000, such as
    // 9, -5 and 1001, are kept as they are.
    struct Row {
        const char16_t* text;
        int32_t count;
    };
    const Row rows[] = {
        {u"10", 10},          {u"11", 11},  {u"1000", 1000},
        {u"1001", 1001},      {u"9", 9},    {u"-5", -5},
        {u"+20", 20},         {u"", 10},    {u"  12", 12},
        {u"12 ", 10},         {u"abc", 10}, {u"12x", 10},
        {u"99999999999", 10}, {u"15.", 10},
    };
    for (const Row& row : rows)
        EXPECT_EQ(app::CountFieldValue(row.text), row.count);
}

}  // namespace
