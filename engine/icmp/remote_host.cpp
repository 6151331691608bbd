// The RemoteHost property of the port: a host text resolved into the address every
// message goes to, and that address given back as text.
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/icmp/icmp_port.h"
#include "engine/net/host_resolution.h"
#include "platform/sockets.h"

namespace corvane {

namespace {

constexpr int32_t kSocketTypeStream = 1;

}  // namespace

int32_t IcmpPort::SetRemoteHost(const char* host) {
    ClearError();
    if (useConnection_ && IsActive()) {
        return Fail(kRemoteHostWhileConnected, kTextRemoteHostWhileConnected);
    }
    ClearIpv6Address(remoteIpv6_);
    remoteIpv4_ = 0;
    if (host == nullptr || host[0] == '\0') return 0;
    CancelBlockingCall();
    if (Ipv6()) return ResolveIpv6(host, remoteIpv6_, 0, 0);
    if (std::strcmp(host, "255.255.255.255") == 0) {
        remoteIpv4_ = kBroadcastIpv4;
        return 0;
    }
    if (const uint32_t address = plat::inet_addr(host); address != plat::INADDR_NONE) {
        remoteIpv4_ = address;
        return 0;
    }
    if (UseGetAddrInfo()) return ResolveIpv4(host, &remoteIpv4_, 0, kSocketTypeStream);
    return HostByName(host, &remoteIpv4_);
}

// Empty when there is no remote address, in either family.
const char* IcmpPort::RemoteAddressText() {
    ClearError();
    FormatRemote(remoteText_, sizeof remoteText_);
    return remoteText_;
}

bool IcmpPort::HasRemoteAddress() const {
    if (!Ipv6()) return remoteIpv4_ != 0;
    char text[kSourceTextSize];
    FormatRemote(text, sizeof text);  // an IPv6 address without a text counts as none
    return text[0] != '\0';
}

bool IcmpPort::RemoteIsBroadcast() const {
    return !Ipv6() && remoteIpv4_ == kBroadcastIpv4;
}

void IcmpPort::FormatRemote(char* out, size_t size) const {
    out[0] = '\0';
    if (Ipv6()) {
        if (!Ipv6AddressIsAny(remoteIpv6_)) Ipv6AddressText(remoteIpv6_, out, size);
    } else if (remoteIpv4_ != 0) {
        FormatIpv4(remoteIpv4_, out, size);
    }
}

}  // namespace corvane
