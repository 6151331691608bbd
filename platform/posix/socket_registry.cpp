/*
 * Keeps the per-descriptor state that the socket layer cannot get from the kernel: a flag word, a
 * stashed error-queue datagram, the sent echo records, read-ahead batches and a kept peer address.
 * Flags live in chunks of atomics made on demand, so they can be read without the lock. Everything
 * else lives in a realloc-grown Entry array indexed by descriptor and is touched only under
 * g_lock. Memory taken out of an entry is freed after the lock is let go. ForgetSocketFlags drops
 * all of it when a descriptor is new or closed.
 */
#include "platform/posix/socket_internal.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

namespace plat::posix {

namespace {

// Allocated as one block of sizeof(Stash) plus length, so data runs past its declared single byte.
struct Stash {
    size_t length;
    int64_t stamp;
    sockaddr_storage source;
    uint8_t data[1];  // length bytes
};

// All zero means nothing is kept. EntryFor zero-fills the slots it grows, and ForgetSocketFlags
// resets an entry to this state.
struct Entry {
    Stash* stash;
    SentEchoes* sent;
    ReadAheadBatch* ahead;  // the oldest batch; later ones follow through next
    sockaddr_in6 peer;      // large enough for either family; family 0 when none is kept
};

// One entry per descriptor number, grown on demand; descriptors are small and dense,
// and only sockets made through this layer ever get a non-empty entry.
std::mutex g_lock;

// The flags apart, read without the lock: every send and every datagram read asks for
// them, and taking the lock for it showed in a fan-out's time. They change under the
// lock, in chunks made on demand and never freed, so a reader never sees one move. The
// chunks cover the descriptors below 2^20, the kernel's default limit; a descriptor above
// keeps no flags and behaves like a socket made elsewhere.
constexpr size_t kFlagChunkBits = 10;
// Example: fd 5000 lands in chunk 5000 >> 10 = 4, at index 5000 & 1023 = 904.
constexpr size_t kFlagChunkSize = size_t{1} << kFlagChunkBits;
constexpr size_t kFlagChunks = 1024;
// Each chunk pointer is null until a flag is first set for a descriptor in its range.
std::atomic<std::atomic<uint16_t>*> g_flagChunks[kFlagChunks];

// grow only under g_lock.
std::atomic<uint16_t>* FlagsFor(int fd, bool grow) {
    if (fd < 0) return nullptr;
    const size_t chunk = static_cast<size_t>(fd) >> kFlagChunkBits;
    if (chunk >= kFlagChunks) return nullptr;
    // This acquire pairs with the release store below, so a reader without the lock that sees the
    // pointer also sees the zeroed array.
    std::atomic<uint16_t>* flags = g_flagChunks[chunk].load(std::memory_order_acquire);
    if (flags == nullptr) {
        if (!grow) return nullptr;
        // If allocation fails, null is returned and the caller's change is dropped.
        flags = new (std::nothrow) std::atomic<uint16_t>[kFlagChunkSize] {};
        if (flags == nullptr) return nullptr;
        g_flagChunks[chunk].store(flags, std::memory_order_release);
    }
    return &flags[static_cast<size_t>(fd) & (kFlagChunkSize - 1)];
}

// Under g_lock.
void ChangeFlagsLocked(int fd, uint16_t set, uint16_t clear) {
    // Grows only when setting. A descriptor with no chunk has nothing to clear.
    std::atomic<uint16_t>* flags = FlagsFor(fd, set != 0);
    if (flags == nullptr) return;
    // A plain load followed by a store, not an atomic read-modify-write. This is correct only
    // because every writer holds g_lock; a reader sees either the old word or the new one.
    const uint16_t old = flags->load(std::memory_order_relaxed);
    flags->store(static_cast<uint16_t>((old & ~clear) | set), std::memory_order_release);
}

Entry* g_entries = nullptr;
size_t g_size = 0;

Entry* EntryFor(int fd, bool grow) {
    if (fd < 0) return nullptr;
    const size_t index = static_cast<size_t>(fd);
    if (index < g_size) return &g_entries[index];
    if (!grow) return nullptr;
    // Sizes double from 64 until index fits. For example, an empty array and fd 200 grow through
    // 64 and 128 to 256 entries.
    size_t size = g_size == 0 ? 64 : g_size;
    while (size <= index)
        size *= 2;
    // realloc may move the array, so a pointer from EntryFor is valid only while g_lock is held.
    auto* grown = static_cast<Entry*>(realloc(g_entries, size * sizeof(Entry)));
    if (grown == nullptr) return nullptr;  // the socket then behaves like a plain one
    memset(grown + g_size, 0, (size - g_size) * sizeof(Entry));
    g_entries = grown;
    g_size = size;
    return &g_entries[index];
}

}  // namespace

uint16_t SocketFlags(int fd) {
    const std::atomic<uint16_t>* flags = FlagsFor(fd, false);
    // Taken without the lock. A descriptor that is negative, has no chunk, or is at 2^20 or above
    // reads as 0.
    return flags != nullptr ? flags->load(std::memory_order_acquire) : 0;
}

void UpdateSocketFlags(int fd, uint16_t set, uint16_t clear) {
    std::lock_guard<std::mutex> hold(g_lock);
    ChangeFlagsLocked(fd, set, clear);
}

void MarkErrorQueue(int fd) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Only a socket that reads ICMP errors gets kErrorsQueued; for other sockets the mark is
    // ignored.
    if ((SocketFlags(fd) & kIcmpErrorQueue) != 0) ChangeFlagsLocked(fd, kErrorsQueued, 0);
}

