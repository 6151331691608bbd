/*
 * Drives a ping run over many hosts: Step asks the SendSchedule which host is due, sends through
 * the EchoPort of that host's family, and keeps the request in the port's RequestMap until an
 * answer closes it or its timeout expires. Answers come in through the onAnswer callback, which
 * the constructor sets and the destructor clears. Every outcome passes through Report, which hands
 * it to the sink with the host's statistics and also tells the sink when a host has nothing left
 * in flight or to send.
 */
#include "app/multi/multi_run.h"

#include <algorithm>

#include "platform/winsock_errors.h"

namespace app {

namespace {

// The code of a request whose family the run has no engine object for.
constexpr int32_t kNoPort = -1;

// A request the system had no room for goes out again this much later.
constexpr auto kRetryPause = std::chrono::milliseconds(1);

// Widens each narrow byte as unsigned, so bytes above 0x7F compare as their code values.
bool SameText(std::u16string_view wide, const std::string& narrow) {
    if (wide.size() != narrow.size()) return false;
    for (size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] != static_cast<unsigned char>(narrow[i])) return false;
    }
    return true;
}

// Engine texts are ASCII; anything else is kept as UTF-8.
void ToUtf8(std::u16string_view wide, std::string* out) {
    out->clear();
    for (const char16_t c : wide) {
        // For U+00E9 the second branch writes 0xC3 0xA9.
        if (c < 0x80) {
            *out += static_cast<char>(c);
        } else if (c < 0x800) {
            *out += static_cast<char>(0xC0 | (c >> 6));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out += static_cast<char>(0xE0 | (c >> 12));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

}  // namespace

// These mean the socket is full for the moment, so the request is retried after kRetryPause and is
// not counted as a failed send.
bool IsPassingSendError(int32_t code) {
    return code == plat::kWsaEnobufs || code == plat::kWsaEwouldblock;
}

MultiRun::MultiRun(const std::vector<Target>& targets, const RunSettings& settings, RunSink& sink,
                   EchoPort* ipv4, EchoPort* ipv6, RunClock::time_point start)
    : targets_(targets),
      settings_(settings),
      sink_(sink),
      schedule_(targets_.size(), settings.count, settings.period, settings.gap, start),
      stats_(targets_.size()),
      sequences_(targets_.size(), 0),
      inFlight_(targets_.size(), 0),
      retryAt_(start) {
    ports_[static_cast<size_t>(Family::kIpv4)].port = ipv4;
    ports_[static_cast<size_t>(Family::kIpv6)].port = ipv6;
    for (Port& port : ports_) {
        if (port.port == nullptr) continue;
        // The reference points into the std::array member, which lives as long as the run.
        port.port->onAnswer = [this, &port](const EchoAnswer& answer) { OnAnswer(port, answer); };
    }
}

MultiRun::~MultiRun() {
    for (Port& port : ports_) {
        if (port.port != nullptr) port.port->onAnswer = nullptr;
    }
}

// Expiry runs first, so requests that are given up free their room before new sends are checked
// against mostInFlight.
void MultiRun::Step(RunClock::time_point now) {
    for (Port& port : ports_)
        Expire(port, now);
    if (now < retryAt_) return;
    uint32_t host = 0;
    // A false from SendOne leaves the host at the head of the schedule, so it is tried first in
    // the next step.
    for (int sent = 0; sent < kBatch && schedule_.Due(now, &host); ++sent) {
        if (!SendOne(host, now)) break;
    }
}

void MultiRun::Expire(Port& port, RunClock::time_point now) {
    Pending expired;
    while (port.requests.TakeExpired(now, &expired)) {
        --inFlight_[expired.host];
        stats_[expired.host].AddLoss();
        Outcome outcome;
        outcome.kind = OutcomeKind::kTimeout;
        outcome.host = expired.host;
        outcome.sequence = expired.sequence;
        Report(outcome);
    }
}

bool MultiRun::SendOne(uint32_t host, RunClock::time_point now) {
    const Target& target = targets_[host];
    Port& port = PortOf(target);
    // The socket's room is asked once it is open, that is after the first request.
    if (port.mostInFlight != 0 && port.requests.Open() >= port.mostInFlight) return false;
    SendResult result;
    if (port.port != nullptr) {
        result = port.port->Send(target.address);
    } else {
        result.code = kNoPort;
        result.text = "no engine object for this address family";
    }
    if (IsPassingSendError(result.code)) {
        retryAt_ = now + kRetryPause;
        return false;
    }
    // A batch goes out within a fraction of a millisecond: its requests count as sent now.
    const RunClock::time_point sentAt = now;
    // Failed sends also advance the schedule and use up a sequence number, so they count among the
    // host's requests.
    schedule_.Sent(host, sentAt);
    const int64_t sequence = sequences_[host]++;
    if (result.code != 0) {
        stats_[host].AddError();
        Outcome outcome;
        outcome.kind = OutcomeKind::kSendFailed;
        outcome.host = host;
        outcome.sequence = sequence;
        outcome.code = result.code;
        outcome.text = result.text;
        Report(outcome);
        return true;
    }
    // At least 1, so a port that reports 0 still gets the room check.
    if (port.mostInFlight == 0) port.mostInFlight = std::max<size_t>(1, port.port->MostInFlight());
    Pending request;
    request.id = result.id;
    request.host = host;
    request.sequence = sequence;
    request.sentUs = result.sentUs;
    // All requests share one timeout, so expiry times rise in sending order, which RequestMap's
    // oldest-first expiry needs.
    request.expires = sentAt + settings_.timeout;
    port.requests.Add(request);
    ++inFlight_[host];
    return true;
}

void MultiRun::OnAnswer(Port& port, const EchoAnswer& answer) {
    Pending* request = port.requests.Find(answer.id, [&](const Pending& candidate) {
        return SameText(answer.source, targets_[candidate.host].address);
    });
    // Not ours (a raw socket hears every echo reply of the machine), or given up already.
    if (request == nullptr) return;
    // Copied before Close, because Close may pop the request from the deque.
    const Pending found = *request;
    port.requests.Close(request);
    --inFlight_[found.host];
    Outcome outcome;
    outcome.host = found.host;
    outcome.sequence = found.sequence;
    outcome.rttUs = std::max<int64_t>(0, answer.receivedUs - found.sentUs);
    if (answer.reply) {
        outcome.kind = OutcomeKind::kReply;
        stats_[found.host].AddReply(outcome.rttUs);
    } else {
        outcome.kind = OutcomeKind::kErrorAnswer;
        // The outcome's views point into text_ and from_, which the next error answer overwrites.
        ToUtf8(answer.status, &text_);
        ToUtf8(answer.source, &from_);
        outcome.text = text_;
        outcome.from = from_;
        stats_[found.host].AddError();
    }
    Report(outcome);
}

void MultiRun::Report(const Outcome& outcome) {
    const HostStats& stats = stats_[outcome.host];
    sink_.OnOutcome(outcome, stats);
    if (inFlight_[outcome.host] == 0 && !schedule_.HasMore(outcome.host)) {
        sink_.OnHostFinished(outcome.host, stats);
    }
}

RunClock::time_point MultiRun::NextWake() const {
    RunClock::time_point wake = RunClock::time_point::max();
    bool room = true;
    for (const Port& port : ports_) {
        wake = std::min(wake, port.requests.NextExpiry());
        if (port.mostInFlight != 0 && port.requests.Open() >= port.mostInFlight) room = false;
    }
    // With a socket full, the next request waits for an answer or an expiry.
    if (room) wake = std::min(wake, std::max(schedule_.NextDue(), retryAt_));
    return wake;
}

bool MultiRun::Finished() const {
    if (!schedule_.Finished()) return false;
    for (const Port& port : ports_) {
        if (!port.requests.Empty()) return false;
    }
    return true;
}

int64_t MultiRun::Dropped() const {
    int64_t dropped = -1;
    for (const Port& port : ports_) {
        if (port.port == nullptr) continue;
        const int64_t mine = port.port->Dropped();
        // The first count a port reports replaces -1 with 0, so ports reporting -1 and 5 give 5,
        // and ports reporting 3 and 5 give 8.
        if (mine >= 0) dropped = std::max<int64_t>(dropped, 0) + mine;
    }
    return dropped;
}

}  // namespace app
