// The ping component against a scripted entry-point table, for what the real engine does
// not produce on demand: missing slots, a refused creation, scripted results and events.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/crvping/crvping.h"
#include "component/crvping/entry_points.h"

namespace {

using crv::EcrvPing;
using crv::EntryPoints;
using crv::TcrvPing;

// What the scripted engine saw and what it answers.
struct Script {
    // Any non-null handle makes creation succeed; CreationRefused sets it to null to make Create
    // refuse.
    void* handle = reinterpret_cast<void*>(0x1000);
    // Create stores the callback and context here so that Fire can deliver events the way the
    // engine would, with the context the component registered.
    CorvaneEventCallback callback = nullptr;
    void* context = nullptr;
    // Starts at -1 so a test can tell whether Create ran and which options it passed.
    int32_t options = -1;
    // Each setting string passed to the wide config method, in call order.
    std::vector<std::u16string> configs;
    // The property id of every Set, in call order; values are not recorded.
    std::vector<int32_t> sets;
    // Returned by every Set; any nonzero value is a failure the component may raise or skip.
    int32_t setResult = 0;
    // Returned by every Do, including the config call the constructor makes.
    int32_t doResult = 0;
    const char* lastError = "";
    // Written back as the config method's answer; null tests an engine that answers with no
    // string.
    const char16_t* configAnswer = u"";
    // Counts Destroy calls, so tests can check that a component gives its handle back exactly
    // once.
    int destroyed = 0;
    // The last code and text the component reported through SetEventErrorAndCode.
    int32_t eventErrorCode = 0;
    std::string eventErrorText;
    // Runs on every Set and Do until it is cleared; tests that need it once clear it from inside.
    std::function<void()> duringCall;  // what the engine does inside a Set or a method
} g;

// The third argument is ignored; a null g.handle is returned as is, which is how a refused
// creation is scripted.
void* FakeCreate(CorvaneEventCallback callback, void* context, const char*, int32_t options) {
    g.callback = callback;
    g.context = context;
    g.options = options;
    return g.handle;
}
// The comma operator counts the call and then returns 0.
int32_t FakeDestroy(void*) {
    return ++g.destroyed, 0;
}
// The property is recorded before duringCall runs, so a re-entrant event happens in the middle of
// the Set.
int32_t FakeSet(void*, int32_t property, int32_t, intptr_t, int32_t) {
    g.sets.push_back(property);
    if (g.duringCall) g.duringCall();
    return g.setResult;
}
// Every read yields 0, so properties of the component read as zero, false or empty here.
intptr_t FakeGet(void*, int32_t, int32_t, int32_t*, int64_t) {
    return 0;
}
// Only the wide config method reads params[0] as a UTF-16 setting and writes the answer pointer
// into params[1]; any other method only runs duringCall and returns doResult.
int32_t FakeDo(void*, int32_t method, int32_t, intptr_t* params, int32_t*, int64_t) {
    if (method == CORVANE_PING_CONFIG + CORVANE_WIDE_ID_OFFSET) {
        g.configs.emplace_back(reinterpret_cast<const char16_t*>(params[0]));
        params[1] = reinterpret_cast<intptr_t>(g.configAnswer);
    }
    if (g.duringCall) g.duringCall();
    return g.doResult;
}
const char* FakeLastError(void*) {
    return g.lastError;
}
// A null text is stored as empty, and the code is returned so that the callback can pass it on as
// its result.
int32_t FakeSetEventError(void*, int32_t code, const char* text) {
    g.eventErrorCode = code;
    g.eventErrorText = text != nullptr ? text : "";
    return code;
}

class ComponentWithFakeEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // g is shared by every test, so it is reset to its defaults first.
        g = Script{};
        // The table is cleared and then seven slots are filled; every other slot stays as the
        // clear left it.
        crv::ClearEntryPoints();
        crv::EntryPointTable& e = EntryPoints();
        e.Create = FakeCreate;
        e.Destroy = FakeDestroy;
        e.Set = FakeSet;
        e.Get = FakeGet;
        e.Do = FakeDo;
        e.GetLastError = FakeLastError;
        e.SetEventErrorAndCode = FakeSetEventError;
    }
    // Clearing the table again keeps the fake functions out of any later test.
    void TearDown() override { crv::ClearEntryPoints(); }

    // Delivers an event as the engine would, through the callback it was given.
    static int32_t Fire(int32_t event, std::vector<intptr_t> params) {
        // Every string length is given as 0, and the count passed is one less than the number of
        // values: FireResponse passes five values and a count of 4.
        std::vector<int32_t> lengths(params.size(), 0);
        return g.callback(g.context, event, static_cast<int32_t>(params.size()) - 1, params.data(),
                          lengths.data());
    }
    static int32_t FireResponse() {
        return Fire(CORVANE_PING_EVENT_RESPONSE, {7, reinterpret_cast<intptr_t>(u"10.0.0.1"),
                                                  reinterpret_cast<intptr_t>(u"OK"), 3, 0});
    }
};

