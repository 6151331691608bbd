#include "platform/posix/sent_echoes.h"

#include <stdlib.h>
#include <string.h>

namespace plat::posix {

namespace {

constexpr size_t kFirstCapacity = 64;

// A link to an entry, valid while the entry still carries the serial it had when linked:
// the ring overwrites its oldest entries first, so a stale link ends a chain.
struct Link {
    uint32_t slot;
    uint64_t serial;  // 0: none
};

struct Entry {
    SentEcho echo;
    uint64_t serial;
    Link older;  // the next older entry in the same bucket
};

}  // namespace

struct SentEchoes {
    size_t capacity;  // a power of two, entries and buckets alike
    size_t next;      // the slot written next
    size_t count;
    uint64_t serial;  // the last one given
    Entry* entries;
    Link* buckets;  // by sequence number
};

namespace {

void Insert(SentEchoes& e, const SentEcho& sent, uint64_t serial) {
    const size_t mask = e.capacity - 1;
    const size_t slot = e.next;
    Link& bucket = e.buckets[sent.sequence & mask];
    e.entries[slot] = Entry{sent, serial, bucket};
    bucket = Link{static_cast<uint32_t>(slot), serial};
    e.next = (slot + 1) & mask;
    if (e.count < e.capacity) e.count += 1;
}

bool Allocate(size_t capacity, Entry** entries, Link** buckets) {
    *entries = static_cast<Entry*>(calloc(capacity, sizeof(Entry)));
    *buckets = static_cast<Link*>(calloc(capacity, sizeof(Link)));
    if (*entries != nullptr && *buckets != nullptr) return true;
    free(*entries);
    free(*buckets);
    return false;
}

// Twice the room, the entries carried over oldest first with their serials.
bool Grow(SentEchoes& e) {
    Entry* entries;
    Link* buckets;
    if (!Allocate(e.capacity * 2, &entries, &buckets)) return false;
    SentEchoes grown{e.capacity * 2, 0, 0, e.serial, entries, buckets};
    const size_t oldest = (e.next + e.capacity - e.count) & (e.capacity - 1);
    for (size_t i = 0; i < e.count; ++i) {
        const Entry& entry = e.entries[(oldest + i) & (e.capacity - 1)];
        Insert(grown, entry.echo, entry.serial);
    }
    free(e.entries);
    free(e.buckets);
    e = grown;
    return true;
}

}  // namespace

SentEchoes* NewSentEchoes() {
    auto* e = static_cast<SentEchoes*>(calloc(1, sizeof(SentEchoes)));
    if (e == nullptr) return nullptr;
    if (!Allocate(kFirstCapacity, &e->entries, &e->buckets)) {
        free(e);
        return nullptr;
    }
    e->capacity = kFirstCapacity;
    return e;
}

void DeleteSentEchoes(SentEchoes* echoes) {
    if (echoes == nullptr) return;
    free(echoes->entries);
    free(echoes->buckets);
    free(echoes);
}

bool KeepSentEcho(SentEchoes* echoes, const SentEcho& sent) {
    bool grown = true;
    if (echoes->count == echoes->capacity && echoes->capacity < kMaxSentEchoes) {
        grown = Grow(*echoes);
    }
    Insert(*echoes, sent, ++echoes->serial);
    return grown;
}

bool FindSentEcho(const SentEchoes* echoes, uint16_t sequence, const uint8_t* key, size_t keyLength,
                  uint16_t* identifier) {
    Link link = echoes->buckets[sequence & (echoes->capacity - 1)];
    // Each step goes to an older entry, so the chain ends within capacity steps.
    for (size_t steps = 0; steps < echoes->capacity && link.serial != 0; ++steps) {
        const Entry& entry = echoes->entries[link.slot];
        if (entry.serial != link.serial) break;  // overwritten since
        const SentEcho& sent = entry.echo;
        const size_t n = keyLength < sent.keyLength ? keyLength : sent.keyLength;
        if (sent.sequence == sequence && (n == 0 || memcmp(sent.key, key, n) == 0)) {
            *identifier = sent.identifier;
            return true;
        }
        link = entry.older;
    }
    return false;
}

}  // namespace plat::posix
