// The hosts of a run: arguments, ranges and host files turned into addresses, with the
// refusals a user sees, before anything is sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/multi/target_list.h"

namespace {

using app::Family;

// Resolves "*.v4" to 192.0.2.1, "*.v6" and IPv6 texts to 2001:db8::1, "0x7F.0.0.1" to
// 127.0.0.1, and nothing else.
class FakeResolver : public app::Resolver {
  public:
    // Every host handed to Resolve, in order, so a test can check that the resolver was not
    // consulted at all.
    std::vector<std::string> asked;
    // Only a request for IPv4 resolves ".v4" names and "0x7F.0.0.1", and only a request for IPv6
    // resolves ".v6" names or texts holding ':'. So "b.v6", given with neither -4 nor -6, can only
    // get its address from an IPv6 request.
    std::optional<std::string> Resolve(const std::string& host, Family family,
                                       std::string* error) override {
        asked.push_back(host);
        const bool v6 = family == Family::kIpv6;
        if (!v6 && host.size() > 3 && host.substr(host.size() - 3) == ".v4") return "192.0.2.1";
        if (!v6 && host == "0x7F.0.0.1") return "127.0.0.1";
        if (v6 && (host.find(':') != std::string::npos ||
                   (host.size() > 3 && host.substr(host.size() - 3) == ".v6"))) {
            return "2001:db8::1";
        }
        *error = "11001: [11001] Host not found";
        return std::nullopt;
    }
};

// Flattens a list into one string: each target as given=address, with /6 for IPv6, then each shown
// problem in brackets, then "refused" when set. Every piece but "refused" ends in a space, which
// is why expected strings end either in a space or in "refused".
std::string Describe(const app::TargetList& list) {
    std::string out;
    for (const app::Target& t : list.targets) {
        out += t.given + "=" + t.address + (t.family == Family::kIpv6 ? "/6" : "") + " ";
    }
    for (const std::string& p : list.problems.Shown())
        out += "[" + p + "] ";
    if (list.refused) out += "refused";
    return out;
}

// range asks for -g handling of hosts; an empty family means neither -4 nor -6 was given.
struct Row {
    const char* name;
    std::vector<std::string> hosts;
    bool range;
    std::optional<Family> family;
    const char* expected;
};

TEST(Targets, ArgumentsAndRanges) {
    const Row rows[] = {
        {"plain addresses are read without the resolver",
         {"10.0.0.1", "1.2.3.4"},
         false,
         {},
         "10.0.0.1=10.0.0.1 1.2.3.4=1.2.3.4 "},
        {"the window's rule refuses a first piece 0",
         {"0.1.2.3"},
         false,
         {},
         "[\"0.1.2.3\" is not a dotted IPv4 address] "},
        {"other dotted forms go to the resolver",
         {"0x7F.0.0.1"},
         false,
         {},
         "0x7F.0.0.1=127.0.0.1 "},
        {"a name without -4 or -6 takes IPv6 when IPv4 has none",
         {"a.v4", "b.v6"},
         false,
         {},
         "a.v4=192.0.2.1 b.v6=2001:db8::1/6 "},
        {"a name that does not resolve is left out, the others stay",
         {"x.invalid", "1.2.3.4"},
         false,
         {},
         "1.2.3.4=1.2.3.4 [x.invalid: 11001: [11001] Host not found] "},
        {"-4 refuses IPv6 addresses",
         {"::1"},
         false,
         Family::kIpv4,
         "[\"::1\" is an IPv6 address, and -4 asks for IPv4] "},
        {"-6 refuses IPv4 addresses",
         {"1.2.3.4"},
         false,
         Family::kIpv6,
         "[\"1.2.3.4\" is an IPv4 address, and -6 asks for IPv6] "},
        {"no resolver is asked about garbage",
         {"a b", "\x01\xff"},
         false,
         {},
         "[\"a b\" is not a host name or address] [\"\\x01\\xFF\" is not a host name or "
         "address] "},
        {"a /30 without its network and broadcast",
         {"198.18.0.0/30"},
         true,
         {},
         "198.18.0.1=198.18.0.1 198.18.0.2=198.18.0.2 "},
        {"a /31 whole",
         {"198.18.0.4/31"},
         true,
         {},
         "198.18.0.4=198.18.0.4 198.18.0.5=198.18.0.5 "},
        {"a /32", {"198.18.0.7/32"}, true, {}, "198.18.0.7=198.18.0.7 "},
        {"first to last",
         {"198.18.0.254", "198.18.1.1"},
         true,
         {},
         "198.18.0.254=198.18.0.254 198.18.0.255=198.18.0.255 198.18.1.0=198.18.1.0 "
         "198.18.1.1=198.18.1.1 "},
        {"a reversed range",
         {"198.18.0.9", "198.18.0.1"},
         true,
         {},
         "[the range's first address comes after its last] refused"},
        {"more than 1,048,576 addresses",
         {"10.0.0.0/11"},
         true,
         {},
         "[the range holds 2097150 addresses; at most 1048576 (a /12) are pinged in one run] "
         "refused"},
        {"an address alone is no range",
         {"198.18.0.1"},
         true,
         {},
         "[-g takes a prefix (198.18.0.0/18) or a first and a last address] refused"},
        {"a prefix length beyond 32",
         {"198.18.0.0/33"},
         true,
         {},
         "[\"198.18.0.0/33\": the prefix length must be 0 to 32] refused"},
    };
    // A fresh resolver per row, so asked holds only that row's requests.
    for (const Row& row : rows) {
        FakeResolver resolver;
        app::TargetSources sources;
        sources.hosts = row.hosts;
        sources.range = row.range;
        sources.family = row.family;
        EXPECT_EQ(Describe(app::GatherTargets(sources, resolver)), row.expected) << row.name;
        // Only the garbage row checks asked, since the dotted-form row has to reach the resolver.
        if (std::string(row.name).find("garbage") != std::string::npos) {
            EXPECT_TRUE(resolver.asked.empty()) << row.name;
        }
    }
}

// Binary bytes, a line of a megabyte, comments, CR LF and a million lines: every good
// host kept, every bad line named (the first few in full, the rest counted), and no
// resolver asked about garbage.
TEST(Targets, AHostFileOfGarbageLosesNoGoodLine) {
    const std::string path = ::testing::TempDir() + "garbage_hosts.txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("# hosts\n10.0.0.1\r\n\n  10.0.0.2  # the second\n", file);
    std::fputs("\x7f\x45LF\x01\x02\n", file);             // line 5
    // A line of 1 << 20 = 1048576 bytes with no break inside it, far past the 1024-byte limit that
    // the expected message names.
    std::fputs(std::string(1 << 20, 'a').c_str(), file);  // line 6
    std::fputs("\n10.0.0.3 ignored words\n", file);
    constexpr int kLines = 1000000;
    for (int i = 0; i < kLines; ++i)
        std::fputs((i % 2 == 0) ? "198.18.0.1\n" : "\xc3\x28\n", file);
    std::fputs("10.0.0.4", file);  // no newline at the end
    std::fclose(file);

    FakeResolver resolver;
    app::TargetSources sources;
    sources.files = {path};
    const app::TargetList list = app::GatherTargets(sources, resolver);
    std::remove(path.c_str());
    ASSERT_EQ(list.targets.size(), 4u + kLines / 2);
    // Index 1 shows that the spaces and the trailing comment were stripped, index 2 that words
    // after the first are ignored, and the last entry that a final line without a break is read.
    EXPECT_EQ(list.targets[1].given, "10.0.0.2");
    EXPECT_EQ(list.targets[2].given, "10.0.0.3");
    EXPECT_EQ(list.targets.back().given, "10.0.0.4");
    EXPECT_FALSE(list.refused);
    const std::vector<std::string>& shown = list.problems.Shown();
    ASSERT_EQ(shown.size(), app::Problems::kShown);
    // rfind with position 0 is a prefix test: the message gives the line's length and begins to
    // quote it.
    EXPECT_EQ(shown[0].rfind(path + ":6: longer than 1024 bytes (1048576): aaaa", 0), 0u);
    EXPECT_EQ(shown[1], path + ":5: \"\\x7FELF\\x01\\x02\" is not a host name or address");
    EXPECT_EQ(shown[2], path + ":9: \"\\xC3(\" is not a host name or address");
    EXPECT_EQ(shown.size() + list.problems.NotShown(), 2u + kLines / 2);
    EXPECT_TRUE(resolver.asked.empty());
}

}  // namespace