TEST_F(ComponentWithFakeEngine, ConstructionSendsDefaultsAndCodePage) {
    {
        TcrvPing ping;
        // The component asks for wide (UTF-16) events when it creates its engine object.
        EXPECT_EQ(g.options, CORVANE_OPTION_WIDE_EVENTS);
        // The context is the component itself, so the callback can find its handlers.
        EXPECT_EQ(g.context, &ping);
        // The constructor sends its defaults in this order: packet size, the wide remote host,
        // then timeout.
        EXPECT_EQ(g.sets, (std::vector<int32_t>{CORVANE_PING_PACKET_SIZE,
                                                CORVANE_PING_REMOTE_HOST + CORVANE_WIDE_ID_OFFSET,
                                                CORVANE_PING_TIMEOUT}));
        // The code page is sent through the wide config method once, after the defaults.
        EXPECT_EQ(g.configs, std::vector<std::u16string>{u"CodePage=65001"});
    }
    // The destructor gives the handle back once when the component leaves the scope.
    EXPECT_EQ(g.destroyed, 1);
}

// A refused default is skipped; the refused code page is not.
TEST_F(ComponentWithFakeEngine, RefusedDefaultsAndCodePage) {
    // Every default Set fails, yet construction goes on.
    g.setResult = 87;
    EXPECT_NO_THROW(TcrvPing ping);
    g.setResult = 0;
    // Set succeeds again, but the code page call fails, and its message joins code and engine text
    // as "5: no".
    g.doResult = 5;
    g.lastError = "no";
    try {
        TcrvPing ping;
        ADD_FAILURE() << "construction went on";
    } catch (const EcrvPing& e) {
        EXPECT_EQ(e.Code, 5);
        EXPECT_EQ(e.Message(), u"5: no");
    }
    // The half-built component gave its engine object back.
    EXPECT_EQ(g.destroyed, 2);
}

// A missing Create slot and a Create that returns null both end in code -1 with a fixed message,
// and both leave nothing to destroy.
TEST_F(ComponentWithFakeEngine, CreationRefused) {
    struct Row {
        const char* name;
        bool createSlot;
    };
    for (const Row row : {Row{"null slot", false}, Row{"null handle", true}}) {
        EntryPoints().Create = row.createSlot ? FakeCreate : nullptr;
        // The first row never calls Create, so the null handle only matters to the second.
        g.handle = nullptr;
        try {
            TcrvPing ping;
            ADD_FAILURE() << row.name;
        } catch (const EcrvPing& e) {
            EXPECT_EQ(e.Code, -1) << row.name;
            EXPECT_EQ(e.Message(), u"-1: Corvane Ping: Error creating component") << row.name;
            EXPECT_STREQ(e.what(), "-1: Corvane Ping: Error creating component") << row.name;
        }
    }
    EXPECT_EQ(g.destroyed, 0);
}

// An empty engine text still gives the code followed by ": ".
TEST_F(ComponentWithFakeEngine, EmptyEngineTextGivesCodeAndColon) {
    TcrvPing ping;
    // The failure is scripted after construction, so only SetTimeout fails.
    g.setResult = 301;
    g.lastError = "";
    try {
        ping.SetTimeout(1);
        ADD_FAILURE();
    } catch (const EcrvPing& e) {
        EXPECT_EQ(e.Code, 301);
        EXPECT_EQ(e.Message(), u"301: ");
    }
}

// Without Get, Set, Do or Destroy, reads are empty and writes and methods do nothing.
TEST_F(ComponentWithFakeEngine, MissingSlots) {
    // The slots are removed only after construction, which still used them.
    TcrvPing ping;
    EntryPoints().Get = nullptr;
    EntryPoints().Set = nullptr;
    EntryPoints().Do = nullptr;
    // With no Destroy the destructor does nothing with the handle, and g.destroyed stays 0.
    EntryPoints().Destroy = nullptr;
    EXPECT_EQ(ping.PacketSize(), 0);
    EXPECT_FALSE(ping.Active());
    EXPECT_EQ(ping.RemoteHost(), u"");
    EXPECT_NO_THROW(ping.SetTimeout(5));
    EXPECT_EQ(ping.Config(u"Timeout"), u"");
    EXPECT_NO_THROW(ping.PingHost(u"127.0.0.1"));
    EXPECT_NO_THROW(ping.WakeOnLAN(u"127.0.0.1", u"00:11:22:33:44:55"));
}

