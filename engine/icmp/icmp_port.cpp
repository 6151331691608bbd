/*
 * Sets up, configures and tears down the ICMP port's endpoint. ResetPort restores the defaults and
 * sizes the packet buffer. SetActive then opens a raw socket through ActivateRaw or the helper
 * library, and CloseSocket reads what is queued before it closes. Setters store option values in
 * fields while no socket is open, and ActivateRaw applies them when it opens one. The clocks
 * derive milliseconds and microseconds from the high-resolution counter, falling back to the tick
 * count. HandleConfig maps named items onto these settings and passes unmatched names to
 * SocketCore.
 */
#include "engine/icmp/icmp_port.h"

#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/core/text_converter.h"
#include "engine/net/host_resolution.h"
#include "engine/net/socket_api.h"
#include "platform/clock.h"

namespace corvane {

namespace {

// The buffer is allocated kPacketSlack bytes larger for the ICMP header, so 2052 bytes report a
// maximum payload of 2048.
constexpr uint32_t kDefaultMaxPacketSize = 2048;
constexpr uint32_t kPacketSlack = 4;
// Each ActivateRaw sets both inBufferSize_ and outBufferSize_ to this value.
constexpr int32_t kConnectionBufferSize = 2048;
// An unconnected socket serves the asynchronous mode, where the answers to a burst of
// requests to many hosts arrive before anyone reads them; the system's default receive
// buffer holds a few hundred. Only what waits is charged against it.
constexpr int32_t kFanOutReceiveBuffer = 8 * 1024 * 1024;

// 0 means no usable counter, either because the query failed or because the frequency is negative;
// every caller treats 0 as "use the tick count".
int64_t CounterFrequency() {
    int64_t frequency = 0;
    if (!Clocks().QueryPerformanceFrequency(&frequency) || frequency < 0) return 0;
    return frequency;
}

// Counts per millisecond, for example 10000 at 10 MHz. Below 1000 Hz a millisecond is less than
// one count, so 0 sends MillisecondClock to the tick count.
int64_t ClockDivisor() {
    const int64_t frequency = CounterFrequency();
    return frequency < 1000 ? 0 : frequency / 1000;
}

int SetIntOption(plat::SOCKET socket, int level, int name, int32_t value) {
    return Sockets().setsockopt(socket, level, name, &value, sizeof value);
}

}  // namespace

IcmpPort::IcmpPort(EventSink* sink) : SocketCore(sink) {
    ClearIpv6Address(remoteIpv6_);
}

// A pending blocking call is cancelled before the socket it may be using is closed, and then the
// helper handle goes.
IcmpPort::~IcmpPort() {
    CancelBlockingCall();
    ReleaseSocket();
    CloseHelper();
}

// The quotient is truncated to 32 bits, so it wraps the way the tick count does; only unsigned
// differences of two readings are meaningful.
int32_t IcmpPort::MillisecondClock() const {
    int64_t counter = 0;
    if (clockDivisor_ != 0 && Clocks().QueryPerformanceCounter(&counter)) {
        return static_cast<int32_t>(static_cast<uint32_t>(counter / clockDivisor_));
    }
    return static_cast<int32_t>(Clocks().GetTickCount());
}

int64_t IcmpPort::CounterMicroseconds(int64_t counter) const {
    // A counter of whole ticks per microsecond (Linux's nanoseconds, Windows' 10 MHz) needs
    // one division; any other takes whole seconds and the rest apart, so that no product
    // overflows.
    if (countsPerMicrosecond_ != 0) return counter / countsPerMicrosecond_;
    // Only reached when counterFrequency_ is non-zero. For example, at 3,579,545 Hz a counter of
    // 5,369,317 gives 1 × 1,000,000 + 1,789,772 × 1,000,000 / 3,579,545 = 1,499,999.
    const int64_t frequency = counterFrequency_;
    return counter / frequency * 1000000 + counter % frequency * 1000000 / frequency;
}

int64_t IcmpPort::MicrosecondClock() const {
    int64_t counter = 0;
    if (counterFrequency_ != 0 && Clocks().QueryPerformanceCounter(&counter)) {
        return CounterMicroseconds(counter);
    }
    // The tick count is widened before the multiplication, so milliseconds times 1000 cannot
    // overflow 32 bits.
    return int64_t{Clocks().GetTickCount()} * 1000;
}

// In helper mode, activity means holding a helper handle; otherwise it means holding an open
// socket.
bool IcmpPort::IsActive() const {
    return HelperMode() ? helperHandle_ != kInvalidHandle : socket_ != plat::INVALID_SOCKET;
}

bool IcmpPort::ResetPort() {
    // An endpoint left open would leak: it is released, not drained.
    ReleaseSocket();
    CloseHelper();
    timeToLive_ = 0;
    multicastTtl_ = 0;
    qosFlags_ = 0;
    dontFragment_ = false;
    useConnection_ = false;
    receiveAllMode_ = -1;
    readInProgress_ = false;
    closePending_ = false;
    useIcmpDll_ = false;
    useIphlpDll_ = false;
    remoteIpv4_ = 0;
    ClearIpv6Address(remoteIpv6_);
    // The clock scales are read again at each reset.
    clockDivisor_ = ClockDivisor();
    counterFrequency_ = CounterFrequency();
    // A whole number of counts per microsecond enables the single division: 10,000,000 Hz gives
    // 10, while 3,579,545 Hz gives 0 and takes the split path.
    countsPerMicrosecond_ = counterFrequency_ % 1000000 == 0 ? counterFrequency_ / 1000000 : 0;
    receivedMicroseconds_ = 0;
    ResetSocketCore();
    // Every field is already reset when this fails; only the buffer is missing.
    return packets_.Allocate(kDefaultMaxPacketSize + kPacketSlack);
}

int32_t IcmpPort::SetActive(bool on) {
    ClearError();
    if (!on) return HelperMode() ? SetHelperActive(false) : CloseSocket();
    // Notifications and waits need the hidden window, whatever happened to the old one.
    EnsureWindow();
    const int32_t rc = HelperMode() ? SetHelperActive(true) : ActivateRaw();
    // Only a successful opening is counted.
    if (rc == 0) ++openings_;
    return rc;
}

int32_t IcmpPort::FailActivation() {
    // The error is read before ReleaseSocket, whose closesocket could replace it.
    const int32_t error = Sockets().WSAGetLastError();
    ReleaseSocket();
    return error;
}

int32_t IcmpPort::ActivateRaw() {
    // Opening twice is refused; the port must be closed first.
    if (socket_ != plat::INVALID_SOCKET) return Fail(kPortAlreadyActive, kTextPortAlreadyActive);
    closePending_ = false;
    packets_.Empty();
    inBufferSize_ = kConnectionBufferSize;
    outBufferSize_ = kConnectionBufferSize;

    const bool v6 = Ipv6();
    socket_ = v6 ? Sockets().socket(plat::AF_INET6, plat::SOCK_RAW, plat::IPPROTO_ICMPV6)
                 : Sockets().socket(plat::AF_INET, plat::SOCK_RAW, plat::IPPROTO_ICMP);
    // Nothing to release: no socket was created.
    if (socket_ == plat::INVALID_SOCKET) return Sockets().WSAGetLastError();

    if (v6) {
        Sockets().bind(socket_, &LocalIpv6(), sizeof LocalIpv6());  // unbound on failure
    } else {
        plat::sockaddr_in local{};
        local.sin_family = plat::AF_INET;
        local.sin_addr = LocalIpv4();
        Sockets().bind(socket_, &local, sizeof local);
    }

    // Options never stop the activation.
    if (!v6) SetIntOption(socket_, plat::SOL_SOCKET, plat::SO_DONTROUTE, 0);
    // SetTimeToLive skips a value of 0, so the system default stays in place until a value is set.
    SetTimeToLive(timeToLive_, false);
    SetTimeToLive(multicastTtl_, true);
    SetTosFlags(qosFlags_);
    if (!v6) SetIntOption(socket_, plat::SOL_SOCKET, plat::SO_BROADCAST, 1);
    if (!useConnection_) {
        SetIntOption(socket_, plat::SOL_SOCKET, plat::SO_RCVBUF, kFanOutReceiveBuffer);
    }
    // A one-byte value at IP level, set only when enabled; turning it off needs no call on a fresh
    // socket.
    if (dontFragment_) {
        const uint8_t on = 1;
        Sockets().setsockopt(socket_, plat::IPPROTO_IP, plat::IP_DONTFRAGMENT, &on, 1);
    }

    // A connected socket lets SendIcmp use send and ReadDatagrams use recv, without addresses.
    if (useConnection_) {
        int rc;
        if (v6) {
            plat::sockaddr_in6 remote = remoteIpv6_;
            // The family is set on the copy, whatever remoteIpv6_ holds.
            remote.sin6_family = plat::AF_INET6;
            rc = Sockets().connect(socket_, &remote, sizeof remote);
        } else {
            plat::sockaddr_in remote{};
            remote.sin_family = plat::AF_INET;
            remote.sin_addr = remoteIpv4_;
            rc = Sockets().connect(socket_, &remote, sizeof remote);
        }
        // Would-block from a non-blocking connect is accepted; any other failure releases the
        // socket and returns the error.
        if (rc != 0 && Sockets().WSAGetLastError() != plat::kWsaEwouldblock)
            return FailActivation();
    }

    // Read and write notices go to the hidden window as kSocketNotifyMessage, which
    // OnWindowMessage dispatches.
    if (const int32_t rc = AsyncSelect(socket_, WindowHandle(), kSocketNotifyMessage,
                                       plat::FD_READ | plat::FD_WRITE);
        rc != 0) {
        ReleaseSocket();
        return rc;
    }
    // The reset value -1 leaves SIO_RCVALL untouched. Unlike the options above, a failure here
    // fails the activation.
    if (receiveAllMode_ >= 0) {
        uint32_t mode = static_cast<uint32_t>(receiveAllMode_);
        if (Sockets().ioctlsocket(socket_, plat::SIO_RCVALL, &mode) != 0) return FailActivation();
    }
    return 0;
}

// A close without a socket only clears state. During a read it is deferred through closePending_.
// A repeated request during the drain is ignored. Otherwise queued datagrams are handed to
// OnIcmpPacket before the socket closes, and socket_ is checked again because a handler may have
// released it.
int32_t IcmpPort::CloseSocket() {
    if (socket_ == plat::INVALID_SOCKET) {
        ReleaseSocket();
        return 0;
    }
    if (readInProgress_) {
        closePending_ = true;
        return 0;
    }
    if (closing_) return 0;  // a handler asked again during the drain
    closing_ = true;
    ReadDatagrams(ReadMode::kDrain);
    closing_ = false;
    closePending_ = false;
    int32_t rc = 0;
    if (socket_ != plat::INVALID_SOCKET && Sockets().closesocket(socket_) != 0) {
        rc = Sockets().WSAGetLastError();
    }
    // Cleared first, so ReleaseSocket does not close the handle a second time and only resets
    // readInProgress_.
    socket_ = plat::INVALID_SOCKET;
    ReleaseSocket();
    return rc;
}

// Closes without reading what is queued and without checking the result.
void IcmpPort::ReleaseSocket() {
    if (socket_ != plat::INVALID_SOCKET) Sockets().closesocket(socket_);
    socket_ = plat::INVALID_SOCKET;
    readInProgress_ = false;
}

// The value is stored even without a socket, so ActivateRaw applies it later; 0 is stored but
// never sent. On failure the field takes the socket's actual value and the setsockopt error is
// returned.
int32_t IcmpPort::SetTimeToLive(int32_t value, bool multicast) {
    int32_t& field = multicast ? multicastTtl_ : timeToLive_;
    field = value;
    if (value == 0 || socket_ == plat::INVALID_SOCKET) return 0;
    const int level = Ipv6() ? plat::IPPROTO_IPV6 : plat::IPPROTO_IP;
    const int name = Ipv6() ? (multicast ? plat::IPV6_MULTICAST_HOPS : plat::IPV6_UNICAST_HOPS)
                            : (multicast ? plat::IP_MULTICAST_TTL : plat::IP_TTL);
    if (SetIntOption(socket_, level, name, value) == 0) return 0;
    const int32_t error = Sockets().WSAGetLastError();
    // Keep what the socket really uses.
    int32_t actual = 0;
    int length = sizeof actual;
    if (Sockets().getsockopt(socket_, level, name, &actual, &length) == 0) field = actual;
    return error;
}

// Without a socket it returns the stored value. With one it asks the socket, and answers 0 when
// that query fails.
int32_t IcmpPort::GetTimeToLive(bool multicast) const {
    if (socket_ == plat::INVALID_SOCKET) return multicast ? multicastTtl_ : timeToLive_;
    const int level = Ipv6() ? plat::IPPROTO_IPV6 : plat::IPPROTO_IP;
    const int name = Ipv6() ? (multicast ? plat::IPV6_MULTICAST_HOPS : plat::IPV6_UNICAST_HOPS)
                            : (multicast ? plat::IP_MULTICAST_TTL : plat::IP_TTL);
    int32_t value = 0;
    int length = sizeof value;
    return Sockets().getsockopt(socket_, level, name, &value, &length) == 0 ? value : 0;
}

// Always set at IP level, whatever the address family. With an open socket the field changes only
// if setsockopt succeeds.
int32_t IcmpPort::SetTosFlags(int32_t value) {
    if (value == 0 && qosFlags_ == 0) return 0;
    if (socket_ == plat::INVALID_SOCKET) {
        qosFlags_ = value;
        return 0;
    }
    if (SetIntOption(socket_, plat::IPPROTO_IP, plat::IP_TOS, value) != 0) {
        return Sockets().WSAGetLastError();
    }
    qosFlags_ = value;
    return 0;
}

// A successful query also refreshes the stored value.
int32_t IcmpPort::GetTosFlags() {
    if (socket_ != plat::INVALID_SOCKET) {
        int32_t value = 0;
        int length = sizeof value;
        if (Sockets().getsockopt(socket_, plat::IPPROTO_IP, plat::IP_TOS, &value, &length) == 0) {
            qosFlags_ = value;
        }
    }
    return qosFlags_;
}

int32_t IcmpPort::SetUseConnection(bool on) {
    // The choice decides how ActivateRaw connects and sizes its buffers, so it cannot change under
    // an open port.
    if (IsActive()) return Fail(kUseConnectionWhileActive, kTextUseConnectionWhileActive);
    useConnection_ = on;
    return 0;
}

// The value is clamped before the checks, so 70000 becomes 65536 with a 65540-byte buffer. Only an
// open socket blocks the change; helper mode does not.
int32_t IcmpPort::SetMaxPacketSize(uint32_t value) {
    if (value > kMaxPacketLimit) value = kMaxPacketLimit;
    if (socket_ != plat::INVALID_SOCKET) {
        return Fail(kMaxPacketSizeWhileActive, kTextMaxPacketSizeWhileActive);
    }
    if (!packets_.Allocate(value + kPacketSlack)) return Fail(kOutOfMemory, kTextOutOfMemory);
    return 0;
}

uint32_t IcmpPort::GetMaxPacketSize() const {
    const uint32_t capacity = packets_.Capacity();
    // 0 when the buffer is unallocated or no larger than the slack.
    return capacity > kPacketSlack ? capacity - kPacketSlack : 0;
}

int32_t IcmpPort::SetLocalHost(const char* host) {
    if (socket_ != plat::INVALID_SOCKET) {
        return Fail(kLocalHostWhileActive, kTextLocalHostWhileActive);
    }
    return SetLocalHostAddress(host);
}

int32_t IcmpPort::HandleConfig(const ConfigItem& item, const char** answer) {
    if (item.Is("UseICMPDLL") || item.Is("UseIPHLPDLL")) {
        bool& field = item.Is("UseICMPDLL") ? useIcmpDll_ : useIphlpDll_;
        if (item.query) return AnswerBoolean(answer, field);
        field = item.Boolean();
        // Only enabling sets the 60 timeout; disabling leaves the timeout as it is.
        if (field) SetTimeout(60, true);
        return 0;
    }
    // All three names read and write the same timeout.
    if (item.Is("IcmpDllTimeout") || item.Is("IphlpDllTimeout") || item.Is("Timeout")) {
        if (item.query) return AnswerNumber(answer, GetTimeout());
        SetTimeout(item.Number(), true);
        return 0;
    }
    if (item.Is("UseConnection")) {
        if (item.query) return AnswerBoolean(answer, useConnection_);
        return SetUseConnection(item.Boolean());
    }
    if (item.Is("MaxPacketSize") || item.Is("MaxMessageSize")) {
        if (item.query) return AnswerNumber(answer, static_cast<int32_t>(GetMaxPacketSize()));
        ClearError();
        return SetMaxPacketSize(static_cast<uint32_t>(item.Number()));
    }
    if (item.Is("QOSFlags")) {
        if (!item.query) return SetTosFlags(item.Number());
        ClearError();
        return AnswerNumber(answer, GetTosFlags());
    }
    if (item.Is("SocketHandle")) {
        // Query only: a setting is an unknown name.
        if (item.query) return AnswerNumber(answer, static_cast<int32_t>(socket_));
        *answer = kEmptyBytes;
        return Fail(kRefused, kTextUnknownConfig);
    }
    if (item.Is("IcmpInBufferSize") || item.Is("IcmpDroppedDatagrams")) {
        // Query only, asked of the system each time: a setting is an unknown name.
        if (!item.query) {
            *answer = kEmptyBytes;
            return Fail(kRefused, kTextUnknownConfig);
        }
        // -1 is answered when there is no socket, in helper mode, or when the system cannot tell.
        int64_t value = -1;
        if (socket_ != plat::INVALID_SOCKET && !HelperMode()) {
            int64_t bytes = 0;
            uint64_t drops = 0;
            if (!item.Is("IcmpInBufferSize")) {
                if (Sockets().SocketDropCount(socket_, &drops)) value = static_cast<int64_t>(drops);
            } else if (Sockets().SocketReceiveBufferSize(socket_, &bytes)) {
                value = bytes;
            }
        }
        return AnswerNumber64(answer, value);
    }
    if (item.Is("InBufferSize") || item.Is("OutBufferSize")) {
        int32_t& field = item.Is("InBufferSize") ? inBufferSize_ : outBufferSize_;
        if (item.query) return AnswerNumber(answer, field);
        ClearError();
        field = item.Number();
        return 0;
    }
    // dontFragment_ is read only by ActivateRaw, so a change takes effect at the next activation.
    if (item.Is("DontFragment")) return ConfigBoolean(item, answer, dontFragment_);
    if (item.Is("MulticastTTL")) {
        if (item.query) return AnswerNumber(answer, GetTimeToLive(true));
        return SetTimeToLive(item.Number(), true);
    }
    if (item.Is("ReceiveAllMode")) return ConfigNumber(item, answer, receiveAllMode_);
    // A boolean view of receiveAllMode_: a query says true only for mode 1, and a setting writes 1
    // or 0, never the untouched -1.
    if (item.Is("ReceiveAll")) {
        if (item.query) {
            *answer = receiveAllMode_ == 1 ? "true" : "false";
            return 0;
        }
        receiveAllMode_ = item.Boolean() ? 1 : 0;
        return 0;
    }
    return SocketCore::HandleConfig(item, answer);
}

}  // namespace corvane
