// The LocalHost property of the socket layer: a host text resolved into the local address
// the port binds to, and that address given back as text.
#include "engine/net/host_resolution.h"
#include "engine/net/socket_core.h"
#include "platform/host_name.h"
#include "platform/sockets.h"

namespace corvane {

int32_t SocketCore::SetLocalHostAddress(const char* host) {
    ClearError();
    if (host == nullptr || host[0] == '\0') {
        localIpv4_ = 0;
        ClearIpv6Address(localIpv6_);
        return 0;
    }
    CancelBlockingCall();
    if (ipv6Mode_ == 2) ipv6_ = ResolveIpv6(host, localIpv6_, 0, 0) == 0;
    if (ipv6_) return ResolveIpv6(host, localIpv6_, 0, 0);
    if (const uint32_t address = plat::inet_addr(host); address != plat::INADDR_NONE) {
        localIpv4_ = address;
        return 0;
    }
    return HostByName(host, &localIpv4_);
}

const char* SocketCore::LocalAddressText() {
    ClearError();
    localText_[0] = '\0';
    if (ipv6_ && !Ipv6AddressIsAny(localIpv6_)) {
        Ipv6AddressText(localIpv6_, localText_, sizeof localText_);
    } else if (localIpv4_ != 0) {
        FormatIpv4(localIpv4_, localText_, sizeof localText_);
    } else if (plat::GetHostName(localText_, sizeof localText_ - 1) != 0) {
        localText_[0] = '\0';
        SocketErrorText(plat::WSAGetLastError());
    }
    return localText_;
}

}  // namespace corvane