TEST_F(ComponentWithFakeEngine, ConfigAnswerIsCopied) {
    TcrvPing ping;
    // A long answer so the test exercises a heap-held copy, not a short one.
    g.configAnswer = u"a long answer that is well beyond any small-string buffer";
    EXPECT_EQ(ping.Config(u"Anything"), g.configAnswer);
    g.configAnswer = nullptr;
    // A null answer reads as an empty string.
    EXPECT_EQ(ping.Config(u"Anything"), u"");
}

// Events with no handler are consumed without reading their strings.
TEST_F(ComponentWithFakeEngine, NoHandlers) {
    TcrvPing ping;
    const intptr_t poison = 1;  // any read of it would crash
    // With no handler the component returns 0 without reading the poison pointers.
    EXPECT_EQ(Fire(CORVANE_PING_EVENT_RESPONSE, {7, poison, poison, 3, 0}), 0);
    EXPECT_EQ(Fire(CORVANE_PING_EVENT_ERROR, {5, poison, 0}), 0);
    // An event id outside the two handled ones also returns 0.
    EXPECT_EQ(Fire(99, {0}), 0);
}

TEST_F(ComponentWithFakeEngine, HandlersGetTheEvent) {
    TcrvPing ping;
    std::u16string seen;
    ping.OnResponse = [&](TcrvPing& sender, int32_t id, const std::u16string& source,
                          const std::u16string& status, int32_t time) {
        EXPECT_EQ(&sender, &ping);
        // Source and status are joined so one comparison checks both strings.
        seen = source + u"|" + status;
        EXPECT_EQ(id, 7);
        EXPECT_EQ(time, 3);
    };
    EXPECT_EQ(FireResponse(), 0);
    EXPECT_EQ(seen, u"10.0.0.1|OK");
    int32_t errorCode = 0;
    // OnError is set only after the response, so that event reached no error handler.
    ping.OnError = [&](TcrvPing&, int32_t code, const std::u16string& text) {
        errorCode = code;
        seen = text;
    };
    EXPECT_EQ(
        Fire(CORVANE_PING_EVENT_ERROR, {119, reinterpret_cast<intptr_t>(u"Message too short."), 0}),
        0);
    EXPECT_EQ(errorCode, 119);
    EXPECT_EQ(seen, u"Message too short.");
}

// What a raising handler makes of the event error, the callback result and OnError.
TEST_F(ComponentWithFakeEngine, RaisingHandlers) {
    struct Row {
        const char* name;
        void (*raise)();
        int32_t code;
        const char16_t* text;
    };
    // A std::exception becomes -1 with a prefix and what(); an EcrvPing keeps its own code and
    // "code: text"; any other thrown value becomes -1 with "unknown exception".
    const Row rows[] = {
        {"ordinary", [] { throw std::runtime_error("M"); }, -1,
         u"An unhandled error occurred in the Response event handler: M"},
        {"engine error", [] { throw EcrvPing::CreateCode(42, "deep"); }, 42, u"42: deep"},
        {"not an exception class", [] { throw 3; }, -1,
         u"An unhandled error occurred in the Response event handler: unknown exception"},
    };
    for (const Row& row : rows) {
        // A fresh component for each row, so handlers set for one row don't reach the next.
        TcrvPing ping;
        std::vector<std::pair<int32_t, std::u16string>> errors;
        ping.OnResponse = [&](TcrvPing&, int32_t, const std::u16string&, const std::u16string&,
                              int32_t) { row.raise(); };
        ping.OnError = [&](TcrvPing&, int32_t code, const std::u16string& text) {
            errors.emplace_back(code, text);
        };
        // The same code is expected as the callback's result, in OnError and in the engine's event
        // error.
        EXPECT_EQ(FireResponse(), row.code) << row.name;
        ASSERT_EQ(errors.size(), 1u) << row.name;
        EXPECT_EQ(errors[0].first, row.code) << row.name;
        EXPECT_EQ(errors[0].second, row.text) << row.name;
        EXPECT_EQ(g.eventErrorCode, row.code) << row.name;
        // The text reached the engine as a narrow string and is widened back for the comparison.
        EXPECT_EQ(crvcore::FromAnsi(g.eventErrorText), row.text) << row.name;
    }
}

