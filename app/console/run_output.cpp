/*
 * Turns a multi-host run's outcomes into standard output, either as fping-style text lines or as
 * JSON Lines. The run calls OnOutcome for each answer, time-out or failed send, OnHostFinished as
 * each host ends, and Summaries once at the end. Each class builds a line in its reused line_
 * buffer and passes the whole line to one out_.Write call. TextOutput decides from its
 * OutputChoice which calls print anything. JsonOutput escapes every string through
 * AppendJsonString.
 */
#include "app/console/run_output.h"

#include <algorithm>
#include <cinttypes>

#include "app/console/append_format.h"

namespace app {

namespace {

double Millis(double microseconds) {
    return microseconds / 1000.0;
}

// The length of the UTF-8 sequence that starts text, 0 when none does.
size_t Utf8Length(std::string_view text) {
    // The caller must pass non-empty text. Continuation bytes (0x80–0xBF) and the leads 0xC0, 0xC1
    // and 0xF5–0xFF fall through to 0.
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    // A sequence cut short by the end of text is not UTF-8.
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
    }
    // Over-long forms, surrogates and code points beyond U+10FFFF.
    const auto second = static_cast<unsigned char>(text[1]);
    // For example, E0 80 80 would be an over-long U+0000, ED A0 80 a surrogate, and F4 90 80 80
    // lies above U+10FFFF.
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second >= 0xA0) return 0;
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second >= 0x90) return 0;
    return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            Append(out, "\\u%04x", c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const size_t length = Utf8Length(text); length > 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        } else {
            out += "\\ufffd";
        }
        text.remove_prefix(1);
    }
    out += '"';
}

TextOutput::TextOutput(const std::vector<Target>& targets, OutputStream& out,
                       const OutputChoice& choice)
    : RunOutput(targets, out), choice_(choice) {
    size_t widest = 0;
    for (const Target& target : targets)
        widest = std::max(widest, target.given.size());
    // The width is capped at 255 so the %-*s field width stays small. Longer names simply run past
    // the column.
    width_ = static_cast<int>(std::min<size_t>(widest, 255));
}

void TextOutput::Host(uint32_t host) {
    line_ = targets_[host].given;
    line_ += '\n';
    out_.Write(line_);
}

void TextOutput::OnOutcome(const Outcome& outcome, const HostStats& stats) {
    if (choice_.alive) {
        // With -a, a host is printed on the reply that makes its count exactly 1, so it appears
        // once. This relies on stats already counting this outcome.
        if (outcome.kind == OutcomeKind::kReply && stats.received == 1) Host(outcome.host);
        return;
    }
    // With -u, hosts are printed only when they finish, and quiet mode drops the per-answer lines.
    if (choice_.unreachable || choice_.quiet) return;
    line_.clear();
    Append(line_, "%-*s : [%" PRId64 "], ", width_, targets_[outcome.host].given.c_str(),
           outcome.sequence);
    switch (outcome.kind) {
        case OutcomeKind::kReply:
            Append(line_, "%d bytes, %.3f ms", choice_.packetSize,
                   Millis(static_cast<double>(outcome.rttUs)));
            break;
        case OutcomeKind::kErrorAnswer:
            line_ += "from ";
            line_ += outcome.from;
            line_ += ": ";
            line_ += outcome.text;
            break;
        case OutcomeKind::kTimeout:
            line_ += "timed out";
            break;
        case OutcomeKind::kSendFailed:
            line_ += "not sent: ";
            line_ += outcome.text;
            break;
    }
    // Without a reply there is no average, so the literal text NaN is printed.
    if (stats.received > 0) {
        Append(line_, " (%.3f avg, %" PRId64 "%% loss)\n", Millis(stats.AverageUs()),
               stats.LossPercent());
    } else {
        Append(line_, " (NaN avg, %" PRId64 "%% loss)\n", stats.LossPercent());
    }
    out_.Write(line_);
}

void TextOutput::OnHostFinished(uint32_t host, const HostStats& stats) {
    // A host counts as unreachable only if its whole run brought no reply.
    if (choice_.unreachable && stats.received == 0) Host(host);
}

