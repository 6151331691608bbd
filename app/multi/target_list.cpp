/*
 * Builds the target list of a run from a -g range or from host arguments, then from host files,
 * and turns every host into one address before the run starts. Gatherer holds the sources, the
 * resolver and the list being filled. Run reads each source, Add sorts each host text into a plain
 * IPv4 address, an IPv6 or dotted IPv4 text, or a name, and Resolve tries each allowed family.
 * Problems keeps the first kShown messages and counts the rest, and hosts past kMostTargets are
 * counted in excess_ and refuse the whole list.
 */
#include "app/multi/target_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/multi/host_file.h"
#include "app/multi/ipv4_range.h"
#include "app/unit1/is_valid_ipv4.h"
#include "component/crvcore/crvcore.h"

namespace app {

namespace {

bool StartsLikeANumber(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '$';
}

class Gatherer {
  public:
    Gatherer(const TargetSources& sources, Resolver& resolver, TargetList& list)
        : sources_(sources), resolver_(resolver), list_(list) {}

    // With a range, sources_.hosts hold its bounds and are not added as hosts.
    void Run() {
        if (sources_.range) {
            AddRange();
        } else {
            for (const std::string& host : sources_.hosts)
                Add(host, "");
        }
        for (const std::string& file : sources_.files)
            AddFile(file);
        if (excess_ > 0) {
            // Reports the full count of hosts seen, which is kMostTargets plus the ones not kept.
            list_.problems.Add(std::to_string(kMostTargets + excess_) + " hosts; at most " +
                               std::to_string(kMostTargets) + " are pinged in one run");
            list_.refused = true;
        }
    }

  private:
    void AddRange() {
        const Ipv4Range range = ParseIpv4Range(sources_.hosts);
        if (!range.error.empty()) {
            list_.problems.Add(range.error);
            list_.refused = true;
            return;
        }
        if (sources_.family == Family::kIpv6) {
            list_.problems.Add("-g gives IPv4 addresses, and -6 asks for IPv6");
            list_.refused = true;
            return;
        }
        list_.targets.reserve(range.Count());
        for (uint64_t a = range.first; a <= range.last; ++a) {
            std::string text = FormatIpv4(static_cast<uint32_t>(a));
            // A braced list is evaluated left to right, so given is copied before address takes
            // the text.
            list_.targets.push_back({text, std::move(text), Family::kIpv4});
        }
    }

    void AddFile(const std::string& name) {
        const bool standardInput = name == "-";
        // "-" reads standard input, which is never closed here.
        std::FILE* in = standardInput ? stdin : std::fopen(name.c_str(), "rb");
        if (in == nullptr) {
            list_.problems.Add(name + ": " + std::strerror(errno));
            return;
        }
        // ReadHostFile is given only the room left under kMostTargets.
        const size_t room =
            kMostTargets > list_.targets.size() ? kMostTargets - list_.targets.size() : 0;
        const HostFile file = ReadHostFile(in, room, &excess_);
        if (!standardInput) std::fclose(in);
        const std::string shown = standardInput ? std::string("standard input") : name;
        if (file.readFailed) list_.problems.Add(shown + ": the file could not be read to its end");
        for (const BadLine& bad : file.bad)
            list_.problems.Add(shown + ":" + std::to_string(bad.line) + ": " + bad.reason);
        list_.problems.AddNotShown(file.badNotKept);
        for (const HostLine& host : file.hosts)
            Add(host.text, shown + ":" + std::to_string(host.line) + ": ");
    }

    void Add(const std::string& text, const std::string& where) {
        // Hosts from the arguments and from earlier files may already have filled the list.
        if (list_.targets.size() >= kMostTargets) {
            ++excess_;
            return;
        }
        const std::optional<Family> wanted = sources_.family;
        if (const auto plain = ParsePlainIpv4(text)) {
            if (wanted == Family::kIpv6)
                return Refuse(where, text, "is an IPv4 address, and -6 asks for IPv6");
            list_.targets.push_back({text, FormatIpv4(*plain), Family::kIpv4});
            return;
        }
        switch (ClassifyHost(text)) {
            case HostKind::kIpv6:
                if (wanted == Family::kIpv4)
                    return Refuse(where, text, "is an IPv6 address, and -4 asks for IPv4");
                return Resolve(text, where, {Family::kIpv6});
            case HostKind::kDottedIpv4:
                // A text that ClassifyHost calls dotted still has to pass IsValidIPv4 before it is
                // resolved.
                if (!IsValidIPv4(crvcore::FromAnsi(text)))
                    return Refuse(where, text, "is not a dotted IPv4 address");
                if (wanted == Family::kIpv6)
                    return Refuse(where, text, "is an IPv4 address, and -6 asks for IPv6");
                return Resolve(text, where, {Family::kIpv4});
            case HostKind::kName:
                if (!IsHostName(text)) return Refuse(where, text, "is not a host name or address");
                if (wanted) return Resolve(text, where, {*wanted});
                // A name without -4 or -6: its IPv4 address, else its IPv6 one.
                return Resolve(text, where, {Family::kIpv4, Family::kIpv6});
        }
    }

    void Resolve(const std::string& text, const std::string& where,
                 std::initializer_list<Family> families) {
        std::string firstError;
        for (const Family family : families) {
            std::string error;
            // The first family that resolves wins, so a name with both kinds of address becomes
            // IPv4 unless -6 is given.
            if (auto address = resolver_.Resolve(text, family, &error)) {
                list_.targets.push_back({text, std::move(*address), family});
                return;
            }
            // Only the first non-empty error is reported, so a name that fails both families shows
            // the IPv4 reason when it has one.
            if (firstError.empty()) firstError = error;
        }
        std::string message = where;
        message += Printable(text);
        message += ": ";
        message += firstError;
        list_.problems.Add(std::move(message));
    }

    void Refuse(const std::string& where, const std::string& text, const char* why) {
        std::string message = where;
        message += Quoted(text);
        message += ' ';
        message += why;
        list_.problems.Add(std::move(message));
    }

    const TargetSources& sources_;
    Resolver& resolver_;
    TargetList& list_;
    uint64_t excess_ = 0;
};

}  // namespace

void Problems::Add(std::string message) {
    // With 25 problems, 20 are kept and NotShown gives 5.
    if (shown_.size() < kShown) {
        shown_.push_back(std::move(message));
    } else {
        ++notShown_;
    }
}

TargetList GatherTargets(const TargetSources& sources, Resolver& resolver) {
    TargetList list;
    Gatherer(sources, resolver, list).Run();
    return list;
}

HostKind ClassifyHost(const std::string& text) {
    // A colon anywhere makes the text IPv6 before any dot is looked at.
    if (text.find(':') != std::string::npos) return HostKind::kIpv6;
    if (text.find('.') == std::string::npos) return HostKind::kName;
    size_t at = 0;
    // A trailing dot gives one last empty piece, and empty or blank pieces never make the text a
    // name.
    while (at <= text.size()) {
        size_t end = text.find('.', at);
        if (end == std::string::npos) end = text.size();
        size_t first = at;
        while (first < end && (text[first] == ' ' || text[first] == '\r' || text[first] == '\n'))
            ++first;
        // Only the first character of a piece is judged, so "1.2abc.3.4" counts as dotted and
        // "1.a2.3.4" as a name.
        if (first < end && !StartsLikeANumber(text[first])) return HostKind::kName;
        at = end + 1;
    }
    return HostKind::kDottedIpv4;
}

}  // namespace app