void ForgetSocketFlags(int fd) {
    Stash* stash = nullptr;
    SentEchoes* sent = nullptr;
    ReadAheadBatch* ahead = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // The flags are cleared even when the descriptor never had an entry.
        ChangeFlagsLocked(fd, 0, 0xFFFF);
        Entry* entry = EntryFor(fd, false);
        if (entry == nullptr) return;
        stash = entry->stash;
        sent = entry->sent;
        ahead = entry->ahead;
        *entry = Entry{};
    }
    free(stash);
    DeleteSentEchoes(sent);
    ReleaseBatch(ahead);
}

void KeepSentEcho(int fd, const SentEcho& echo) {
    std::lock_guard<std::mutex> hold(g_lock);
    Entry* entry = EntryFor(fd, true);
    if (entry == nullptr) return;
    // The echo records are made on the first send. If that allocation fails, they are tried again
    // on the next send.
    if (entry->sent == nullptr) entry->sent = NewSentEchoes();
    // Without room its answers keep the kernel's identifier.
    if (entry->sent != nullptr) KeepSentEcho(entry->sent, echo);
}

bool FindSentEcho(int fd, uint16_t sequence, const uint8_t* key, size_t keyLength,
                  uint16_t* identifier) {
    std::lock_guard<std::mutex> hold(g_lock);
    const Entry* entry = EntryFor(fd, false);
    if (entry == nullptr || entry->sent == nullptr) return false;
    return FindSentEcho(entry->sent, sequence, key, keyLength, identifier);
}

void KeepPeer(int fd, const sockaddr_storage& peer) {
    std::lock_guard<std::mutex> hold(g_lock);
    Entry* entry = EntryFor(fd, true);
    if (entry == nullptr) return;
    // Copies only the family's own size: sockaddr_in for AF_INET, otherwise sockaddr_in6, which is
    // also the size of the peer field.
    const size_t size = peer.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    memset(&entry->peer, 0, sizeof entry->peer);
    memcpy(&entry->peer, &peer, size);
}

bool KeptPeer(int fd, sockaddr_storage* peer) {
    std::lock_guard<std::mutex> hold(g_lock);
    const Entry* entry = EntryFor(fd, false);
    // A family of 0 marks that no peer is kept.
    if (entry == nullptr || entry->peer.sin6_family == 0) return false;
    memset(peer, 0, sizeof *peer);
    memcpy(peer, &entry->peer, sizeof entry->peer);
    return true;
}

