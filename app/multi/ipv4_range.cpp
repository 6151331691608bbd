/*
 * Turns the arguments of -g into an inclusive span of IPv4 addresses held as 32-bit numbers, or
 * into an error text. One argument with a slash is read as a prefix and two as first and last, and
 * either result is then capped at kMostRangeAddresses.
 */
#include "app/multi/ipv4_range.h"

#include "app/multi/host_text.h"

namespace app {

namespace {

Ipv4Range Refuse(std::string error) {
    Ipv4Range range;
    range.error = std::move(error);
    return range;
}

Ipv4Range FromPrefix(const std::string& text) {
    const size_t slash = text.find('/');
    const auto base = ParseDottedQuad(text.substr(0, slash));
    if (!base) return Refuse(Quoted(text) + " is not an IPv4 prefix such as 198.18.0.0/18");
    const std::string bits = text.substr(slash + 1);
    if (bits.empty() || bits.size() > 2 ||
        bits.find_first_not_of("0123456789") != std::string::npos || std::stoi(bits) > 32) {
        return Refuse(Quoted(text) + ": the prefix length must be 0 to 32");
    }
    const int length = std::stoi(bits);
    const uint32_t mask = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
    Ipv4Range range;
    range.first = *base & mask;
    range.last = range.first | ~mask;
    // As fping does: a prefix's network and broadcast addresses are no hosts, but /31 and
    // /32 have nothing else.
    if (length < 31) {
        range.first += 1;
        range.last -= 1;
    }
    return range;
}

}  // namespace

Ipv4Range ParseIpv4Range(const std::vector<std::string>& arguments) {
    Ipv4Range range;
    if (arguments.size() == 1 && arguments[0].find('/') != std::string::npos) {
        range = FromPrefix(arguments[0]);
    } else if (arguments.size() == 2) {
        const auto first = ParseDottedQuad(arguments[0]);
        const auto last = ParseDottedQuad(arguments[1]);
        if (!first || !last) {
            // Names the argument that failed, and the first one when both did.
            return Refuse(Quoted(first ? arguments[1] : arguments[0]) +
                          " is not a dotted IPv4 address");
        }
        if (*first > *last) return Refuse("the range's first address comes after its last");
        range.first = *first;
        range.last = *last;
    } else {
        return Refuse("-g takes a prefix (198.18.0.0/18) or a first and a last address");
    }
    if (!range.error.empty()) return range;
    // A /12 prefix passes, since trimming leaves 1048574 addresses, but a first-to-last span of
    // 1048577 is refused.
    if (range.Count() > kMostRangeAddresses) {
        return Refuse("the range holds " + std::to_string(range.Count()) + " addresses; at most " +
                      std::to_string(kMostRangeAddresses) + " (a /12) are pinged in one run");
    }
    return range;
}

}  // namespace app
