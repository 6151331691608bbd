// The run over many hosts against scripted ports, on a clock the test moves: which
// requests go out when, how answers find their requests, and what each outcome counts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/multi/multi_run.h"
#include "platform/winsock_errors.h"

namespace {

using namespace std::chrono_literals;
using app::EchoAnswer;
using app::Family;
using app::Outcome;
using app::OutcomeKind;
using app::RunClock;

// A port whose requests get identifiers 100, 101, ... and whose answers the test gives.
class ScriptedPort : public app::EchoPort {
  public:
    struct Sent {
        std::string address;
        int32_t id;
    };
    std::vector<Sent> sent;
    std::map<std::string, std::vector<int32_t>> failures;  // address: codes, in turn
    size_t room = 1000;
    int32_t nextId = 100;
    int64_t clockUs = 0;  // the engine's precise clock

    app::SendResult Send(const std::string& address) override {
        app::SendResult result;
        auto failing = failures.find(address);
        if (failing != failures.end() && !failing->second.empty()) {
            result.code = failing->second.front();
            result.text = "refused";
            failing->second.erase(failing->second.begin());
            return result;
        }
        result.id = duplicateId != 0 ? duplicateId : nextId++;
        result.sentUs = clockUs;
        sent.push_back({address, result.id});
        return result;
    }
    size_t MostInFlight() override { return room; }
    int64_t Dropped() override { return 0; }

