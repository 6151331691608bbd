#include "engine/icmp/checksum.h"

#include <bit>
#include <cstring>

namespace corvane {

namespace {

constexpr uint32_t kNextHeaderIcmpv6 = 58;

// The bytes as 16-bit words in network order, an odd last byte completed by a zero byte,
// summed and folded to 16 bits. Every datagram is summed once when framed and once when
// read, so the words are added four bytes at a time in the machine's own order: a one's
// complement sum does not depend on the order of the bytes within its words, which is
// restored after the fold.
uint32_t SumWords(const uint8_t* bytes, size_t length) {
    uint64_t sum = 0;  // below 2^32 additions of 32 bits no carry is lost
    if constexpr (std::endian::native == std::endian::little) {
        for (; length >= 4; bytes += 4, length -= 4) {
            uint32_t word;
            std::memcpy(&word, bytes, sizeof word);
            sum += word;
        }
        for (; length >= 2; bytes += 2, length -= 2)
            sum += uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8);
        if (length == 1) sum += bytes[0];
    } else {
        for (; length >= 2; bytes += 2, length -= 2)
            sum += (uint32_t{bytes[0]} << 8) | bytes[1];
        if (length == 1) sum += uint32_t{bytes[0]} << 8;
    }
    sum = (sum >> 32) + (sum & 0xFFFFFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    const auto folded = static_cast<uint32_t>(sum);
    if constexpr (std::endian::native == std::endian::little) {
        return ((folded & 0xFF) << 8) | (folded >> 8);
    }
    return folded;
}

}  // namespace

uint16_t InternetChecksum(const uint8_t* message, size_t length, const Ipv6PseudoHeader* pseudo) {
    uint32_t sum = SumWords(message, length);
    if (pseudo != nullptr) {
        sum += SumWords(pseudo->source, sizeof pseudo->source);
        sum += SumWords(pseudo->destination, sizeof pseudo->destination);
        sum += pseudo->length >> 16;
        sum += pseudo->length & 0xFFFF;
        sum += kNextHeaderIcmpv6;
    }
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<uint16_t>(~sum);
}

void StoreChecksum(uint8_t* field, uint16_t checksum) {
    field[0] = static_cast<uint8_t>(checksum >> 8);
    field[1] = static_cast<uint8_t>(checksum);
}

}  // namespace corvane
