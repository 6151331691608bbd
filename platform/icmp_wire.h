// The ICMP (RFC 792) and ICMPv6 (RFC 4443) message types and the header sizes that the
// ping layer and the Linux backend's ICMP code build and read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::icmp {

inline constexpr uint8_t kEchoReply = 0;
inline constexpr uint8_t kDestinationUnreachable = 3;
inline constexpr uint8_t kEchoRequest = 8;
inline constexpr uint8_t kTimeExceeded = 11;
inline constexpr uint8_t kParameterProblem = 12;

inline constexpr uint8_t kDestinationUnreachableV6 = 1;
inline constexpr uint8_t kPacketTooBigV6 = 2;
inline constexpr uint8_t kParameterProblemV6 = 4;
inline constexpr uint8_t kEchoRequestV6 = 128;
inline constexpr uint8_t kEchoReplyV6 = 129;

inline constexpr size_t kIpv4HeaderSize = 20;  // without options
inline constexpr size_t kIpv6HeaderSize = 40;
// Type, code, checksum and the message's first word (an echo's identifier and sequence).
inline constexpr size_t kIcmpHeaderSize = 8;

}  // namespace plat::icmp