    void Answer(int32_t id, const std::u16string& source, bool reply = true,
                const std::u16string& status = u"OK") {
        EchoAnswer answer;
        answer.id = id;
        answer.source = source;
        answer.status = status;
        answer.reply = reply;
        answer.receivedUs = clockUs;
        onAnswer(answer);
    }
    int32_t duplicateId = 0;
};

class Recorder : public app::RunSink {
  public:
    std::vector<std::string> events;
    void OnOutcome(const Outcome& o, const app::HostStats& stats) override {
        static const char* kinds[] = {"reply", "error", "timeout", "unsent"};
        events.push_back(std::string(kinds[static_cast<int>(o.kind)]) + " " +
                         std::to_string(o.host) + "/" + std::to_string(o.sequence) +
                         (o.rttUs >= 0 ? " " + std::to_string(o.rttUs) + "us" : "") +
                         (o.text.empty() ? "" : " " + std::string(o.text)) + " sent " +
                         std::to_string(stats.sent));
    }
    void OnHostFinished(uint32_t host, const app::HostStats&) override {
        events.push_back("finished " + std::to_string(host));
    }
};

std::vector<app::Target> Hosts(std::initializer_list<const char*> addresses) {
    std::vector<app::Target> targets;
    for (const char* a : addresses)
        targets.push_back({a, a, Family::kIpv4});
    return targets;
}

class MultiRunTest : public ::testing::Test {
  protected:
    RunClock::time_point t0 = RunClock::time_point() + 1h;
    ScriptedPort port;
    Recorder sink;
};

TEST_F(MultiRunTest, RepliesAreTimedOnThePreciseClockAndTimeOutsComeInSendingOrder) {
    const auto targets = Hosts({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    app::RunSettings settings;
    settings.timeout = 1s;
    app::MultiRun run(targets, settings, sink, &port, nullptr, t0);
    run.Step(t0);
    ASSERT_EQ(port.sent.size(), 3u);
    port.clockUs = 1234;
    port.Answer(101, u"10.0.0.2");
    port.Answer(101, u"10.0.0.2");  // a copy of the same reply finds nothing open
    port.Answer(777, u"10.0.0.9");  // another program's request
    EXPECT_FALSE(run.Finished());
    run.Step(t0 + 1s);  // not yet: a request waits its whole time
    port.Answer(102, u"10.0.0.3", false, u"Host unreachable.");
    run.Step(t0 + 1s + 1us);
    port.Answer(100, u"10.0.0.1");  // too late
    EXPECT_TRUE(run.Finished());
    const std::vector<std::string> expected = {
        "reply 1/0 1234us sent 1",
        "finished 1",
        "error 2/0 1234us Host unreachable. sent 1",
        "finished 2",
        "timeout 0/0 sent 1",
        "finished 0",
    };
    EXPECT_EQ(sink.events, expected);
    EXPECT_EQ(run.Stats()[1].received, 1);
    EXPECT_EQ(run.Stats()[2].received, 0);
    EXPECT_EQ(run.Stats()[2].errors, 1);
}

// Requests are kept below what the socket holds: the rest wait for answers or expiries.
TEST_F(MultiRunTest, RequestsInFlightStayWithinTheSocketsRoom) {
    const auto targets = Hosts({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"});
    port.room = 2;
    app::MultiRun run(targets, app::RunSettings{}, sink, &port, nullptr, t0);
    run.Step(t0);
    EXPECT_EQ(port.sent.size(), 2u);
    EXPECT_EQ(run.NextWake(), t0 + 1s);  // the first expiry, not the next send
    port.Answer(100, u"10.0.0.1");
    run.Step(t0 + 1ms);
    EXPECT_EQ(port.sent.size(), 3u);
    run.Step(t0 + 1s + 1ms);  // the second expires, the fourth goes
    EXPECT_EQ(port.sent.size(), 4u);
}

TEST_F(MultiRunTest, EachHostGetsItsCountAPeriodApartAndTheRateSpacesAllRequests) {
    const auto targets = Hosts({"10.0.0.1", "10.0.0.2"});
    app::RunSettings settings;
    settings.count = 3;
    settings.period = 100ms;
    settings.gap = 10ms;  // --rate 100
    app::MultiRun run(targets, settings, sink, &port, nullptr, t0);
    std::vector<std::string> when;
    for (auto t = t0; t <= t0 + 300ms; t += 5ms) {
        const size_t before = port.sent.size();
        run.Step(t);
        for (size_t i = before; i < port.sent.size(); ++i) {
            when.push_back(port.sent[i].address.substr(7) + "@" + std::to_string((t - t0) / 1ms));
            port.Answer(port.sent[i].id, u"10.0.0." + std::u16string(1, u'0' + (i % 2) + 1));
        }
    }
    const std::vector<std::string> expected = {"1@0", "2@10", "1@100", "2@110", "1@200", "2@210"};
    EXPECT_EQ(when, expected);
    EXPECT_TRUE(run.Finished());
    EXPECT_EQ(run.Stats()[0].received, 3);
}

// A refused send is an outcome of its own; a send the system had no room for goes again.
TEST_F(MultiRunTest, RefusedSendsCountAndPassingOnesAreRetried) {
    auto targets = Hosts({"10.0.0.1", "10.0.0.2"});
    targets.push_back({"::1", "::1", Family::kIpv6});  // no port for it: refused, not stuck
    port.failures["10.0.0.1"] = {plat::kWsaEnobufs};
    port.failures["10.0.0.2"] = {10065};  // host unreachable
    app::MultiRun run(targets, app::RunSettings{}, sink, &port, nullptr, t0);
    run.Step(t0);
    EXPECT_TRUE(port.sent.empty());
    run.Step(t0 + 2ms);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].address, "10.0.0.1");
    const std::vector<std::string> expected = {
        "unsent 1/0 refused sent 1", "finished 1",
        "unsent 2/0 no engine object for this address family sent 1", "finished 2"};
    EXPECT_EQ(sink.events, expected);
    EXPECT_EQ(run.Stats()[1].errors, 1);
}

// Identifiers may repeat among many requests: the answer's source picks the request.
TEST_F(MultiRunTest, ARepeatedIdentifierIsToldApartByTheSource) {
    const auto targets = Hosts({"10.0.0.1", "10.0.0.2"});
    port.duplicateId = 5;
    app::MultiRun run(targets, app::RunSettings{}, sink, &port, nullptr, t0);
    run.Step(t0);
    port.Answer(5, u"10.0.0.2");
    port.Answer(5, u"10.0.0.1");
    EXPECT_EQ(run.Stats()[0].received, 1);
    EXPECT_EQ(run.Stats()[1].received, 1);
    EXPECT_TRUE(run.Finished());
}

TEST(HostStats, TimesAsPingComputesThem) {
    app::HostStats stats;
    for (const int64_t us : {31, 45, 60, 44})
        stats.AddReply(us);
    stats.AddLoss();
    stats.AddError();
    EXPECT_EQ(stats.sent, 6);
    EXPECT_EQ(stats.received, 4);
    EXPECT_EQ(stats.minUs, 31);
    EXPECT_EQ(stats.maxUs, 60);
    EXPECT_DOUBLE_EQ(stats.AverageUs(), 45.0);
    // sqrt(((31-45)^2 + 0 + 15^2 + 1^2) / 4) = sqrt(105.5)
    EXPECT_NEAR(stats.DeviationUs(), 10.2713, 1e-4);
    EXPECT_EQ(stats.LossPercent(), 33);  // 2 of 6, rounded down as fping does
}

}  // namespace
