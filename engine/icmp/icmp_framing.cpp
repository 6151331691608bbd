// ICMP messages on the port's raw socket: framing and checksum of what is sent, and the
// reading of every datagram that arrives, handed on one ICMP message at a time.
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/icmp/checksum.h"
#include "engine/icmp/icmp_port.h"
#include "engine/net/host_resolution.h"
#include "engine/net/socket_api.h"

namespace corvane {

namespace {

// Every ICMP message starts with type, code and a two-byte checksum, so the payload begins at this
// offset in both the messages sent and the messages received.
constexpr uint32_t kIcmpHeaderSize = 4;
// A raw IPv4 socket hands over the IP header ahead of the ICMP message; ReadDatagrams strips it
// only when it is exactly this long.
constexpr uint32_t kIpv4HeaderSize = 20;
constexpr uint8_t kIpv4PlainHeader = 0x45;  // version 4, no options

}  // namespace

// In helper mode the whole send is delegated. Otherwise the checks run in this order: remote
// address, open socket, then payload length. The message is built in packets_, which holds
// kPacketSlack (4) more bytes than GetMaxPacketSize reports, so a payload of the full 2048 bytes
// plus its header fills the 2052-byte buffer exactly.
int32_t IcmpPort::SendIcmp(const uint8_t* data, uint32_t length, int64_t* sentMicroseconds) {
    if (HelperMode()) return SendViaHelper(data, length, sentMicroseconds);
    ClearError();
    if (!HasRemoteAddress()) {
        return Fail(kInvalidRemoteAddress, kTextInvalidRemoteAddress);
    }
    if (socket_ == plat::INVALID_SOCKET) return Fail(kPortMustBeActive, kTextPortMustBeActive);
    packets_.Empty();
    if (length > GetMaxPacketSize()) return Fail(kMessageTooLong, kTextMessageTooLong);

    uint8_t* message = packets_.Data();
    const uint32_t size = length + kIcmpHeaderSize;
    message[0] = requestType_;
    message[1] = 0;
    // The checksum field must be zero while the sum is computed; the result is then stored into
    // it.
    message[2] = message[3] = 0;
    if (length > 0) std::memcpy(message + kIcmpHeaderSize, data, length);
    // The ICMPv6 checksum also covers a pseudo-header of source address, destination address and
    // message length; the IPv4 one covers the message alone.
    if (Ipv6()) {
        Ipv6PseudoHeader pseudo{};
        std::memcpy(pseudo.source, LocalIpv6().sin6_addr, sizeof pseudo.source);
        std::memcpy(pseudo.destination, remoteIpv6_.sin6_addr, sizeof pseudo.destination);
        pseudo.length = size;
        StoreChecksum(message + 2, InternetChecksum(message, size, &pseudo));
    } else {
        StoreChecksum(message + 2, InternetChecksum(message, size));
    }

    // As late as may be before the message leaves: nothing but the system call follows.
    if (sentMicroseconds != nullptr) *sentMicroseconds = MicrosecondClock();
    int sent;
    if (useConnection_) {
        sent = Sockets().send(socket_, message, static_cast<int>(size), 0);
        // Each successful send on a connected socket arms the deadline again, unless the timeout
        // is absolute.
        if (sent != plat::SOCKET_ERROR && !AbsoluteTimeout()) ArmDeadline();
    } else if (Ipv6()) {
        plat::sockaddr_in6 remote = remoteIpv6_;
        // The port field of the copy is cleared, since raw ICMP has no ports.
        remote.sin6_port = 0;
        sent =
            Sockets().sendto(socket_, message, static_cast<int>(size), 0, &remote, sizeof remote);
    } else {
        plat::sockaddr_in remote{};
        remote.sin_family = plat::AF_INET;
        remote.sin_addr = remoteIpv4_;
        sent =
            Sockets().sendto(socket_, message, static_cast<int>(size), 0, &remote, sizeof remote);
    }
    // Any result other than SOCKET_ERROR counts as sent and returns 0; a failure returns the
    // socket error itself, not a Fail code.
    return sent == plat::SOCKET_ERROR ? Sockets().WSAGetLastError() : 0;
}

// Recomputes the checksum with the field zeroed, then writes the carried bytes back, so the caller
// sees the message unchanged. For IPv6 the pseudo-header runs from sender to local address, the
// reverse of SendIcmp.
bool IcmpPort::ChecksumOk(uint8_t* message, uint32_t length, const uint8_t* sender) const {
    const uint16_t carried = static_cast<uint16_t>((message[2] << 8) | message[3]);
    message[2] = message[3] = 0;
    uint16_t computed;
    if (Ipv6()) {
        Ipv6PseudoHeader pseudo{};
        std::memcpy(pseudo.source, sender, sizeof pseudo.source);
        std::memcpy(pseudo.destination, LocalIpv6().sin6_addr, sizeof pseudo.destination);
        pseudo.length = length;
        computed = InternetChecksum(message, length, &pseudo);
    } else {
        computed = InternetChecksum(message, length);
    }
    StoreChecksum(message + 2, carried);
    return computed == carried;
}

// Each pass reuses packets_, so the data pointer handed to OnIcmpPacket is valid only until the
// next receive. The loop ends when the socket would block, on an error, on a short message, or
// when a handler returns non-zero.
int32_t IcmpPort::ReadDatagrams(ReadMode mode) {
    // A handler that destroyed the object ends the reading; the socket goes with it.
    while (socket_ != plat::INVALID_SOCKET && !Destroyed()) {
        // A close that a handler asked for during a notified read is carried out before the next
        // receive. readInProgress_ is cleared first so that CloseSocket closes instead of
        // deferring again.
        if (mode == ReadMode::kNotified && closePending_) {
            readInProgress_ = false;
            CloseSocket();
            return 0;
        }
        packets_.Empty();
        uint8_t* datagram = packets_.Data();
        const int capacity = static_cast<int>(packets_.Capacity());
        plat::sockaddr_in6 from{};  // large enough for either family
        int received;
        if (useConnection_) {
            received = Sockets().recv(socket_, datagram, capacity, 0);
        } else {
            int fromLength = sizeof from;
            received = Sockets().recvfrom(socket_, datagram, capacity, 0, &from, &fromLength);
        }
        if (received == 0) return 0;
        if (received == plat::SOCKET_ERROR) {
            const int32_t error = Sockets().WSAGetLastError();
            // Would-block means the queue is empty, the normal end, and not-a-socket ends the same
            // way without an event; any other error fires an error event and is returned.
            if (error == plat::kWsaEwouldblock || error == plat::kWsaEnotsock) return 0;
            Sink()->FireError(error, kTextWinsockRecv);
            return error;
        }
        int64_t arrived = 0;
        // Both branches use the MicrosecondClock scale, so subtracting the send stamp gives a
        // round trip in microseconds.
        receivedMicroseconds_ = counterFrequency_ != 0 && Sockets().LastReceiveCounter(&arrived)
                                    ? CounterMicroseconds(arrived)
                                    : MicrosecondClock();

        uint8_t* message = datagram;
        uint32_t length = static_cast<uint32_t>(received);
        // IPv6 raw sockets deliver no IP header. For example, a 48-byte datagram starting with
        // 0x45 leaves a 28-byte ICMP message.
        if (!Ipv6() && length >= kIpv4HeaderSize && datagram[0] == kIpv4PlainHeader) {
            message += kIpv4HeaderSize;
            length -= kIpv4HeaderSize;
        }
        // This ends the whole read; later datagrams wait for the next notice.
        if (length < kIcmpHeaderSize) {
            Sink()->FireError(kMessageTooShort, kTextMessageTooShort);
            return kMessageTooShort;
        }

        // Stays all zero for IPv4, where ChecksumOk never reads it.
        uint8_t sender[16] = {};
        // recv gives no sender, so the connected remote address is reported as the source.
        if (useConnection_) {
            FormatRemote(sourceText_, sizeof sourceText_);
            if (Ipv6()) std::memcpy(sender, remoteIpv6_.sin6_addr, sizeof sender);
        } else if (Ipv6()) {
            std::memcpy(sender, from.sin6_addr, sizeof sender);
            Ipv6AddressText(from, sourceText_, sizeof sourceText_);
        } else {
            plat::sockaddr_in source;
            std::memcpy(&source, &from, sizeof source);
            FormatIpv4(source.sin_addr, sourceText_, sizeof sourceText_);
        }

        const bool checksumOk = ChecksumOk(message, length, sender);
        // Every received datagram arms the deadline again, whatever its checksum or type, unless
        // the timeout is absolute.
        if (!AbsoluteTimeout()) ArmDeadline();
        const int32_t rc = OnIcmpPacket(message[0], message[1], message + kIcmpHeaderSize,
                                        length - kIcmpHeaderSize, checksumOk, sourceText_);
        if (rc != 0) return rc;
    }
    return 0;
}

// Ignores every message; subclasses decide what a message means.
int32_t IcmpPort::OnIcmpPacket(uint8_t /*type*/, uint8_t /*code*/, const uint8_t* /*data*/,
                               uint32_t /*length*/, bool /*checksumOk*/, const char* /*source*/) {
    return 0;
}

plat::LRESULT IcmpPort::OnWindowMessage(uint32_t message, plat::WPARAM wParam,
                                        plat::LPARAM lParam) {
    // Only notices for the socket this port holds now are handled; a notice for a socket that has
    // already closed goes to SocketCore.
    if (message != kSocketNotifyMessage || socket_ == plat::INVALID_SOCKET || wParam != socket_) {
        return SocketCore::OnWindowMessage(message, wParam, lParam);
    }
    const int32_t event = static_cast<int32_t>(lParam & 0xFFFF);
    if (event == plat::FD_READ) {
        // A notice that comes while reading is dropped: the running loop empties the socket.
        if (!readInProgress_) {
            // While the flag is set, CloseSocket only sets closePending_. A close asked for after
            // the loop's last check is carried out here, once the read has returned.
            readInProgress_ = true;
            ReadDatagrams(ReadMode::kNotified);
            readInProgress_ = false;
            if (closePending_) CloseSocket();
        }
    } else if (event == plat::FD_WRITE) {
        OnReadyToSend();
    }
    return 0;
}

}  // namespace corvane
