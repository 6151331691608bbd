/*
 * Turns the program's arguments into a CommandLine using CLI11. AddOptions binds the host list and
 * the flags of a run over many hosts straight to CommandLine fields. It binds the console options
 * to a Values scratch record instead. ParseCommandLine parses, then TakeValues copies into the
 * CommandLine only the options that were given, converting their units, so absent ones stay empty
 * optionals. Help or a parse error returns early with help or error set and TakeValues skipped.
 * The console and many flags are derived last, from which options appeared.
 */
#include "app/console/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>

#ifndef PINGTOOL_VERSION
// Used only when the build defines no version of its own.
#define PINGTOOL_VERSION "0"
#endif

namespace app {

namespace {

constexpr char kDescription[] =
    "Sends ICMP echo requests to HOST and prints one line per reply or error, as the\n"
    "window \"\xE5\xB7\xA5\xE5\x85\xB7 - PING\" lists them:\n"
    "  127.0.0.1 : OK \xEF\xBC\x8Ctime=0ms\n"
    "With a display and no option but HOST, the window opens with HOST in its host field;\n"
    "otherwise the requests go out from the terminal, one after another, and a run ends\n"
    "with its statistics.\n"
    "\n"
    "With several hosts, -f or -g, or any of -a -u -q -l -J --rate, every host is pinged\n"
    "in one run, as fping does: requests to all of them go out at once, answers are read\n"
    "as they come, and each host gets a summary line:\n"
    "  127.0.0.1 : xmt/rcv/%loss = 3/3/0%, min/avg/max = 0.031/0.045/0.060\n";

constexpr char kFooter[] =
    "\nHOST: a dotted IPv4 address (the window's rule: 1.2.3.4, 0x7F.0.0.1), an IPv6\n"
    "address, or a name, resolved once before the first request. The window takes dotted\n"
    "IPv4 addresses only. With several hosts, -c defaults to 1 and -W to 1 second.\n"
    "\n"
    "Exit status: 0 when every host answered (one host: when an echo reply came), 1 when\n"
    "some did not, 2 for a bad command line, address, range or file, or a name that does\n"
    "not resolve.\n"
#if defined(_WIN32)
    "\nRaw ICMP sockets need an administrator.\n";
#else
    "\nWithout root the tool pings through ICMP datagram sockets where\n"
    "net.ipv4.ping_group_range admits the user's group; otherwise it needs root. See\n"
    "pingtool(1) for the remedies.\n";
#endif

// Rounds to the nearest millisecond, for example 0.0015 s gives 2 and 0.0004 s gives 0; the option
// ranges keep the result within int32_t (3600 s is 3,600,000).
int32_t Milliseconds(double seconds) {
    return static_cast<int32_t>(std::lround(seconds * 1000.0));
}

// The options, each by its name.
struct Options {
    CLI::Option* count;
    CLI::Option* interval;
    CLI::Option* size;
    CLI::Option* ttl;
    CLI::Option* timeout;
    CLI::Option* pmtu;
    CLI::Option* ipv4;
    CLI::Option* ipv6;
    // Those of a run over many hosts.
    CLI::Option* file;
    CLI::Option* range;
    CLI::Option* alive;
    CLI::Option* unreachable;
    CLI::Option* quiet;
    CLI::Option* loop;
    CLI::Option* rate;
    CLI::Option* json;
    CLI::Option* monitor;
};

// Parsed values of the console options; the zero defaults are never read, since TakeValues copies
// a value only when its option's count is above zero.
struct Values {
    int32_t count = 0;
    double interval = 0;
    int32_t size = 0;
    int32_t ttl = 0;
    double timeout = 0;
    std::string pmtu;
    bool ipv4 = false;
    bool ipv6 = false;
};

Options AddOptions(CLI::App& app, CommandLine& line, Values& v) {
    Options o{};
    // A positional taking every argument that is not an option, so several hosts land here in
    // order.
    app.add_option("HOST", line.hosts,
                   "The hosts to ping; with -g, a prefix (198.18.0.0/18) or a first and a "
                   "last address");
    app.add_flag("--console", line.console, "Runs in the terminal, also with a display");
    // A value outside the range makes parse throw a ParseError, which becomes line.error.
    o.count = app.add_option("-c,--count", v.count,
                             "Sends N requests (to each host; default 11: the window's "
                             "count 10, plus one; 1 with several hosts)")
                  ->type_name("N")
                  ->check(CLI::Range(1, 1000000));
    o.interval = app.add_option("-i,--interval", v.interval,
                                "Pauses SECONDS after each request; with several hosts, "
                                "between two requests to the same host (0.1)")
                     ->type_name("SECONDS")
                     ->check(CLI::Range(0.0, 3600.0));
    // The count of data bytes; TakeValues adds the 8-byte header, so 56 gives a packetSize of 64.
    o.size = app.add_option("-s,--size", v.size,
                            "Sends BYTES of data behind the 8-byte echo header (56)")
                 ->type_name("BYTES")
                 ->check(CLI::Range(0, 65507));
    o.ttl = app.add_option("-t,--ttl", v.ttl, "Sends with the time to live N (the system's)")
                ->type_name("N")
                ->check(CLI::Range(1, 255));
    o.timeout = app.add_option("-W,--timeout", v.timeout,
                               "Waits SECONDS for each reply (3; 1 with several hosts)")
                    ->type_name("SECONDS")
                    ->check(CLI::Range(0.001, 2147.483));
    o.pmtu = app.add_option("-M,--pmtudisc", v.pmtu, "do: sets the don't-fragment flag; dont: not")
                 ->type_name("do|dont")
                 ->check(CLI::IsMember({"do", "dont"}));
    o.ipv4 = app.add_flag("-4", v.ipv4, "Pings over IPv4 only");
    o.ipv6 = app.add_flag("-6", v.ipv6, "Pings over IPv6; names resolve to IPv6 addresses");
    // Giving both -4 and -6 is a parse error, so at most one of them sets family.
    o.ipv4->excludes(o.ipv6);

    o.file = app.add_option("-f,--file", line.files,
                            "Reads hosts from FILE, one per line (- for standard input; "
                            "blank lines and # comments skipped)")
                 ->type_name("FILE");
    o.range = app.add_flag("-g,--generate", line.range,
                           "The hosts are a range: a prefix or FIRST LAST (IPv4)");
    o.alive =
        app.add_flag("-a,--alive", line.alive, "Prints the hosts that answered, one per line");
    o.unreachable = app.add_flag("-u,--unreachable", line.unreachable,
                                 "Prints the hosts that did not answer, one per line");
    o.quiet = app.add_flag("-q,--quiet", line.quiet,
                           "No line per answer; a summary line per host at the end");
    o.loop = app.add_flag("-l,--loop", line.loop, "Pings every host every -i seconds until Ctrl+C");
    o.rate = app.add_option("--rate", line.rate,
                            "Sends at most N requests per second in all (default: as fast "
                            "as every answer can still be read)")
                 ->type_name("N")
                 ->check(CLI::Range(0.001, 1e9));
    o.json = app.add_flag("-J,--json", line.json,
                          "Writes JSON Lines: an object per answer or time-out, and a "
                          "summary per host");
    o.monitor = app.add_flag("--monitor", line.monitor,
                             "Opens the monitor window over the hosts: a table and a chart of "
                             "their round trips, live (-i: the pace, 1 s)");
    // -i, -W, -s, -t and -M stay allowed with --monitor; the listed options make a parse error
    // when given with it.
    for (CLI::Option* other : {o.count, o.alive, o.unreachable, o.quiet, o.loop, o.json, o.rate})
        o.monitor->excludes(other);
    o.alive->excludes(o.unreachable);
    o.json->excludes(o.alive)->excludes(o.unreachable);
    o.loop->excludes(o.count);
    // A plain flag rather than CLI11's version flag, so -V throws nothing and reaches TakeValues
    // like any other flag.
    app.add_flag("-V,--version", line.version, "Prints the version and ends");
    return o;
}

void TakeValues(const Options& o, const Values& v, CommandLine& line) {
    if (!line.hosts.empty()) line.host = line.hosts.front();
    for (const CLI::Option* option :
         {o.count, o.interval, o.size, o.ttl, o.timeout, o.pmtu, o.ipv4, o.ipv6}) {
        // Any ping-style option sends even a single host to the terminal instead of the window.
        line.console = line.console || option->count() > 0;
    }
    if (o.count->count() > 0) line.count = v.count;
    if (o.interval->count() > 0) line.intervalMs = Milliseconds(v.interval);
    // For example, -s 65507 gives 65515.
    if (o.size->count() > 0) line.packetSize = v.size + 8;
    if (o.ttl->count() > 0) line.timeToLive = v.ttl;
    // Keeps the wait at 1 ms or more after rounding.
    if (o.timeout->count() > 0) line.timeoutMs = std::max(1, Milliseconds(v.timeout));
    // "do" sets the don't-fragment flag and "dont" clears it; the option's IsMember check admits
    // nothing else.
    if (o.pmtu->count() > 0) line.dontFragment = v.pmtu == "do";
    if (o.ipv4->count() > 0) line.family = AddressFamily::kIpv4;
    if (o.ipv6->count() > 0) line.family = AddressFamily::kIpv6;
    // For example, "pingtool a b" sets many, and so console; --monitor is in neither list, so with
    // one host it does not set many.
    line.many = line.hosts.size() > 1;
    for (const CLI::Option* option :
         {o.file, o.range, o.alive, o.unreachable, o.quiet, o.loop, o.rate, o.json}) {
        line.many = line.many || option->count() > 0;
    }
    line.console = line.console || line.many;
}

}  // namespace

const char* ToolVersion() {
    return PINGTOOL_VERSION;
}

CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine line;
    // An empty or missing argv[0] keeps the default program name.
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') line.program = argv[0];

    CLI::App app{kDescription, "pingtool"};
    app.footer(kFooter);
    app.set_help_flag("-h,--help", "Shows this text");
    Values values;
    const Options options = AddOptions(app, line, values);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        line.help = true;
        line.helpText = app.help();
        return line;
    } catch (const CLI::ParseError& e) {
        line.error = e.what();
        return line;
    }
    // Runs only after a successful parse, because help and errors returned above.
    TakeValues(options, values, line);
    return line;
}

}  // namespace app
