// The RFC 1071 checksum the tests check messages against, written out the plain way and
// kept apart from the engine's own implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace test {

// The message's 16-bit words in network order (an odd last byte padded with zero), added
// to sum.
inline uint32_t SumWords(const uint8_t* data, size_t length, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1]) << 8;
    return sum;
}

// The one's complement of the folded sum of the message, with sum (a pseudo-header's)
// added first. A message that carries a right checksum gives 0.
inline uint16_t InternetChecksum(const uint8_t* data, size_t length, uint32_t sum = 0) {
    sum = SumWords(data, length, sum);
    while ((sum >> 16) != 0)
        sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<uint16_t>(~sum);
}

// The sum of the IPv6 pseudo-header an ICMPv6 checksum covers: source, destination, the
// message's length, next header 58.
inline uint32_t Ipv6PseudoHeaderSum(const uint8_t* source, const uint8_t* destination,
                                    uint32_t length) {
    uint8_t pseudo[40] = {};
    std::memcpy(pseudo, source, 16);
    std::memcpy(pseudo + 16, destination, 16);
    pseudo[32] = static_cast<uint8_t>(length >> 24);
    pseudo[33] = static_cast<uint8_t>(length >> 16);
    pseudo[34] = static_cast<uint8_t>(length >> 8);
    pseudo[35] = static_cast<uint8_t>(length);
    pseudo[39] = 58;
    return SumWords(pseudo, sizeof pseudo);
}

}  // namespace test
