// What a run over many hosts writes on standard output, in two forms over the same
// records: lines as fping's users read them, and JSON Lines for programs.
#pragma once

#include <string>
#include <vector>

#include "app/console/output_stream.h"
#include "app/multi/multi_run.h"

namespace app {

struct OutputChoice {
    bool quiet = false;        // no line per answer; summaries at the end
    bool alive = false;        // only the hosts that answered
    bool unreachable = false;  // only the hosts that did not
    int32_t packetSize = 64;   // of the ICMP message, as a reply line tells it
};

class RunOutput : public RunSink {
  public:
    RunOutput(const std::vector<Target>& targets, OutputStream& out)
        : targets_(targets), out_(out) {}
    // The summary of every host, at the end of the run.
    virtual void Summaries(const std::vector<HostStats>& stats) = 0;

  protected:
    const std::vector<Target>& targets_;
    OutputStream& out_;
};

// "HOST : [0], 64 bytes, 0.045 ms (0.045 avg, 0% loss)" per answer, and at the end
// "HOST : xmt/rcv/%loss = 3/3/0%, min/avg/max = 0.031/0.045/0.060"; with -a or -u only
// the hosts, as they were given.
class TextOutput : public RunOutput {
  public:
    TextOutput(const std::vector<Target>& targets, OutputStream& out, const OutputChoice& choice);
    void OnOutcome(const Outcome& outcome, const HostStats& stats) override;
    void OnHostFinished(uint32_t host, const HostStats& stats) override;
    void Summaries(const std::vector<HostStats>& stats) override;

  private:
    void Host(uint32_t host);

    OutputChoice choice_;
    int width_ = 0;  // of the longest host, for the columns
    std::string line_;
};

// One object per answer or time-out and one summary object per host; every line is one
// JSON object. The keys are listed in the README and pingtool(1).
class JsonOutput : public RunOutput {
  public:
    JsonOutput(const std::vector<Target>& targets, OutputStream& out, bool quiet);
    void OnOutcome(const Outcome& outcome, const HostStats& stats) override;
    void Summaries(const std::vector<HostStats>& stats) override;

  private:
    void Begin(const char* type, uint32_t host);

    bool quiet_;
    std::string line_;
};

// A JSON string literal of text: quotes, backslashes and control characters escaped, and
// bytes that are no UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace app
