// Reading ahead on a raw socket: one recvmmsg takes a burst of datagrams (a fan-out's
// answers, or on loopback a request's own copy with its reply), and the receives that
// follow are served from memory. Batches come from a small pool, so a receive allocates
// nothing once the pool holds one.
#include "platform/posix/socket_internal.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

namespace plat::posix {

namespace {

constexpr int kPoolCapacity = 4;  // free batches kept; a batch is about 1 MiB of address space

std::mutex g_poolLock;
ReadAheadBatch* g_pool = nullptr;
int g_pooled = 0;

ReadAheadBatch* AcquireBatch() {
    {
        std::lock_guard<std::mutex> hold(g_poolLock);
        if (g_pool != nullptr) {
            ReadAheadBatch* batch = g_pool;
            g_pool = batch->next;
            g_pooled -= 1;
            batch->next = nullptr;
            return batch;
        }
    }
    // Pages of a slot are only touched as far as its datagram reaches.
    auto* batch = static_cast<ReadAheadBatch*>(malloc(sizeof(ReadAheadBatch)));
    if (batch != nullptr) batch->next = nullptr;
    return batch;
}

}  // namespace

void ReleaseBatch(ReadAheadBatch* batch) {
    while (batch != nullptr) {
        ReadAheadBatch* next = batch->next;
        {
            std::lock_guard<std::mutex> hold(g_poolLock);
            if (g_pooled < kPoolCapacity) {
                batch->next = g_pool;
                g_pool = batch;
                g_pooled += 1;
                batch = nullptr;
            }
        }
        free(batch);
        batch = next;
    }
}

ssize_t ReceiveAhead(int fd, uint8_t* buffer, size_t capacity, sockaddr_storage* source,
                     socklen_t* sourceLength, bool* truncated, int64_t* stamp) {
    ReadAheadBatch* batch = AcquireBatch();
    constexpr size_t kMessages = kReadAheadSlots + 1;
    mmsghdr messages[kMessages];
    iovec vectors[kMessages];
    alignas(cmsghdr) uint8_t control[kMessages][kStampControlSize];
    memset(messages, 0, sizeof messages);
    size_t used = 1;
    vectors[0] = iovec{buffer, capacity};
    messages[0].msg_hdr.msg_name = source;
    messages[0].msg_hdr.msg_namelen = sizeof *source;
    if (batch != nullptr) {
        for (; used < kMessages; ++used) {
            ReadAheadBatch::Slot& slot = batch->slots[used - 1];
            vectors[used] = iovec{batch->data[used - 1], kReadAheadSlotSize};
            messages[used].msg_hdr.msg_name = &slot.source;
            messages[used].msg_hdr.msg_namelen = sizeof slot.source;
        }
    }
    for (size_t i = 0; i < used; ++i) {
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = control[i];
        messages[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    const int got = recvmmsg(fd, messages, static_cast<unsigned>(used), MSG_DONTWAIT, nullptr);
    if (got <= 0) {
        const int err = errno;
        ReleaseBatch(batch);
        errno = err;
        return -1;
    }
    *sourceLength = messages[0].msg_hdr.msg_namelen;
    *truncated = (messages[0].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    StampClock clock;
    *stamp = clock.Counter(RealtimeStamp(messages[0].msg_hdr));
    if (got > 1) {
        batch->next = nullptr;
        batch->head = 0;
        batch->count = static_cast<size_t>(got) - 1;
        for (size_t i = 0; i < batch->count; ++i) {
            batch->slots[i].length = messages[i + 1].msg_len;
            batch->slots[i].sourceLength = messages[i + 1].msg_hdr.msg_namelen;
            batch->slots[i].stamp = clock.Counter(RealtimeStamp(messages[i + 1].msg_hdr));
        }
        KeepReadAhead(fd, batch);
    } else {
        ReleaseBatch(batch);
    }
    return static_cast<ssize_t>(messages[0].msg_len);
}

}  // namespace plat::posix
