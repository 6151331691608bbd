/*
 * Test helpers around a Ping object whose event callback records each Response and Error event
 * into public vectors. For a Response, the callback also captures what the ping's properties
 * report while the handler is running. Thin wrappers send text-parameter actions, and ResponsesTo
 * filters the recorded answers by request identifier. SendAndAwaitAnswers fills in each request's
 * identifier, and ExpectOneAnswerEach depends on those identifiers.
 */
#include "tests/entry_points/echo_support.h"

#include <thread>

#include "platform/module.h"
#include "tests/support/slot_text.h"

namespace test {

// The callback gets this object's address as its context, which OnEvent casts back to EchoPing.
EchoPing::EchoPing() : ping_(&EchoPing::OnEvent, this) {}

int32_t EchoPing::OnEvent(void* context, int32_t event, int32_t count, intptr_t* params,
                          int32_t* /*lengths*/) {
    auto* self = static_cast<EchoPing*>(context);
    // Only a Response with exactly four parameters (identifier, source text, status text, time) or
    // an Error with two is recorded. Any other event or count is ignored.
    if (event == CORVANE_PING_EVENT_RESPONSE && count == 4) {
        ResponseEvent e;
        e.requestId = static_cast<int32_t>(params[0]);
        e.source = SlotText(params[1]);
        e.status = SlotText(params[2]);
        e.time = static_cast<int32_t>(params[3]);
        // These values are read inside the handler, so they show what the ping reports while the
        // event is being delivered, not afterwards.
        e.sourceInHandler =
            SlotText(self->ping_.Get(CORVANE_PING_RESPONSE_SOURCE + CORVANE_BYTE_ID_OFFSET));
        e.requestIdInHandler = static_cast<int32_t>(self->ping_.Get(CORVANE_PING_REQUEST_ID));
        e.receiveMicrosecondsInHandler = self->ReceiveMicroseconds();
        e.responseTypeInHandler = self->ResponseType();
        self->responses.push_back(e);
        // Blocks the delivering thread only once, after the first recorded Response, and only when
        // firstHandlerMillis is positive.
        if (self->responses.size() == 1 && self->firstHandlerMillis > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(self->firstHandlerMillis));
        }
    } else if (event == CORVANE_PING_EVENT_ERROR && count == 2) {
        self->errors.push_back({static_cast<int32_t>(params[0]), SlotText(params[1])});
    }
    // Every event is answered with 0, whether recorded or not.
    return 0;
}

void EchoPing::SetTimeoutMs(int32_t millis) const {
    // Switches the unit first, so the following Set is read as milliseconds. Both return codes are
    // ignored.
    ping_.Config("TimeoutInMilliseconds=true");
    ping_.Set(CORVANE_PING_TIMEOUT, millis);
}

int32_t EchoPing::PingHost(const char* host) const {
    return ping_.DoWithText(CORVANE_PING_PING_HOST, {host});
}

int32_t EchoPing::WakeOnLan(const char* host, const char* mac) const {
    return ping_.DoWithText(CORVANE_PING_WAKE_ON_LAN, {host, mac});
}

// Keeps arrival order and returns an empty vector when no answer carries the identifier.
std::vector<ResponseEvent> EchoPing::ResponsesTo(int32_t id) const {
    std::vector<ResponseEvent> found;
    for (const ResponseEvent& e : responses) {
        if (e.requestId == id) found.push_back(e);
    }
    return found;
}

bool HelperLibraryPresent() {
    // True only if the module loads and exports both functions. A loaded module is freed again
    // either way.
    void* module = plat::LoadLibraryA("icmp.dll");
    if (module == nullptr) return false;
    const bool present = plat::GetProcAddress(module, "IcmpSendEcho") != nullptr &&
                         plat::GetProcAddress(module, "IcmpCreateFile") != nullptr;
    plat::FreeLibrary(module);
    return present;
}

::testing::AssertionResult SendAndAwaitAnswers(EchoPing& echo, std::vector<AsyncRequest>& requests,
                                               int maxMillis) {
    // Requests go out one at a time. Each identifier is read right after its own send, because
    // RequestId reports only the latest request. The first non-zero result stops the loop and
    // names the host, the code and LastError.
    for (AsyncRequest& r : requests) {
        const int32_t rc = echo.PingHost(r.host);
        if (rc != 0) {
            return ::testing::AssertionFailure()
                   << r.host << ": " << rc << " " << echo.ping().LastError();
        }
        r.id = echo.RequestId();
    }
    // Succeeds once every identifier has at least one answer within maxMillis. On failure it
    // reports only how many responses arrived.
    const bool all = echo.PumpUntil(
        [&] {
            for (const AsyncRequest& r : requests) {
                if (echo.ResponsesTo(r.id).empty()) return false;
            }
            return true;
        },
        maxMillis);
    if (!all) return ::testing::AssertionFailure() << echo.responses.size() << " responses";
    return ::testing::AssertionSuccess();
}

void ExpectOneAnswerEach(const EchoPing& echo, const std::vector<AsyncRequest>& requests) {
    for (const AsyncRequest& r : requests) {
        SCOPED_TRACE(r.host);
        const std::vector<ResponseEvent> answers = echo.ResponsesTo(r.id);
        // An ASSERT failure here returns from this function, so the requests after it go
        // unchecked.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].source, r.source);
        EXPECT_EQ(answers[0].status, r.status);
        EXPECT_GE(answers[0].time, 0);
    }
}

}  // namespace test