void TextOutput::Summaries(const std::vector<HostStats>& stats) {
    // With -a or -u the summaries appear only if -q is also given.
    if ((choice_.alive || choice_.unreachable) && !choice_.quiet) return;
    for (size_t i = 0; i < stats.size(); ++i) {
        const HostStats& s = stats[i];
        line_.clear();
        Append(line_, "%-*s : xmt/rcv/%%loss = %" PRId64 "/%" PRId64 "/%" PRId64 "%%", width_,
               targets_[i].given.c_str(), s.sent, s.received, s.LossPercent());
        if (s.received > 0) {
            Append(line_, ", min/avg/max = %.3f/%.3f/%.3f", Millis(static_cast<double>(s.minUs)),
                   Millis(s.AverageUs()), Millis(static_cast<double>(s.maxUs)));
        }
        line_ += '\n';
        out_.Write(line_);
    }
}

JsonOutput::JsonOutput(const std::vector<Target>& targets, OutputStream& out, bool quiet)
    : RunOutput(targets, out), quiet_(quiet) {}

void JsonOutput::Begin(const char* type, uint32_t host) {
    line_ = "{\"type\":\"";
    line_ += type;
    line_ += "\",\"host\":";
    // Every object begins with type, host and address. Callers append their own fields and close
    // it with "}\n".
    AppendJsonString(line_, targets_[host].given);
    line_ += ",\"address\":";
    AppendJsonString(line_, targets_[host].address);
}

void JsonOutput::OnOutcome(const Outcome& outcome, const HostStats& /*stats*/) {
    if (quiet_) return;
    // The array is indexed by the enum's value, so its order has to follow the declaration order
    // of OutcomeKind.
    static constexpr const char* kTypes[] = {"reply", "error", "timeout", "send-error"};
    Begin(kTypes[static_cast<int>(outcome.kind)], outcome.host);
    Append(line_, ",\"seq\":%" PRId64 ",\"status\":", outcome.sequence);
    switch (outcome.kind) {
        case OutcomeKind::kReply:
            AppendJsonString(line_, "OK");
            break;
        case OutcomeKind::kTimeout:
            AppendJsonString(line_, "Timeout.");
            break;
        case OutcomeKind::kErrorAnswer:
            AppendJsonString(line_, outcome.text);
            line_ += ",\"from\":";
            AppendJsonString(line_, outcome.from);
            break;
        case OutcomeKind::kSendFailed:
            AppendJsonString(line_, outcome.text);
            Append(line_, ",\"code\":%d", outcome.code);
            break;
    }
    // A negative rttUs means there was no round trip, and it is written as JSON null.
    if (outcome.rttUs >= 0) {
        Append(line_, ",\"rtt_ms\":%.3f}\n", Millis(static_cast<double>(outcome.rttUs)));
    } else {
        line_ += ",\"rtt_ms\":null}\n";
    }
    out_.Write(line_);
}

void JsonOutput::Summaries(const std::vector<HostStats>& stats) {
    for (size_t i = 0; i < stats.size(); ++i) {
        const HostStats& s = stats[i];
        Begin("summary", static_cast<uint32_t>(i));
        Append(line_, ",\"sent\":%" PRId64 ",\"received\":%" PRId64 ",\"loss_pct\":%.3f", s.sent,
               s.received, 100.0 * s.LossFraction());
        if (s.received > 0) {
            Append(line_, ",\"min_ms\":%.3f,\"avg_ms\":%.3f,\"max_ms\":%.3f,\"mdev_ms\":%.3f}\n",
                   Millis(static_cast<double>(s.minUs)), Millis(s.AverageUs()),
                   Millis(static_cast<double>(s.maxUs)), Millis(s.DeviationUs()));
        } else {
            // Without replies every time field is still present, as null, so each summary object
            // has the same keys.
            line_ += ",\"min_ms\":null,\"avg_ms\":null,\"max_ms\":null,\"mdev_ms\":null}\n";
        }
        out_.Write(line_);
    }
}

}  // namespace app
