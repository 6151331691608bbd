// A file of hosts, one per line: blank lines and "#" comments skipped, the first word of a
// line taken. Read in blocks, so that a line of a megabyte or a million lines cost no more
// than their bytes; a line too long to hold a host is refused without being kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace app {

inline constexpr size_t kLongestHostLine = 1024;

struct HostLine {
    std::string text;
    uint64_t line = 0;
};

struct BadLine {
    uint64_t line = 0;
    std::string reason;  // what is wrong, with the line's start as a message may show it
};

struct HostFile {
    static constexpr size_t kBadLinesKept = 20;
    std::vector<HostLine> hosts;
    std::vector<BadLine> bad;  // the first kBadLinesKept
    uint64_t badNotKept = 0;
    bool readFailed = false;  // the stream reported an error before its end
};

// Reads every line of in; hostLimit bounds the hosts kept (the rest are counted in
// excess).
HostFile ReadHostFile(std::FILE* in, size_t hostLimit, uint64_t* excess);

}  // namespace app
