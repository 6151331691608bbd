// The hosts of a many-hosts run, from the command line, host files and a range, each
// turned into one address before the first request: names are resolved once here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/multi/host_text.h"

namespace app {

inline constexpr size_t kMostTargets = 1048576;

struct Target {
    std::string given;    // as the user wrote it
    std::string address;  // where its requests go, as the engine writes addresses
    Family family = Family::kIpv4;
};

// Turns a name or an address text into the address of one family, as the engine does.
class Resolver {
  public:
    virtual ~Resolver() = default;
    // The address, or nothing with the reason in *error.
    virtual std::optional<std::string> Resolve(const std::string& host, Family family,
                                               std::string* error) = 0;
};

struct TargetSources {
    std::vector<std::string> hosts;  // the arguments; with range, they are the range
    std::vector<std::string> files;  // "-" is standard input
    bool range = false;
    std::optional<Family> family;  // -4 or -6
};

// What was wrong with the sources: the first few messages in full, the rest counted.
class Problems {
  public:
    static constexpr size_t kShown = 20;
    void Add(std::string message);
    void AddNotShown(uint64_t count) { notShown_ += count; }
    const std::vector<std::string>& Shown() const { return shown_; }
    uint64_t NotShown() const { return notShown_; }
    bool Any() const { return !shown_.empty() || notShown_ > 0; }

  private:
    std::vector<std::string> shown_;
    uint64_t notShown_ = 0;
};

struct TargetList {
    std::vector<Target> targets;
    Problems problems;
    bool refused = false;  // nothing is to be pinged: too many hosts, or no range
};

TargetList GatherTargets(const TargetSources& sources, Resolver& resolver);

// Whether a host text is meant as an address of one family or as a name: a text with a
// colon is IPv6, one with a dot whose every piece starts like a number (a digit, a sign
// or "$") is a dotted IPv4 address to the window's rule, anything else a name.
enum class HostKind { kDottedIpv4, kIpv6, kName };
HostKind ClassifyHost(const std::string& text);

}  // namespace app
