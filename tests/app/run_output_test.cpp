// The two forms a run over many hosts writes, over the same records.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/console/run_output.h"

namespace {

using app::Outcome;
using app::OutcomeKind;

// What a stream handed on.
class Captured {
  public:
    // Flushes the stream before reading text_, so whatever the stream has not yet passed to the
    // sink below is included when a test compares the output.
    std::string Text() {
        out.Flush();
        return text_;
    }

  private:
    // text_ is declared before out, so it is constructed before the stream whose sink appends to
    // it and destroyed after that stream.
    std::string text_;

  public:
    // The sink appends each piece and returns true. It captures this, so a Captured must stay
    // where it was built while out is in use: a copy's stream would still write into the
    // original's text_.
    app::OutputStream out{[this](std::string_view text) {
        text_.append(text);
        return true;
    }};
};

const std::vector<app::Target> kTargets = {
    {"localhost", "127.0.0.1", app::Family::kIpv4},
    {"203.0.113.5", "203.0.113.5", app::Family::kIpv4},
};

// Every record gets sequence 2 and code 10065, which is where each "[2]", "seq":2 and "code":10065
// in the expected output comes from. rttUs is in microseconds, so 61 shows as 0.061 ms, and -1
// stands for no time.
Outcome Make(OutcomeKind kind, uint32_t host, int64_t rttUs, std::string_view text = {},
             std::string_view from = {}) {
    Outcome o;
    o.kind = kind;
    o.host = host;
    o.sequence = 2;
    o.rttUs = rttUs;
    o.text = text;
    o.from = from;
    o.code = 10065;
    return o;
}

// replied has replies of 31 and 61 µs and one loss: 3 sent, 2 received, 1/3 shown as 33%, and an
// average of (31+61)/2 = 46 µs shown as 0.046. silent has one loss and no reply, so 100% and a NaN
// average.
TEST(RunOutput, LinesAndSummariesAsFpingWritesThem) {
    app::HostStats replied;
    replied.AddReply(31);
    replied.AddReply(61);
    replied.AddLoss();
    app::HostStats silent;
    silent.AddLoss();
    Captured captured;
    app::TextOutput text(kTargets, captured.out, app::OutputChoice{});
    // The time shown, 0.061 ms, is the outcome's own; the part in parentheses comes from the stats
    // passed with it.
    text.OnOutcome(Make(OutcomeKind::kReply, 0, 61), replied);
    text.OnOutcome(Make(OutcomeKind::kTimeout, 1, -1), silent);
    // An error answer shows its sender and text; its 1500 µs time does not appear in the text
    // form.
    text.OnOutcome(Make(OutcomeKind::kErrorAnswer, 1, 1500, "Host unreachable.", "198.51.100.2"),
                   silent);
    text.OnOutcome(Make(OutcomeKind::kSendFailed, 1, -1, "10065: [10065] No route to host"),
                   silent);
    // The summaries follow kTargets' order, and a host with no reply gets no min/avg/max part at
    // all.
    text.Summaries({replied, silent});
    EXPECT_EQ(captured.Text(),
              "localhost   : [2], 64 bytes, 0.061 ms (0.046 avg, 33% loss)\n"
              "203.0.113.5 : [2], timed out (NaN avg, 100% loss)\n"
              "203.0.113.5 : [2], from 198.51.100.2: Host unreachable. (NaN avg, 100% loss)\n"
              "203.0.113.5 : [2], not sent: 10065: [10065] No route to host (NaN avg, 100% "
              "loss)\n"
              "localhost   : xmt/rcv/%loss = 3/2/33%, min/avg/max = 0.031/0.046/0.061\n"
              "203.0.113.5 : xmt/rcv/%loss = 1/0/100%\n");
}

// -a names a host at its first reply, -u once its last request went unanswered.
TEST(RunOutput, AliveAndUnreachableNameTheHostsAsGiven) {
    // first holds one reply and second is a copy with one more, so the outcomes for host 0 arrive
    // with growing stats; the single expected name shows the host is written once.
    app::HostStats first;
    first.AddReply(10);
    app::HostStats second = first;
    second.AddReply(10);
    app::HostStats none;
    none.AddLoss();
    // Each pass sets exactly one of the two choices, and in either one only the host name is
    // written, with no reply lines or summaries.
    for (const bool alive : {true, false}) {
        Captured captured;
        app::OutputChoice choice;
        choice.alive = alive;
        choice.unreachable = !alive;
        app::TextOutput text(kTargets, captured.out, choice);
        text.OnOutcome(Make(OutcomeKind::kReply, 0, 10), first);
        text.OnOutcome(Make(OutcomeKind::kReply, 0, 10), second);
        text.OnHostFinished(0, second);
        text.OnOutcome(Make(OutcomeKind::kTimeout, 1, -1), none);
        text.OnHostFinished(1, none);
        text.Summaries({second, none});
        EXPECT_EQ(captured.Text(), alive ? "localhost\n" : "203.0.113.5\n");
    }
}

// 45 µs appears as 0.045, with three decimals. A timeout and a failed send carry "rtt_ms":null,
// while the error answer keeps its 1.500. With a single reply, min, avg and max are all 0.045 and
// mdev is 0.000; a host with nothing received gets null for all four.
TEST(RunOutput, JsonLinesCarryEveryOutcomeAndSummary) {
    app::HostStats replied;
    replied.AddReply(45);
    app::HostStats silent;
    silent.AddLoss();
    Captured captured;
    app::JsonOutput json(kTargets, captured.out, false);
    json.OnOutcome(Make(OutcomeKind::kReply, 0, 45), replied);
    json.OnOutcome(Make(OutcomeKind::kTimeout, 1, -1), silent);
    json.OnOutcome(Make(OutcomeKind::kErrorAnswer, 1, 1500, "Host unreachable.", "198.51.100.2"),
                   silent);
    // The quotes in this text check that a status string is escaped; they turn up as \"route\" in
    // the line.
    json.OnOutcome(Make(OutcomeKind::kSendFailed, 1, -1, "No \"route\""), silent);
    json.Summaries({replied, silent});
    EXPECT_EQ(
        captured.Text(),
        R"({"type":"reply","host":"localhost","address":"127.0.0.1","seq":2,"status":"OK","rtt_ms":0.045}
{"type":"timeout","host":"203.0.113.5","address":"203.0.113.5","seq":2,"status":"Timeout.","rtt_ms":null}
{"type":"error","host":"203.0.113.5","address":"203.0.113.5","seq":2,"status":"Host unreachable.","from":"198.51.100.2","rtt_ms":1.500}
{"type":"send-error","host":"203.0.113.5","address":"203.0.113.5","seq":2,"status":"No \"route\"","code":10065,"rtt_ms":null}
{"type":"summary","host":"localhost","address":"127.0.0.1","sent":1,"received":1,"loss_pct":0.000,"min_ms":0.045,"avg_ms":0.045,"max_ms":0.045,"mdev_ms":0.000}
{"type":"summary","host":"203.0.113.5","address":"203.0.113.5","sent":1,"received":0,"loss_pct":100.000,"min_ms":null,"avg_ms":null,"max_ms":null,"mdev_ms":null}
)");
}

TEST(RunOutput, JsonStringsAreValidWhateverTheBytes) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {std::string("nul\0tab\t", 8), R"("nul\u0000tab\u0009")"},
        {"\xE5\xB7\xA5 ok", "\"\xE5\xB7\xA5 ok\""},   // UTF-8 passes
        {"\xC3\x28", R"("\ufffd(")"},                 // a lead byte without its follower
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate
        {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},  // cut short
    };
    for (const auto& [input, expected] : rows) {
        // A fresh string per row, so each comparison sees only what that row appended.
        std::string out;
        app::AppendJsonString(out, input);
        EXPECT_EQ(out, expected) << input;
    }
}

}  // namespace