// An OnError that raises is reported once and not called again for its own exception;
// one that raises while reporting a Response failure is swallowed.
TEST_F(ComponentWithFakeEngine, RaisingErrorHandler) {
    TcrvPing ping;
    int calls = 0;
    ping.OnError = [&](TcrvPing&, int32_t, const std::u16string&) {
        ++calls;
        throw std::runtime_error("again");
    };
    // The raising OnError is called once, not again for its own exception; the callback returns -1
    // and the text names the Error handler.
    EXPECT_EQ(Fire(CORVANE_PING_EVENT_ERROR, {5, reinterpret_cast<intptr_t>(u"x"), 0}), -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(crvcore::FromAnsi(g.eventErrorText),
              u"An unhandled error occurred in the Error event handler: again");

    // The response handler's exception is reported to OnError, which raises again; that second
    // exception is swallowed and the callback still returns -1.
    ping.OnResponse = [&](TcrvPing&, int32_t, const std::u16string&, const std::u16string&,
                          int32_t) { throw std::runtime_error("first"); };
    calls = 0;
    EXPECT_EQ(FireResponse(), -1);
    EXPECT_EQ(calls, 1);
}

// A handler may replace itself, or the other handler, while it runs.
TEST_F(ComponentWithFakeEngine, HandlersReplacedFromInside) {
    TcrvPing ping;
    int first = 0;
    int second = 0;
    ping.OnResponse = [&](TcrvPing& sender, int32_t, const std::u16string&, const std::u16string&,
                          int32_t) {
        ++first;
        // The replacement is assigned while the first handler runs, so the second event reaches
        // only the replacement.
        sender.OnResponse = [&](TcrvPing&, int32_t, const std::u16string&, const std::u16string&,
                                int32_t) { ++second; };
    };
    EXPECT_EQ(FireResponse(), 0);
    EXPECT_EQ(FireResponse(), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// A handler that deletes its component inside one of the component's calls: the call
// touches nothing of it on the way out and ends with the engine's result for that ending.
TEST_F(ComponentWithFakeEngine, DeletedByItsOwnHandler) {
    struct Row {
        const char* name;
        int32_t event;
        bool raiseAfterDelete;
        int32_t engineResult;
        void (*call)(TcrvPing&);
        const char16_t* message;  // of the exception, null when none is raised
    };
    // Each row names its engine result and the exception message expected after the handler
    // deleted the component, or null when none is raised.
    const Row rows[] = {
        {"OnResponse during PingHost", CORVANE_PING_EVENT_RESPONSE, false, 301,
         [](TcrvPing& p) { p.PingHost(u"10.0.0.1"); }, u"301: Interrupted."},
        {"OnResponse that raises afterwards", CORVANE_PING_EVENT_RESPONSE, true, 301,
         [](TcrvPing& p) { p.PingHost(u"10.0.0.1"); }, u"301: Interrupted."},
        {"OnError during Active := false", CORVANE_PING_EVENT_ERROR, false, 0,
         [](TcrvPing& p) { p.SetActive(false); }, nullptr},
        {"OnResponse during DoEvents", CORVANE_PING_EVENT_RESPONSE, false, 0,
         [](TcrvPing& p) { p.DoEvents(); }, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp is called again for each row, resetting g and the table, so the count checked at
        // the end holds for that row alone.
        SetUp();
        // The component is on the heap so its own handler can delete it.
        auto* ping = new TcrvPing;
        const auto deleteIt = [ping, &row] {
            delete ping;
            if (row.raiseAfterDelete) throw std::runtime_error("after");
        };
        ping->OnResponse = [&](TcrvPing&, int32_t, const std::u16string&, const std::u16string&,
                               int32_t) { deleteIt(); };
        ping->OnError = [&](TcrvPing&, int32_t, const std::u16string&) { deleteIt(); };
        // Expected messages take "Interrupted." instead of this text.
        g.lastError = "the engine object is gone";  // never to be read
        // Both results are set, so whichever of Set or Do the call uses returns the scripted
        // result.
        g.setResult = g.doResult = row.engineResult;
        // duringCall clears itself first, so the event fires only once, inside the first Set or Do
        // of the call.
        g.duringCall = [&row] {
            g.duringCall = nullptr;
            if (row.event == CORVANE_PING_EVENT_RESPONSE) {
                FireResponse();
            } else {
                Fire(CORVANE_PING_EVENT_ERROR, {5, reinterpret_cast<intptr_t>(u"x"), 0});
            }
        };
        try {
            row.call(*ping);
            EXPECT_EQ(row.message, nullptr) << "no exception";
        } catch (const EcrvPing& e) {
            // When no exception was expected, the message of the one raised is printed.
            ASSERT_NE(row.message, nullptr) << crvcore::ToUtf8(e.Message());
            EXPECT_EQ(e.Code, row.engineResult);
            EXPECT_EQ(e.Message(), row.message);
        }
        // Deletion inside the handler destroys the engine object once, and nothing on the way out
        // destroys it again.
        EXPECT_EQ(g.destroyed, 1);
    }
}

// After the program has cleared the table, destruction only forgets the handle.
TEST_F(ComponentWithFakeEngine, DestructionAfterTheEngineWasReleased) {
    // Once the table is cleared, delete makes no call to Destroy, so the count stays 0.
    auto* ping = new TcrvPing;
    crv::ClearEntryPoints();
    delete ping;
    EXPECT_EQ(g.destroyed, 0);
}

}  // namespace
