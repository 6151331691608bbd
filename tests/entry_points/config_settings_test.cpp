// Settings with rules of their own through the Config method of the loaded engine module:
// units and limits, settings that imply others, process-wide ones, the last error, and
// what a reset restores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/entry_points/config_support.h"

namespace {

using namespace configtest;

// One object runs the steps in order, so each step starts from the state the previous one left.
// Switching the unit never rescales the stored number: 2500 set in milliseconds still reads 2500
// in seconds. The 2147483 limit is the same in both units (5000000 in seconds and 3000000 in
// milliseconds both give it), and in every step the Timeout property and the Config answer agree.
TEST(Config, TimeoutInMillisecondsChangesTheUnit) {
    Ping ping;
    struct Step {
        const char* setting;  // Config string, or null for the Timeout property
        intptr_t property;
        const char* timeout;
        intptr_t timeoutProperty;
        const char* unitAnswer;
    };
    const Step steps[] = {
        {"TimeoutInMilliseconds=true", 0, "60", 60, "1"},
        {"TimeoutInMilliseconds=1", 0, "60", 60, "1"},
        {"Timeout=2500", 0, "2500", 2500, "1"},
        {"TimeoutInMilliseconds=false", 0, "2500", 2500, "0"},
        {"Timeout=5000000", 0, "2147483", 2147483, "0"},
        {"TimeoutInMilliseconds=yes", 0, "2147483", 2147483, "1"},
        {"Timeout=3000000", 0, "2147483", 2147483, "1"},
        {nullptr, 750, "750", 750, "1"},
        {"TimeoutInMilliseconds=no", 0, "750", 750, "0"},
        {"Timeout=-5", 0, "-5", -5, "0"},
        {"TimeoutInMilliseconds=1", 0, "-5", -5, "1"},
        // the helper-library switch sets 60 in whatever unit is current
        {"Timeout=5", 0, "5", 5, "1"},
        {"UseICMPDLL=yes", 0, "60", 60, "1"},
        {"TimeoutInMilliseconds=0", 0, "60", 60, "0"},
        {"Timeout=5", 0, "5", 5, "0"},
        {"UseIPHLPDLL=TRUE", 0, "60", 60, "0"},
        {"Timeout=5", 0, "5", 5, "0"},
        {"UseICMPDLL=on", 0, "5", 5, "0"},
        {"UseIPHLPDLL=0", 0, "5", 5, "0"},
    };
    for (const Step& step : steps) {
        const std::string what = step.setting != nullptr ? step.setting : "Timeout property";
        if (step.setting != nullptr) {
            Apply(ping, step.setting);
        } else {
            // A null setting means the value goes through the Timeout property, which must accept
            // it.
            ASSERT_EQ(ping.Set(CORVANE_PING_TIMEOUT, step.property), 0);
        }
        EXPECT_EQ(Query(ping, "Timeout"), step.timeout) << what;
        EXPECT_EQ(ping.Get(CORVANE_PING_TIMEOUT), step.timeoutProperty) << what;
        EXPECT_EQ(Query(ping, "TimeoutInMilliseconds"), step.unitAnswer) << what;
    }
    // The last writes, "on" and "0", read as off, so both switches end False.
    EXPECT_EQ(Query(ping, "UseICMPDLL"), "False");
    EXPECT_EQ(Query(ping, "UseIPHLPDLL"), "False");
}

// Each row starts a new object at Timeout=5, optionally in milliseconds. A switch value that reads
// as on ("yes", "1", "TRUE", "true") sets Timeout to 60 and leaves the unit alone, while "on" and
// "false" read as off and keep 5.
TEST(Config, HelperLibrarySwitchesSetTheTimeout) {
    struct Row {
        const char* setting;
        bool millis;
        const char* flagName;
        const char* flag;
        const char* timeout;
    };
    const Row rows[] = {
        {"UseICMPDLL=yes", false, "UseICMPDLL", "True", "60"},
        {"UseICMPDLL=yes", true, "UseICMPDLL", "True", "60"},
        {"UseICMPDLL=1", false, "UseICMPDLL", "True", "60"},
        {"UseICMPDLL=on", false, "UseICMPDLL", "False", "5"},
        {"UseICMPDLL=false", true, "UseICMPDLL", "False", "5"},
        {"UseIPHLPDLL=TRUE", false, "UseIPHLPDLL", "True", "60"},
        {"UseIPHLPDLL=true", true, "UseIPHLPDLL", "True", "60"},
        {"UseIPHLPDLL=on", false, "UseIPHLPDLL", "False", "5"},
    };
    for (const Row& row : rows) {
        Ping ping;
        if (row.millis) Apply(ping, "TimeoutInMilliseconds=1");
        Apply(ping, "Timeout=5");
        Apply(ping, row.setting);
        EXPECT_EQ(Query(ping, row.flagName), row.flag) << row.setting;
        EXPECT_EQ(Query(ping, "Timeout"), row.timeout) << row.setting;
        EXPECT_EQ(Query(ping, "TimeoutInMilliseconds"), row.millis ? "1" : "0") << row.setting;
    }
}

// Each value is written under both names and read under both, and the two must agree. Values above
// 65536 give 65536, and so do -1, -100, 4294967295 (which wraps to -1) and 0x80000000 (which wraps
// to a negative 32-bit number). Values up to 65536, including 0, are kept, with no lower limit.
TEST(Config, MaxPacketSizeLimits) {
    struct Row {
        const char* value;
        const char* answer;
    };
    const Row rows[] = {
        {"100000", "65536"},     {"65537", "65536"}, {"65536", "65536"}, {"0x10000", "65536"},
        {"65535", "65535"},      {"-1", "65536"},    {"-100", "65536"},  {"4294967295", "65536"},
        {"0x80000000", "65536"}, {"100", "100"},     {"80", "80"},       {"0", "0"},
    };
    for (const Row& row : rows) {
        for (const char* name : {"MaxPacketSize", "MaxMessageSize"}) {
            Ping ping;
            const std::string setting = std::string(name) + "=" + row.value;
            Apply(ping, setting);
            EXPECT_EQ(Query(ping, "MaxPacketSize"), row.answer) << setting;
            EXPECT_EQ(Query(ping, "MaxMessageSize"), row.answer) << setting;
        }
    }
}

// One object runs the steps in order. In them UseInternalSecurityAPI turns True exactly when the
// protocol value has both the 4096 and 8192 bits: 12288 = 4096 + 8192, 16320 = 12288 + 4032, and
// -1 has every bit, while 4096 or 8192 alone and the initial 4032 give False. Once
// UseInternalSecurityAPI=true is written, a protocol value without those bits no longer turns it
// off; only writing false does.
TEST(Config, SecurityProtocolsImplyTheInternalSecurityApi) {
    Ping ping;
    struct Step {
        const char* setting;
        const char* internalApi;
    };
    const Step steps[] = {
        {"SSLEnabledProtocols=12288", "True"},     {"SSLEnabledProtocols=4032", "False"},
        {"SSLEnabledProtocols=8192", "False"},     {"SSLEnabledProtocols=4096", "False"},
        {"SSLEnabledProtocols=16320", "True"},     {"SSLEnabledProtocols=0", "False"},
        {"SSLEnabledProtocols=0x3000", "True"},    {"SSLEnabledProtocols=-1", "True"},
        {"SSLEnabledProtocols=4032", "False"},     {"UseInternalSecurityAPI=true", "True"},
        {"SSLEnabledProtocols=12288", "True"},     {"SSLEnabledProtocols=4032", "True"},
        {"UseInternalSecurityAPI=false", "False"},
    };
    for (const Step& step : steps) {
        Apply(ping, step.setting);
        EXPECT_EQ(Query(ping, "UseInternalSecurityAPI"), step.internalApi) << step.setting;
    }
    // Writing UseInternalSecurityAPI leaves the protocol value as the last protocol write set it.
    EXPECT_EQ(Query(ping, "SSLEnabledProtocols"), "4032");
}

// Each row first writes 9, so a row answering 0 shows the value was replaced. The names BestEffort
// through Control map to 0 through 5 in any letter case, after trimming and unquoting. Numbers,
// hexadecimal or negative, are kept. An unknown name such as "Voices" or "Best Effort", or empty
// text, gives 0.
TEST(Config, TrafficTypeNamesAndNumbers) {
    struct Row {
        const char* value;
        const char* answer;
    };
    const Row rows[] = {
        {"BestEffort", "0"},  {"background", "1"}, {"EXCELLENTEFFORT", "2"},
        {"AudioVideo", "3"},  {"voice", "4"},      {"CoNtRoL", "5"},
        {"\"Voice\"", "4"},   {" Control ", "5"},  {"7", "7"},
        {"0x10", "16"},       {"-3", "-3"},        {"Voices", "0"},
        {"Best Effort", "0"}, {"", "0"},
    };
    for (const Row& row : rows) {
        Ping ping;
        Apply(ping, "QOSTrafficType=9");
        const std::string setting = std::string("QOSTrafficType=") + row.value;
        Apply(ping, setting);
        EXPECT_EQ(Query(ping, "QOSTrafficType"), row.answer) << setting;
    }
}

TEST(Config, UseIPv6ModeTwoOrBoolean) {
    // In mode 2 each LocalHost write chooses the family, and an IPv4 literal chooses IPv4;
    // in mode 1 the family stays IPv6.
    struct Row {
        const char* value;
        const char* answer;
        const char* afterIpv4LocalHost;
    };
    // Only the text "2", after trimming and one pair of quotes, selects mode 2; "02" and "2.0"
    // read as off, so this value is not read as a number. The boolean values pick mode 1, which
    // answers True just as mode 2 does.
    const Row rows[] = {
        {"2", "True", "False"},   {" 2 ", "True", "False"},    {"\"2\"", "True", "False"},
        {"1", "True", "True"},    {"true", "True", "True"},    {"YES", "True", "True"},
        {"0", "False", "False"},  {"false", "False", "False"}, {"on", "False", "False"},
        {"02", "False", "False"}, {"2.0", "False", "False"},   {"", "False", "False"},
    };
    for (const Row& row : rows) {
        Ping ping;
        const std::string setting = std::string("UseIPv6=") + row.value;
        Apply(ping, setting);
        EXPECT_EQ(Query(ping, "UseIPv6"), row.answer) << setting;
        ping.SetText(CORVANE_PING_LOCAL_HOST, "127.0.0.1");
        EXPECT_EQ(Query(ping, "UseIPv6"), row.afterIpv4LocalHost) << setting;
    }
}

// The Restore guard turns ZeroMemory off through a new object when the test ends, also after a
// failed ASSERT returns early, so later tests start from the initial False. The value is shared
// across objects: set through the first, it reads True through the second, and turning it off
// through the second reaches the first.
TEST(Config, ZeroMemoryIsProcessWide) {
    struct Restore {
        ~Restore() {
            Ping ping;
            ping.Config("ZeroMemory=False");
        }
    } restore;
    Ping first;
    Ping second;
    Apply(first, "ZeroMemory=true");
    EXPECT_EQ(Query(first, "ZeroMemory"), "True");
    EXPECT_EQ(Query(second, "ZeroMemory"), "True");
    {
        // Objects made later see it too, and their texts are wiped on the way out.
        Ping third;
        // The lower-case query shows that the name is matched without regard to case here as well.
        EXPECT_EQ(Query(third, "zeromemory"), "True");
        Apply(third, "SSLProvider=" + std::string(300, 'k'));
    }
    Apply(second, "ZeroMemory=no");
    EXPECT_EQ(Query(first, "ZeroMemory"), "False");
    EXPECT_EQ(Query(second, "ZeroMemory"), "False");
}

// Setting CodePage answers with empty text, every casing of the name queries the same value, and
// the CodePageId property holds it too.
TEST(Config, CodePageQueryInAnyCase) {
    Ping ping;
    const Answered a = RawConfig(ping, "CodePage=65001");
    EXPECT_EQ(a.rc, 0);
    ASSERT_NE(a.answer, nullptr);
    EXPECT_STREQ(a.answer, "");
    for (const char* name : {"CodePage", "codepage", "CODEPAGE", "cODEpAGE"}) {
        EXPECT_EQ(Query(ping, name), "65001") << name;
    }
    EXPECT_EQ(ping.Get(CORVANE_PING_CODE_PAGE_ID), 65001);
}

// The error text comes from the engine's SetLastErrorAndCode or from a failing Config. A
// 250-character text comes back whole, and a null text reads empty.
TEST(Config, LastErrorQueryGivesTheCurrentText) {
    struct Row {
        const char* what;
        int32_t code;
        const char* text;     // set through SetLastErrorAndCode, unless failing is set
        const char* failing;  // a Config string that fails first
        const char* expected;
    };
    const std::string longText(250, 'e');
    const Row rows[] = {
        {"host-set text", 12, "custom text", nullptr, "custom text"},
        {"long text", 3, longText.c_str(), nullptr, longText.c_str()},
        {"cleared text", 0, nullptr, nullptr, ""},
        {"after an unknown setting", 0, nullptr, "Bogus=1", kUnknown},
    };
    for (const Row& row : rows) {
        Ping ping;
        if (row.failing != nullptr) {
            EXPECT_EQ(ping.Config(row.failing), -1) << row.what;
        } else {
            Engine().SetLastErrorAndCode(ping.handle(), row.code, row.text);
        }
        for (const char* name : {"LastError", "lasterror"}) {
            EXPECT_EQ(Query(ping, name), row.expected) << row.what;
        }
        // The query itself leaves the text as it was.
        EXPECT_EQ(ping.LastError(), row.expected) << row.what;
    }
}

// Each row is a successful Config call made after an earlier error with code 55. The code is reset
// to 0 in every row, but the text is cleared only by writes to MaxPacketSize, MaxMessageSize,
// InBufferSize and OutBufferSize, including a capped 100000, and by the bare "QOSFlags" query;
// "QOSFlags=3" and bare queries of the other four keep it.
TEST(Config, WhichSettingsClearTheLastError) {
    struct Row {
        const char* setting;
        bool clears;
    };
    const Row rows[] = {
        {"MaxPacketSize=1024", true},
        {"MaxMessageSize=1024", true},
        {"InBufferSize=4096", true},
        {"OutBufferSize=4096", true},
        {"QOSFlags", true},
        {"MaxPacketSize=100000", true},
        {"QOSFlags=3", false},
        {"MaxPacketSize", false},
        {"MaxMessageSize", false},
        {"InBufferSize", false},
        {"OutBufferSize", false},
        {"Timeout=5", false},
        {"Timeout", false},
        {"UseConnection=true", false},
        {"UseICMPDLL=1", false},
        {"MulticastTTL=3", false},
        {"ReceiveAll=1", false},
        {"SocketHandle", false},
        {"SelectWaitMillis=10", false},
        {"TimeoutInMilliseconds=1", false},
        {"UseIPv6=0", false},
        {"WinsockStatus=1", false},
        {"SSLProvider=x", false},
        {"UseInternalSecurityAPI", false},
        {"CodePage=65001", false},
        {"CodePage", false},
        {"LogDebugFile=x", false},
        {"LastError=x", false},
        {"ZeroMemory", false},
    };
    for (const Row& row : rows) {
        Ping ping;
        Engine().SetLastErrorAndCode(ping.handle(), 55, "an earlier error");
        EXPECT_EQ(ping.Config(row.setting), 0) << row.setting;
        EXPECT_EQ(ping.LastError(), row.clears ? "" : "an earlier error") << row.setting;
        EXPECT_EQ(ping.LastErrorCode(), 0) << row.setting;
    }
}

// Settings of the port and socket tables, plus CharsetMode, are first moved off their initial
// answers, and each Apply must succeed. After Reset every non-root row must read its initial
// answer again, except the three timeout names, which read 0 instead of 60.
TEST(Config, ResetRestoresPortAndSocketSettings) {
    Ping ping;
    // Change every setting of the port and socket tables away from its initial answer.
    const char* changes[] = {
        "UseICMPDLL=1",
        "UseIPHLPDLL=1",
        "TimeoutInMilliseconds=1",
        "Timeout=77",
        "UseConnection=0",
        "MaxPacketSize=300",
        "QOSFlags=4",
        "InBufferSize=1",
        "OutBufferSize=2",
        "DontFragment=1",
        "MulticastTTL=9",
        "ReceiveAllMode=5",
        "SelectWaitMillis=3",
        "AbsoluteTimeout=1",
        "IgnoreExternalEvents=1",
        "IgnoreOtherWindowEvents=1",
        "QOSTrafficType=Voice",
        "QOSDSCPValue=8",
        "UseWindowsMessages=0",
        "UseIPv6=2",
        "UseGetAddrInfo=0",
        "SSLProvider=other",
        "SSLCipherStrength=1",
        "UseDefaultCredentials=1",
        "ReuseSSLSession=1",
        "ExtendedProtection=1",
        "SSLEnabledCipherSuites=x",
        "SSLSecurityFlags=1",
        "SSLIncludeCertChain=1",
        "SSLEnabledProtocols=12288",
        "SSLEnableRenegotiation=0",
        "KerberosSPN=k",
        "UseSystemSSPI=1",
        "RecordToFile=f",
        "RecordToString=on",
        "UseInternalSecurityAPI=1",
        "CharsetMode=7",
    };
    for (const char* change : changes)
        Apply(ping, change);
    ASSERT_EQ(ping.Do(CORVANE_PING_RESET), 0);
    for (const Initial& row : kInitialAnswers) {
        // Root settings other than CharsetMode are skipped, so Reset is not checked for them here.
        if (row.root && std::string(row.name) != "CharsetMode") continue;
        EXPECT_EQ(Query(ping, row.name), row.timeout ? "0" : row.answer) << row.name;
    }
}

}  // namespace