bool StashDatagram(int fd, const uint8_t* data, size_t length, const sockaddr_storage& source,
                   int64_t stamp) {
    // Allocated and filled before the lock is taken, so the lock is held only for the pointer
    // swap.
    auto* stash = static_cast<Stash*>(malloc(sizeof(Stash) + length));
    if (stash == nullptr) return false;
    stash->length = length;
    stash->stamp = stamp;
    stash->source = source;
    memcpy(stash->data, data, length);
    Stash* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Entry* entry = EntryFor(fd, true);
        // Without an entry, the new stash is freed and old equals stash, so false is returned.
        // Otherwise any earlier stash is replaced and freed, and true is returned.
        if (entry == nullptr) {
            old = stash;
        } else {
            old = entry->stash;
            entry->stash = stash;
            ChangeFlagsLocked(fd, kStashed, 0);
        }
    }
    free(old);
    return old != stash;
}

size_t TakeStash(int fd, bool peek, uint8_t* buffer, size_t capacity, sockaddr_storage* source,
                 int64_t* stamp) {
    Stash* taken = nullptr;
    size_t length = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Entry* entry = EntryFor(fd, false);
        if (entry == nullptr || entry->stash == nullptr) return 0;
        const Stash& stash = *entry->stash;
        length = stash.length;
        // A null buffer only learns the length. The full length is returned even when fewer bytes
        // fit: for example, length 100 with capacity 64 copies 64 bytes and returns 100.
        if (buffer != nullptr) memcpy(buffer, stash.data, length < capacity ? length : capacity);
        *source = stash.source;
        if (stamp != nullptr) *stamp = stash.stamp;
        // A peek leaves both the stash and kStashed in place.
        if (!peek) {
            taken = entry->stash;
            entry->stash = nullptr;
            ChangeFlagsLocked(fd, 0, kStashed);
        }
    }
    free(taken);
    return length;
}

void KeepReadAhead(int fd, ReadAheadBatch* batch) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Entry* entry = EntryFor(fd, true);
        if (entry != nullptr) {
            // Appended at the tail, so batches, and the slots within them, stay in arrival order.
            ReadAheadBatch** last = &entry->ahead;
            while (*last != nullptr)
                last = &(*last)->next;
            *last = batch;
            ChangeFlagsLocked(fd, kReadAhead, 0);
            return;
        }
    }
    ReleaseBatch(batch);  // without an entry the datagrams are lost, as in a full buffer
}

size_t ReadAheadLength(int fd) {
    std::lock_guard<std::mutex> hold(g_lock);
    const Entry* entry = EntryFor(fd, false);
    if (entry == nullptr || entry->ahead == nullptr) return 0;
    // The length of the head slot in the oldest batch, which is the next one TakeReadAhead
    // returns.
    return entry->ahead->slots[entry->ahead->head].length;
}

ssize_t TakeReadAhead(int fd, bool peek, uint8_t* buffer, size_t capacity, sockaddr_storage* source,
                      socklen_t* sourceLength, bool* truncated, int64_t* stamp) {
    ReadAheadBatch* emptied = nullptr;
    size_t length = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Entry* entry = EntryFor(fd, false);
        if (entry == nullptr || entry->ahead == nullptr) return -1;
        ReadAheadBatch* batch = entry->ahead;
        const ReadAheadBatch::Slot& slot = batch->slots[batch->head];
        // Unlike TakeStash, this returns the bytes copied. For example, a 1500-byte slot with
        // capacity 1000 copies 1000 bytes, returns 1000 and sets truncated.
        length = slot.length < capacity ? slot.length : capacity;
        if (length > 0) memcpy(buffer, batch->data[batch->head], length);
        *source = slot.source;
        *sourceLength = slot.sourceLength;
        *truncated = slot.length > capacity;
        *stamp = slot.stamp;
        // A peek leaves head where it is. Taking the last slot unlinks the batch, which goes back
        // to the pool after the lock is let go. kReadAhead is cleared once no batch remains.
        if (!peek && ++batch->head == batch->count) {
            entry->ahead = batch->next;
            emptied = batch;
            // The emptied batch is cut from the chain before it is handed back, so the batches
            // after it stay with the entry.
            emptied->next = nullptr;
            if (entry->ahead == nullptr) ChangeFlagsLocked(fd, 0, kReadAhead);
        }
    }
    ReleaseBatch(emptied);
    return static_cast<ssize_t>(length);
}

}  // namespace plat::posix
