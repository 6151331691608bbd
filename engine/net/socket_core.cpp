/*
 * Keeps the socket layer's settings, its timeout and its hidden notification window, and answers
 * or stores named configuration items. The timeout is held in milliseconds whatever unit is shown.
 * HandleConfig looks a name up in one table. Plain settings go through KeepSetting, which picks
 * the boolean, number or text handler from the field's type. The others have handlers of their
 * own, and names not in the table fall through to ComponentCore.
 */
#include "engine/net/socket_core.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "engine/core/error_codes.h"
#include "engine/core/text_converter.h"
#include "engine/net/host_resolution.h"
#include "engine/net/socket_runtime.h"
#include "engine/net/socket_window.h"

namespace corvane {

namespace {

constexpr char kDefaultSslProvider[] = "Microsoft Unified Security Protocol Provider";
constexpr int32_t kInternalSecurityProtocols = 12288;

struct NamedNumber {
    const char* name;
    int32_t value;
};

constexpr NamedNumber kQosTrafficTypes[] = {
    {"BestEffort", 0}, {"Background", 1}, {"ExcellentEffort", 2},
    {"AudioVideo", 3}, {"Voice", 4},      {"Control", 5},
};

// A listed name wins; any other text is read as the item's number.
int32_t TrafficType(const ConfigItem& item) {
    for (const NamedNumber& type : kQosTrafficTypes) {
        if (EqualsNoCase(item.value.c_str(), type.name)) return type.value;
    }
    return item.Number();
}

int32_t ClampTimeout(int32_t value) {
    // Kept within the range that still fits in milliseconds, negative values included.
    if (value > SocketCore::kMaxTimeout) return SocketCore::kMaxTimeout;
    // kMaxTimeout times 1000 is 2147483000, just under the int32 maximum, so the conversion from
    // seconds to milliseconds in SetTimeout cannot overflow. For example, 3000000 is cut to
    // 2147483.
    if (value < -SocketCore::kMaxTimeout) return -SocketCore::kMaxTimeout;
    return value;
}

}  // namespace

// The window made here is destroyed by the destructor; EnsureWindow remakes it if it disappears in
// between.
SocketCore::SocketCore(EventSink* sink) : ComponentCore(sink) {
    ClearIpv6Address(localIpv6_);
    sslProvider_.Assign(kDefaultSslProvider);
    windowHandle_ = CreateSocketWindow(this);
}

SocketCore::~SocketCore() {
    DestroySocketWindow(windowHandle_);
}

int32_t SocketCore::GetTimeout() const {
    // Seconds are truncated: 1500 ms reads back as 1.
    return timeoutInMilliseconds_ ? timeoutMs_ : timeoutMs_ / 1000;
}

void SocketCore::SetTimeout(int32_t value, bool clearDeadline) {
    value = ClampTimeout(value);
    // Clearing first keeps a deadline armed from the old timeout from outliving it.
    if (clearDeadline) ClearDeadline();
    // For example, 30 in seconds is stored as 30000.
    timeoutMs_ = timeoutInMilliseconds_ ? value : value * 1000;
}

void SocketCore::ResetSettings() {
    // After a reset the timeout is 0, which ArmDeadline treats as no deadline, and its unit is
    // seconds.
    timeoutMs_ = 0;
    timeoutInMilliseconds_ = false;
    deadline_ = 0;
    deadlineArmed_ = false;
    absoluteTimeout_ = false;
    selectWaitMillis_ = kDefaultSelectWaitMillis;
    useWindowsMessages_ = true;
    ignoreOtherWindowEvents_ = false;
    ignoreExternalEvents_ = false;
    interruptRequested_ = false;

    localIpv4_ = 0;
    ClearIpv6Address(localIpv6_);
    ipv6_ = false;
    ipv6Mode_ = 0;
    useGetAddrInfo_ = true;

    inBufferSize_ = 1048576;
    outBufferSize_ = 262144;
    qosTrafficType_ = 0;
    qosDscpValue_ = 0;
    sslProvider_.Assign(kDefaultSslProvider);
    sslCipherStrength_ = 40;
    useDefaultCredentials_ = false;
    reuseSslSession_ = false;
    extendedProtection_ = false;
    sslCipherSuites_.Clear();
    sslSecurityFlags_ = 0;
    sslIncludeCertChain_ = false;
    sslEnabledProtocols_ = 4032;
    sslEnableRenegotiation_ = true;
    kerberosSpn_.Clear();
    useSystemSspi_ = false;
    recordToFile_.Clear();
    recordToString_ = false;
    useInternalSecurityApi_ = false;
}

void SocketCore::ResetSocketCore() {
    // Settings come first, then the window is remade if it is gone, then the base layer resets.
    ResetSettings();
    EnsureWindow();
    ResetCore();
}

plat::HWND SocketCore::EnsureWindow() {
    // IsWindow catches a handle whose window was destroyed elsewhere, for instance by a WM_CLOSE.
    if (windowHandle_ == nullptr || !plat::IsWindow(windowHandle_)) {
        windowHandle_ = CreateSocketWindow(this);
    }
    return windowHandle_;
}

template <auto Field>
int32_t SocketCore::KeepSetting(const ConfigItem& item, const char** answer) {
    // Field is a pointer to member; bool fields go to ConfigBoolean, int32_t fields to
    // ConfigNumber, and every other type to ConfigText.
    auto& field = this->*Field;
    using Kind = std::remove_reference_t<decltype(field)>;
    if constexpr (std::is_same_v<Kind, bool>) {
        return ConfigBoolean(item, answer, field);
    } else if constexpr (std::is_same_v<Kind, int32_t>) {
        return ConfigNumber(item, answer, field);
    } else {
        return ConfigText(item, answer, field);
    }
}

int32_t SocketCore::HandleConfig(const ConfigItem& item, const char** answer) {
    struct Setting {
        const char* name;
        int32_t (SocketCore::*handle)(const ConfigItem&, const char**);
    };
    // Scanned in order and the first matching name wins; SSLEnabledCipherSuites and
    // SSLAlgorithmList write the same field.
    static constexpr Setting kSettings[] = {
        // Settings that only keep what they are given.
        {"SelectWaitMillis", &SocketCore::KeepSetting<&SocketCore::selectWaitMillis_>},
        {"QOSDSCPValue", &SocketCore::KeepSetting<&SocketCore::qosDscpValue_>},
        {"SSLCipherStrength", &SocketCore::KeepSetting<&SocketCore::sslCipherStrength_>},
        {"SSLSecurityFlags", &SocketCore::KeepSetting<&SocketCore::sslSecurityFlags_>},
        {"SSLEnabledProtocols", &SocketCore::KeepSetting<&SocketCore::sslEnabledProtocols_>},
        {"AbsoluteTimeout", &SocketCore::KeepSetting<&SocketCore::absoluteTimeout_>},
        {"IgnoreExternalEvents", &SocketCore::KeepSetting<&SocketCore::ignoreExternalEvents_>},
        {"IgnoreOtherWindowEvents",
         &SocketCore::KeepSetting<&SocketCore::ignoreOtherWindowEvents_>},
        {"UseGetAddrInfo", &SocketCore::KeepSetting<&SocketCore::useGetAddrInfo_>},
        {"UseDefaultCredentials", &SocketCore::KeepSetting<&SocketCore::useDefaultCredentials_>},
        {"ReuseSSLSession", &SocketCore::KeepSetting<&SocketCore::reuseSslSession_>},
        {"ExtendedProtection", &SocketCore::KeepSetting<&SocketCore::extendedProtection_>},
        {"SSLIncludeCertChain", &SocketCore::KeepSetting<&SocketCore::sslIncludeCertChain_>},
        {"SSLEnableRenegotiation", &SocketCore::KeepSetting<&SocketCore::sslEnableRenegotiation_>},
        {"UseSystemSSPI", &SocketCore::KeepSetting<&SocketCore::useSystemSspi_>},
        {"SSLProvider", &SocketCore::KeepSetting<&SocketCore::sslProvider_>},
        {"SSLEnabledCipherSuites", &SocketCore::KeepSetting<&SocketCore::sslCipherSuites_>},
        {"SSLAlgorithmList", &SocketCore::KeepSetting<&SocketCore::sslCipherSuites_>},
        {"KerberosSPN", &SocketCore::KeepSetting<&SocketCore::kerberosSpn_>},
        {"RecordToFile", &SocketCore::KeepSetting<&SocketCore::recordToFile_>},
        // Settings with rules of their own.
        {"TimeoutInMilliseconds", &SocketCore::ConfigTimeoutUnit},
        {"UseWindowsMessages", &SocketCore::ConfigUseWindowsMessages},
        {"WinsockStatus", &SocketCore::ConfigWinsockStatus},
        {"WinsockVersion", &SocketCore::ConfigWinsockVersion},
        {"QOSTrafficType", &SocketCore::ConfigQosTrafficType},
        {"UseIPv6", &SocketCore::ConfigUseIpv6},
        {"RecordToString", &SocketCore::ConfigRecordToString},
        {"UseInternalSecurityAPI", &SocketCore::ConfigUseInternalSecurityApi},
    };
    for (const Setting& setting : kSettings) {
        if (item.Is(setting.name)) return (this->*setting.handle)(item, answer);
    }
    return ComponentCore::HandleConfig(item, answer);
}

int32_t SocketCore::ConfigTimeoutUnit(const ConfigItem& item, const char** answer) {
    if (item.query) return AnswerNumber(answer, timeoutInMilliseconds_ ? 1 : 0);
    // The number is carried into the new unit unchanged and the deadline is cleared. For example,
    // a 30-second timeout becomes 30 milliseconds when the unit switches on.
    const int32_t timeout = GetTimeout();
    timeoutInMilliseconds_ = item.Boolean();
    SetTimeout(timeout, true);
    return 0;
}

int32_t SocketCore::ConfigUseWindowsMessages(const ConfigItem& item, const char** answer) {
    // Answered as a number, not as True or False.
    if (item.query) return AnswerNumber(answer, useWindowsMessages_ ? 1 : 0);
    useWindowsMessages_ = item.Boolean();
    return 0;
}

int32_t SocketCore::ConfigWinsockStatus(const ConfigItem& item, const char** answer) {
    // A read-only value: a write is ignored and still succeeds.
    return item.query ? AnswerNumber(answer, Runtime().winsockStatus) : 0;
}

int32_t SocketCore::ConfigWinsockVersion(const ConfigItem& item, const char** answer) {
    if (!item.query) return 0;
    const uint16_t version = Runtime().winsockVersion;
    char text[16];
    // The low byte is printed first: 0x0102 gives "2.1".
    std::snprintf(text, sizeof text, "%d.%d", version & 0xFF, version >> 8);
    return AnswerText(answer, text);
}

int32_t SocketCore::ConfigQosTrafficType(const ConfigItem& item, const char** answer) {
    if (item.query) return AnswerNumber(answer, qosTrafficType_);
    qosTrafficType_ = TrafficType(item);
    return 0;
}

int32_t SocketCore::ConfigUseIpv6(const ConfigItem& item, const char** answer) {
    if (item.query) return AnswerBoolean(answer, ipv6_);
    // Only the exact text "2" selects mode 2, in which SetLocalHostAddress tries IPv6 resolution
    // and keeps IPv6 only if it succeeds. Every other value goes through Boolean and gives mode 1
    // or 0.
    if (std::strcmp(item.value.c_str(), "2") == 0) {
        ipv6Mode_ = 2;
        ipv6_ = true;
    } else {
        ipv6_ = item.Boolean();
        ipv6Mode_ = ipv6_ ? 1 : 0;
    }
    return 0;
}

int32_t SocketCore::ConfigRecordToString(const ConfigItem& item, const char** answer) {
    // Nothing of the ping object is ever recorded.
    if (item.query) return AnswerText(answer, "");
    // Only "on" turns it on; any other value turns it off.
    recordToString_ = EqualsNoCase(item.value.c_str(), "on");
    return 0;
}

int32_t SocketCore::ConfigUseInternalSecurityApi(const ConfigItem& item, const char** answer) {
    if (!item.query) {
        useInternalSecurityApi_ = item.Boolean();
        return 0;
    }
    // Every bit of kInternalSecurityProtocols must be set in the enabled protocols. The query then
    // reports true even with the stored flag off, which stays unchanged.
    const bool protocolsNeedIt =
        (sslEnabledProtocols_ & kInternalSecurityProtocols) == kInternalSecurityProtocols;
    return AnswerBoolean(answer, useInternalSecurityApi_ || protocolsNeedIt);
}

}  // namespace corvane
