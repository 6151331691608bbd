// Inside the Linux backend: what an ICMP datagram socket remembers of the echo requests it
// sent, so that an answer gets back the identifier the caller wrote (the kernel puts its
// own in). A fan-out keeps thousands in flight, so the requests are found by sequence
// number through buckets, not by a scan; the newest matching one wins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::posix {

struct SentEcho {
    uint16_t identifier;  // as in the message, network order
    uint16_t sequence;
    uint8_t keyLength;
    uint8_t key[8];  // the first data bytes
};

struct SentEchoes;

// Null when out of memory.
SentEchoes* NewSentEchoes();
void DeleteSentEchoes(SentEchoes* echoes);
// Remembers one more; beyond kMaxSentEchoes the oldest is forgotten. False when growing
// failed, which forgets the oldest instead.
inline constexpr size_t kMaxSentEchoes = 65536;
bool KeepSentEcho(SentEchoes* echoes, const SentEcho& sent);
// The identifier of the newest request with this sequence whose data starts with key
// (compared as far as both reach).
bool FindSentEcho(const SentEchoes* echoes, uint16_t sequence, const uint8_t* key, size_t keyLength,
                  uint16_t* identifier);

}  // namespace plat::posix
