// Configuration strings through the Config method of the loaded engine module: initial
// answers, setting and querying every kind of setting, value reading and the grammar.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/entry_points/config_support.h"

namespace {

using namespace configtest;

// Every setting in kInitialAnswers is queried on one new object under four spellings made by
// Cased: as written, all lower case, all upper case, and upper case at even positions (so
// "Timeout" becomes "TiMeOuT"). Each query must succeed with the exact initial text, so name
// lookup ignores letter case.
TEST(Config, InitialAnswersOfEverySetting) {
    Ping ping;
    for (const Initial& row : kInitialAnswers) {
        for (int variant = 0; variant < 4; ++variant) {
            const std::string name = Cased(row.name, variant);
            // RawConfig keeps the answer pointer, so a missing answer fails the ASSERT below
            // instead of reading as an empty string.
            const Answered a = RawConfig(ping, name.c_str());
            EXPECT_EQ(a.rc, 0) << name;
            ASSERT_NE(a.answer, nullptr) << name;
            EXPECT_STREQ(a.answer, row.answer) << name;
        }
    }
    // Queries alone leave the last error empty with code 0.
    EXPECT_EQ(ping.LastErrorCode(), 0);
    EXPECT_EQ(ping.LastError(), "");
}

// Each row writes one setting on a new object and reads back a name that may differ, which pins
// the aliases: Timeout, IcmpDllTimeout and IphlpDllTimeout share one value, as do MaxPacketSize
// with MaxMessageSize and SSLEnabledCipherSuites with SSLAlgorithmList. ReceiveAll=true sets
// ReceiveAllMode 1 and false sets 0, while ReceiveAll reads "true" only in mode 1.
TEST(Config, SettingThenQueryingEachKind) {
    struct Row {
        const char* setting;
        const char* query;
        const char* answer;
    };
    // Limits worked out from the rows: Timeout is held within plus or minus 2147483 (2147483647 /
    // 1000 rounded down), so 5000000 reads 2147483; CharsetMode keeps the low byte, so 300 - 256 =
    // 44 and -1 gives 255; LogDebugOption reads unsigned, so -2 gives 4294967294; a non-number
    // such as "abc" reads 0. Answer styles differ: most flags read True/False, UseWindowsMessages
    // reads 0/1, and RecordToString reads empty after "on" in either case.
    const Row rows[] = {
        // ICMP port
        {"UseICMPDLL=true", "UseICMPDLL", "True"},
        {"UseIPHLPDLL=1", "UseIPHLPDLL", "True"},
        {"Timeout=9", "Timeout", "9"},
        {"IcmpDllTimeout=7", "Timeout", "7"},
        {"IphlpDllTimeout=8", "IcmpDllTimeout", "8"},
        {"Timeout=11", "IphlpDllTimeout", "11"},
        {"Timeout=5000000", "Timeout", "2147483"},
        {"Timeout=2147483", "Timeout", "2147483"},
        {"Timeout=-5", "Timeout", "-5"},
        {"Timeout=0", "Timeout", "0"},
        {"Timeout=abc", "Timeout", "0"},
        {"Timeout=-3000000", "Timeout", "-2147483"},
        {"UseConnection=false", "UseConnection", "False"},
        {"MaxPacketSize=500", "MaxPacketSize", "500"},
        {"MaxMessageSize=600", "MaxPacketSize", "600"},
        {"MaxPacketSize=700", "MaxMessageSize", "700"},
        {"QOSFlags=16", "QOSFlags", "16"},
        {"QOSFlags=-1", "QOSFlags", "-1"},
        {"InBufferSize=4096", "InBufferSize", "4096"},
        {"OutBufferSize=8192", "OutBufferSize", "8192"},
        {"InBufferSize=-7", "InBufferSize", "-7"},
        {"DontFragment=yes", "DontFragment", "True"},
        {"MulticastTTL=5", "MulticastTTL", "5"},
        {"ReceiveAllMode=3", "ReceiveAllMode", "3"},
        {"ReceiveAll=true", "ReceiveAllMode", "1"},
        {"ReceiveAll=true", "ReceiveAll", "true"},
        {"ReceiveAll=false", "ReceiveAllMode", "0"},
        {"ReceiveAll=false", "ReceiveAll", "false"},
        {"ReceiveAllMode=1", "ReceiveAll", "true"},
        {"ReceiveAllMode=2", "ReceiveAll", "false"},
        {"ReceiveAllMode=0", "ReceiveAll", "false"},
        // socket layer
        {"SelectWaitMillis=35", "SelectWaitMillis", "35"},
        {"AbsoluteTimeout=TRUE", "AbsoluteTimeout", "True"},
        {"TimeoutInMilliseconds=1", "TimeoutInMilliseconds", "1"},
        {"IgnoreExternalEvents=yes", "IgnoreExternalEvents", "True"},
        {"IgnoreOtherWindowEvents=1", "IgnoreOtherWindowEvents", "True"},
        {"QOSTrafficType=Voice", "QOSTrafficType", "4"},
        {"QOSDSCPValue=46", "QOSDSCPValue", "46"},
        {"UseWindowsMessages=false", "UseWindowsMessages", "0"},
        {"UseIPv6=true", "UseIPv6", "True"},
        {"UseGetAddrInfo=0", "UseGetAddrInfo", "False"},
        {"SSLProvider=My Provider", "SSLProvider", "My Provider"},
        {"SSLCipherStrength=128", "SSLCipherStrength", "128"},
        {"UseDefaultCredentials=1", "UseDefaultCredentials", "True"},
        {"ReuseSSLSession=1", "ReuseSSLSession", "True"},
        {"ExtendedProtection=1", "ExtendedProtection", "True"},
        {"SSLEnabledCipherSuites=AES", "SSLAlgorithmList", "AES"},
        {"SSLAlgorithmList=RC4:DES", "SSLEnabledCipherSuites", "RC4:DES"},
        {"SSLSecurityFlags=0x80", "SSLSecurityFlags", "128"},
        {"SSLIncludeCertChain=1", "SSLIncludeCertChain", "True"},
        {"SSLEnabledProtocols=192", "SSLEnabledProtocols", "192"},
        {"SSLEnableRenegotiation=false", "SSLEnableRenegotiation", "False"},
        {"KerberosSPN=HTTP/host.example", "KerberosSPN", "HTTP/host.example"},
        {"UseSystemSSPI=1", "UseSystemSSPI", "True"},
        {"RecordToFile=C:\\logs\\ping.txt", "RecordToFile", "C:\\logs\\ping.txt"},
        {"RecordToString=on", "RecordToString", ""},
        {"RecordToString=ON", "RecordToString", ""},
        {"UseInternalSecurityAPI=yes", "UseInternalSecurityAPI", "True"},
        // root
        {"CodePage=1252", "CodePage", "1252"},
        {"CodePage=-1", "CodePage", "-1"},
        {"CharsetMode=2", "CharsetMode", "2"},
        {"CharsetMode=300", "CharsetMode", "44"},
        {"CharsetMode=-1", "CharsetMode", "255"},
        {"LogDebugFile=debug.log", "LogDebugFile", "debug.log"},
        {"LogDebugOption=7", "LogDebugOption", "7"},
        {"LogDebugOption=4294967295", "LogDebugOption", "4294967295"},
        {"LogDebugOption=-2", "LogDebugOption", "4294967294"},
        {"LogDebugOption=0x80000000", "LogDebugOption", "2147483648"},
    };
    // A new object per row keeps each write from reaching the next row's query, and a successful
    // write must leave error code 0.
    for (const Row& row : rows) {
        Ping ping;
        Apply(ping, row.setting);
        EXPECT_EQ(Query(ping, row.query), row.answer) << row.setting;
        EXPECT_EQ(ping.LastErrorCode(), 0) << row.setting;
    }
}

// Every boolean setting is driven through the same value texts and read back in its own answer
// style, given by its on and off columns (True/False, true/false or 1/0).
TEST(Config, BooleanSettingsReadTheirValue) {
    struct Flag {
        const char* name;
        const char* on;
        const char* off;
    };
    const Flag flags[] = {
        {"UseICMPDLL", "True", "False"},
        {"UseIPHLPDLL", "True", "False"},
        {"UseConnection", "True", "False"},
        {"DontFragment", "True", "False"},
        {"ReceiveAll", "true", "false"},
        {"AbsoluteTimeout", "True", "False"},
        {"TimeoutInMilliseconds", "1", "0"},
        {"IgnoreExternalEvents", "True", "False"},
        {"IgnoreOtherWindowEvents", "True", "False"},
        {"UseWindowsMessages", "1", "0"},
        {"UseIPv6", "True", "False"},
        {"UseGetAddrInfo", "True", "False"},
        {"UseDefaultCredentials", "True", "False"},
        {"ReuseSSLSession", "True", "False"},
        {"ExtendedProtection", "True", "False"},
        {"SSLIncludeCertChain", "True", "False"},
        {"SSLEnableRenegotiation", "True", "False"},
        {"UseSystemSSPI", "True", "False"},
        {"UseInternalSecurityAPI", "True", "False"},
    };
    struct Value {
        const char* text;
        bool on;
    };
    // Only "true", "yes" and "1", in any letter case, after trimming spaces and one pair of
    // quotes, read as on. Everything else is off, including "on", "y", "tru" and empty text; "01"
    // and "-1" are off as well, so this reading goes by text and differs from the number reading,
    // where "007" gives 7.
    const Value values[] = {
        {"TRUE", true}, {"true", true}, {"True", true},    {"yes", true}, {"YES", true},
        {"1", true},    {" 1 ", true},  {"\"yes\"", true}, {"on", false}, {"ON", false},
        {"0", false},   {"no", false},  {"false", false},  {"y", false},  {"01", false},
        {"-1", false},  {"tru", false}, {"\"\"", false},   {"", false},
    };
    for (const Flag& flag : flags) {
        Ping ping;
        for (const Value& value : values) {
            // Start from the opposite state so that every row changes something.
            Apply(ping, std::string(flag.name) + "=" + (value.on ? "0" : "1"));
            const std::string setting = std::string(flag.name) + "=" + value.text;
            Apply(ping, setting);
            EXPECT_EQ(Query(ping, flag.name), value.on ? flag.on : flag.off) << setting;
        }
    }
}

// SelectWaitMillis serves as a plain integer setting. Each row first writes 99, so an answer of 0
// shows the text replaced the old value rather than being ignored.
TEST(Config, NumberValues) {
    struct Row {
        const char* value;
        const char* answer;
    };
    // Number reading shown by the rows: an optional sign, then decimal digits with leading zeros
    // still decimal (007 is 7), or a 0x/0X prefix for hexadecimal whose sign may follow the prefix
    // (0x-10 is -16). A sign before the prefix gives 0, a bare prefix gives 0, and reading stops
    // at the first other character (12abc is 12). Results wrap to 32 bits: 2147483648 reads
    // -2147483648, 4294967297 reads 1 and 0x100000005 reads 5.
    const Row rows[] = {
        {"42", "42"},
        {"+42", "42"},
        {"-42", "-42"},
        {"007", "7"},
        {"0x4E4", "1252"},
        {"0X4e4", "1252"},
        {"0x", "0"},
        {"0X", "0"},
        {"0x-10", "-16"},
        {"0x+1F", "31"},
        {"-0x10", "0"},
        {"12abc", "12"},
        {"abc", "0"},
        {"-", "0"},
        {"", "0"},
        {"  25  ", "25"},
        {"\" 25\"", "0"},
        {"2147483647", "2147483647"},
        {"2147483648", "-2147483648"},
        {"4294967297", "1"},
        {"-2147483649", "2147483647"},
        {"0xFFFFFFFF", "-1"},
        {"0x100000005", "5"},
    };
    for (const Row& row : rows) {
        Ping ping;
        Apply(ping, "SelectWaitMillis=99");
        const std::string setting = std::string("SelectWaitMillis=") + row.value;
        Apply(ping, setting);
        EXPECT_EQ(Query(ping, "SelectWaitMillis"), row.answer) << setting;
    }

    // The code page written in hexadecimal is the code page the object uses.
    Ping ping;
    // A hexadecimal code page, 0x4E4 = 1252, reaches the CodePageId property, not only the Config
    // answer.
    Apply(ping, "CodePage=0x4E4");
    EXPECT_EQ(ping.Get(CORVANE_PING_CODE_PAGE_ID), 1252);
    EXPECT_EQ(Query(ping, "CodePage"), "1252");
}

// Spaces around name and value are trimmed but tabs are kept. One pair of enclosing double quotes
// is removed after trimming, and spaces inside it stay. A lone leading quote is dropped, a lone
// trailing quote is kept, and inner quotes stay ("a"b" reads a"b). Everything after the first '='
// is the value, and an empty value reads 0 for numbers and empty for text.
TEST(Config, QuotingTrimmingAndIndex) {
    struct Row {
        const char* setting;
        const char* query;
        const char* answer;
    };
    // A bracket or parenthesis part in the name is ignored whatever it holds, on writes and
    // queries alike: even in the middle ("Time[0]out" sets Timeout) or left unclosed in a query
    // ("SelectWaitMillis[1").
    const Row rows[] = {
        {"  Timeout  =  5  ", "Timeout", "5"},
        {"Timeout=  7", "Timeout", "7"},
        {"Timeout=8   ", "Timeout", "8"},
        {"Timeout=", "Timeout", "0"},
        {"SelectWaitMillis=", "SelectWaitMillis", "0"},
        {"SSLProvider=", "SSLProvider", ""},
        {"SSLProvider=   ", "SSLProvider", ""},
        {"DontFragment=\"1\"", "DontFragment", "True"},
        {"DontFragment=  \"yes\"  ", "DontFragment", "True"},
        {"KerberosSPN=\"  a b  \"", "KerberosSPN", "  a b  "},
        {"KerberosSPN=  a b  ", "KerberosSPN", "a b"},
        {"KerberosSPN=\"", "KerberosSPN", ""},
        {"KerberosSPN=\"\"", "KerberosSPN", ""},
        {"KerberosSPN=\"open", "KerberosSPN", "open"},
        {"KerberosSPN=close\"", "KerberosSPN", "close\""},
        {"KerberosSPN=\"a\"b\"", "KerberosSPN", "a\"b"},
        {"KerberosSPN=a=b[1](2)", "KerberosSPN", "a=b[1](2)"},
        {"KerberosSPN=C:\\dir\\", "KerberosSPN", "C:\\dir\\"},
        {"KerberosSPN=\"C:\\dir\\\"", "KerberosSPN", "C:\\dir\\"},
        {"KerberosSPN=\ttab\t", "KerberosSPN", "\ttab\t"},
        {"Timeout[3]=5", "Timeout", "5"},
        {"Timeout(2)=7", "Timeout", "7"},
        {"Timeout[ 1 ]= 9", "Timeout", "9"},
        {"  Timeout [x] = 4", "Timeout", "4"},
        {"Time[0]out=6", "Timeout", "6"},
        {"Timeout=12", "Timeout[5]", "12"},
        {"Timeout=13", "timeout(0)", "13"},
        {"Timeout=14", "TIMEOUT[abc]", "14"},
        {"SelectWaitMillis=3", "SelectWaitMillis[1", "3"},
        {"CodePage=65001", "SocketHandle[2]", "-1"},
    };
    for (const Row& row : rows) {
        Ping ping;
        // Give every text setting something to lose first.
        Apply(ping, "KerberosSPN=previous");
        Apply(ping, row.setting);
        EXPECT_EQ(Query(ping, row.query), row.answer) << row.setting << " / " << row.query;
    }
}

// Each string must fail with rc -1, an empty but non-null answer, the unknown-setting text and
// code -1. The list covers empty names, names changed by one space, quote or letter, a bare name
// with a space around it, "Timeout =" with nothing after '=', writes to the query-only
// SocketHandle, and other names such as BuildInfo, LastErrorCode and Active.
TEST(Config, UnknownNamesFail) {
    const char* rows[] = {
        "Bogus",
        "Bogus=1",
        "",
        "=",
        "=5",
        "Timeout ",
        " Timeout",
        "Timeout =",
        "Time out=5",
        "Timeouts=5",
        "Timeou",
        "SocketHandle=1",
        "SocketHandle[0]=1",
        "  SocketHandle  =  ",
        "BuildInfo=1",
        "UseICMP DLL=1",
        "LastErrorCode",
        "Active=1",
        "[1]",
        "\"Timeout\"=5",
    };
    Ping ping;
    for (const char* setting : rows) {
        // An earlier error with code 55 is set before each row, so the checks below prove that the
        // failure replaces it.
        Engine().SetLastErrorAndCode(ping.handle(), 55, "an earlier error");
        const Answered a = RawConfig(ping, setting);
        EXPECT_EQ(a.rc, -1) << "[" << setting << "]";
        ASSERT_NE(a.answer, nullptr) << "[" << setting << "]";
        EXPECT_STREQ(a.answer, "") << "[" << setting << "]";
        EXPECT_EQ(ping.LastError(), kUnknown) << "[" << setting << "]";
        EXPECT_EQ(ping.LastErrorCode(), -1) << "[" << setting << "]";
    }
    // Nothing was changed on the way.
    EXPECT_EQ(Query(ping, "Timeout"), "60");
    // The failing writes, including those naming Timeout and SocketHandle, left both at their
    // initial answers.
    EXPECT_EQ(Query(ping, "SocketHandle"), "-1");
}

// Writes to query-only names: SocketHandle, IcmpInBufferSize and IcmpDroppedDatagrams fail like
// unknown names, while WinsockStatus, WinsockVersion and LastError accept the write with rc 0 and
// no error but keep their own value. Either way the answer slot holds empty text.
TEST(Config, QueryOnlySettings) {
    struct Row {
        const char* setting;
        int32_t rc;
        const char* query;
        const char* answer;
    };
    const Row rows[] = {
        {"SocketHandle=5", -1, "SocketHandle", "-1"},
        {"IcmpInBufferSize=65536", -1, "IcmpInBufferSize", "-1"},
        {"IcmpDroppedDatagrams=0", -1, "IcmpDroppedDatagrams", "-1"},
        {"WinsockStatus=5", 0, "WinsockStatus", "0"},
        {"WinsockVersion=1.1", 0, "WinsockVersion", "2.2"},
        {"WinsockVersion=", 0, "WinsockVersion", "2.2"},
        {"LastError=some text", 0, "LastError", ""},
    };
    for (const Row& row : rows) {
        Ping ping;
        const Answered a = RawConfig(ping, row.setting);
        EXPECT_EQ(a.rc, row.rc) << row.setting;
        ASSERT_NE(a.answer, nullptr) << row.setting;
        EXPECT_STREQ(a.answer, "") << row.setting;
        // The error text follows rc: the unknown-setting text on -1, empty text on 0.
        EXPECT_EQ(ping.LastError(), row.rc == 0 ? "" : kUnknown) << row.setting;
        EXPECT_EQ(Query(ping, row.query), row.answer) << row.setting;
    }
}

}  // namespace
