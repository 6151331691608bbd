// What the Config tests share: the raw answer of a configuration string, queries and
// settings that must succeed, case variants of a name, and every setting's answer on a new
// object.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "tests/entry_points/engine_module.h"
#include "tests/support/slot_text.h"

namespace configtest {

using test::Engine;
using test::Ping;

inline constexpr char kUnknown[] = "Unknown config setting.";

struct Answered {
    int32_t rc;
    const char* answer;  // exactly as the engine placed it in slot [1]
};

// Config with the raw answer pointer, to tell an empty answer from a missing one.
inline Answered RawConfig(const Ping& ping, const char* setting) {
    intptr_t slots[2] = {reinterpret_cast<intptr_t>(setting), 0};
    int32_t lengths[2] = {};
    const int32_t rc = Engine().Do(ping.handle(), CORVANE_PING_CONFIG, 1, slots, lengths, 0);
    return {rc, test::SlotPointer<char>(slots[1])};
}

inline std::string Query(const Ping& ping, const char* name) {
    std::string answer;
    const int32_t rc = ping.Config(name, &answer);
    EXPECT_EQ(rc, 0) << "query " << name;
    return answer;
}

// A setting must succeed and answer with an empty text.
inline void Apply(const Ping& ping, const std::string& setting) {
    const Answered a = RawConfig(ping, setting.c_str());
    ASSERT_EQ(a.rc, 0) << setting;
    ASSERT_NE(a.answer, nullptr) << setting;
    EXPECT_STREQ(a.answer, "") << setting;
}

inline std::string Cased(const char* name, int variant) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (variant == 1) out[i] = static_cast<char>(std::tolower(c));
        if (variant == 2) out[i] = static_cast<char>(std::toupper(c));
        if (variant == 3 && i % 2 == 0) out[i] = static_cast<char>(std::toupper(c));
    }
    return out;
}

// Every setting of the three layers and its answer on a new object.
struct Initial {
    const char* name;
    const char* answer;
    bool timeout;  // one of the timeout names, which a reset leaves at 0
    bool root;     // root layer
};

inline const Initial kInitialAnswers[] = {
    // ICMP port
    {"UseICMPDLL", "False", false, false},
    {"UseIPHLPDLL", "False", false, false},
    {"IcmpDllTimeout", "60", true, false},
    {"IphlpDllTimeout", "60", true, false},
    {"Timeout", "60", true, false},
    {"UseConnection", "True", false, false},
    {"MaxPacketSize", "2048", false, false},
    {"MaxMessageSize", "2048", false, false},
    {"QOSFlags", "0", false, false},
    {"SocketHandle", "-1", false, false},
    {"IcmpInBufferSize", "-1", false, false},
    {"IcmpDroppedDatagrams", "-1", false, false},
    {"InBufferSize", "1048576", false, false},
    {"OutBufferSize", "262144", false, false},
    {"DontFragment", "False", false, false},
    {"MulticastTTL", "0", false, false},
    {"ReceiveAllMode", "-1", false, false},
    {"ReceiveAll", "false", false, false},
    // socket layer, settings that act on the ping object
    {"SelectWaitMillis", "20", false, false},
    {"AbsoluteTimeout", "False", false, false},
    {"TimeoutInMilliseconds", "0", false, false},
    {"WinsockStatus", "0", false, false},
    {"IgnoreExternalEvents", "False", false, false},
    {"IgnoreOtherWindowEvents", "False", false, false},
    {"WinsockVersion", "2.2", false, false},
    {"QOSTrafficType", "0", false, false},
    {"QOSDSCPValue", "0", false, false},
    {"UseWindowsMessages", "1", false, false},
    {"UseIPv6", "False", false, false},
    {"UseGetAddrInfo", "True", false, false},
    // socket layer, settings kept for other components
    {"SSLProvider", "Microsoft Unified Security Protocol Provider", false, false},
    {"SSLCipherStrength", "40", false, false},
    {"UseDefaultCredentials", "False", false, false},
    {"ReuseSSLSession", "False", false, false},
    {"ExtendedProtection", "False", false, false},
    {"SSLEnabledCipherSuites", "", false, false},
    {"SSLAlgorithmList", "", false, false},
    {"SSLSecurityFlags", "0", false, false},
    {"SSLIncludeCertChain", "False", false, false},
    {"SSLEnabledProtocols", "4032", false, false},
    {"SSLEnableRenegotiation", "True", false, false},
    {"KerberosSPN", "", false, false},
    {"UseSystemSSPI", "False", false, false},
    {"RecordToFile", "", false, false},
    {"RecordToString", "", false, false},
    {"UseInternalSecurityAPI", "False", false, false},
    // root
    {"CodePage", "0", false, true},
    {"CharsetMode", "0", false, true},
    {"LogDebugFile", "", false, true},
    {"LogDebugOption", "0", false, true},
    {"LastError", "", false, true},
    {"ZeroMemory", "False", false, true},
};

}  // namespace configtest
