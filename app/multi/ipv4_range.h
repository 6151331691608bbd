// The addresses of -g: a prefix ("198.18.0.0/18", without its network and broadcast
// addresses below /31) or the addresses from FIRST to LAST, both included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

inline constexpr uint64_t kMostRangeAddresses = 1048576;

struct Ipv4Range {
    uint32_t first = 0;
    uint32_t last = 0;  // included
    std::string error;  // why the arguments are no range; empty when they are

    uint64_t Count() const { return error.empty() ? uint64_t{last} - first + 1 : 0; }
};

// One argument (a prefix) or two (FIRST LAST); more than kMostRangeAddresses is refused.
Ipv4Range ParseIpv4Range(const std::vector<std::string>& arguments);

}  // namespace app
