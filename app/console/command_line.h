// The tool's command line: the window's host, a console run with the options ping's users
// know, or a run over many hosts with the options fping's users know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

enum class AddressFamily { kAny, kIpv4, kIpv6 };

struct CommandLine {
    std::string program = "pingtool";
    std::vector<std::string> hosts;   // every argument that is no option
    std::optional<std::string> host;  // the first of them
    bool console = false;             // --console, or any option of a console run
    bool monitor = false;             // --monitor: the monitor window over the hosts
    bool help = false;
    bool version = false;
    std::string helpText;
    std::string error;  // what is wrong with a bad command line (exit status 2)

    // What is not given stays as the window has it, or as the many-hosts run defaults.
    std::optional<int32_t> count;  // requests (per host)
    std::optional<int32_t> intervalMs;
    std::optional<int32_t> packetSize;  // of the ICMP message: the data bytes + 8
    std::optional<int32_t> timeToLive;
    std::optional<int32_t> timeoutMs;  // per request
    std::optional<bool> dontFragment;
    AddressFamily family = AddressFamily::kAny;

    // A run over many hosts: several hosts, a file or a range, or one of its options.
    bool many = false;
    std::vector<std::string> files;  // -f; "-" is standard input
    bool range = false;              // -g: the hosts are a prefix or FIRST LAST
    bool alive = false;              // -a
    bool unreachable = false;        // -u
    bool quiet = false;              // -q
    bool loop = false;               // -l
    bool json = false;               // -J
    std::optional<double> rate;      // requests per second in all
};

CommandLine ParseCommandLine(int argc, char** argv);

// The version the tool reports.
const char* ToolVersion();

}  // namespace app
