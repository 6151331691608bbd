// WSAAsyncSelect-style notifications. A registered descriptor sits in its queue's socket
// epoll set with EPOLLONESHOT: a report disables it at once, so a socket whose FD_READ is
// already queued does not keep the queue's descriptors readable, and it is enabled again
// (one epoll_ctl) only for the events still armed. Whatever epoll reports is due. A socket
// that the queue's own thread registers or re-arms is first looked at with one poll before
// that thread waits or looks at its sockets: what is due then is posted without touching
// the epoll set, and only the rest joins it (a blocking ping's socket never does).
#include "platform/posix/socket_internal.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>

#include "platform/posix/queue_state.h"
#include "platform/posix/socket_notify.h"
#include "platform/sockets.h"

namespace plat::posix {

namespace {

constexpr size_t kStaleBatch = 32;  // registrations looked at by one poll
// poll and epoll report readiness in the same bits.
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR &&
              POLLHUP == EPOLLHUP);

uint32_t WantedMask(const SocketRegistration& reg) {
    uint32_t mask = 0;
    if (reg.writePending) mask |= EPOLLOUT;
    if ((reg.events & FD_READ) != 0 && reg.readArmed) mask |= EPOLLIN;
    return mask;
}

void Disable(SocketRegistration& reg) {
    if (reg.epollMask != 0) reg.queue->armedSockets -= 1;
    reg.epollMask = 0;
}

void Leave(SocketRegistration& reg) {
    if (reg.member) epoll_ctl(reg.queue->socketEpoll, EPOLL_CTL_DEL, reg.fd, nullptr);
    reg.member = false;
    Disable(reg);
}

// Brings the epoll set in line with the armed events; false when fd cannot be watched at
// all (not a descriptor, or not one epoll accepts).
bool UpdateMembershipLocked(SocketRegistration& reg) {
    const uint32_t wanted = WantedMask(reg);
    if (wanted == reg.epollMask) return true;
    // Enabled with nothing wanted: only leaving disables it (epoll always watches for
    // errors and hang-ups of an enabled member).
    if (wanted == 0) {
        Leave(reg);
        return true;
    }
    const int epoll = reg.queue->socketEpoll;
    epoll_event event{};
    event.events = wanted | EPOLLONESHOT;
    event.data.fd = reg.fd;
    int rc;
    if (!reg.member) {
        rc = epoll_ctl(epoll, EPOLL_CTL_ADD, reg.fd, &event);
        // A member we had lost track of: take it over.
        if (rc != 0 && errno == EEXIST) rc = epoll_ctl(epoll, EPOLL_CTL_MOD, reg.fd, &event);
    } else {
        rc = epoll_ctl(epoll, EPOLL_CTL_MOD, reg.fd, &event);
        // Dropped by the kernel when its last descriptor closed.
        if (rc != 0 && errno == ENOENT) rc = epoll_ctl(epoll, EPOLL_CTL_ADD, reg.fd, &event);
    }
    if (rc != 0) {
        // Out of the set for certain, so it cannot report readiness nobody serves.
        reg.member = true;
        Leave(reg);
        return false;
    }
    reg.member = true;
    if (reg.epollMask == 0) reg.queue->armedSockets += 1;
    reg.epollMask = wanted;
    return true;
}

void RemoveLocked(SocketRegistration& reg) {
    reg.writePending = false;
    reg.readArmed = false;
    Leave(reg);
}

LPARAM EventParam(int32_t event) {
    return static_cast<LPARAM>(static_cast<uint32_t>(event) & 0xFFFF);  // error 0 above
}

// Datagrams read ahead wait outside the kernel, which cannot report them: an armed
// FD_READ is posted at once.
bool PostReadAheadLocked(SocketRegistration& reg) {
    if ((reg.events & FD_READ) == 0 || !reg.readArmed) return false;
    if ((SocketFlags(reg.fd) & kReadAhead) == 0) return false;
    reg.readArmed = false;
    PostLocked(reg.queue, reg.window, reg.message, reg.socket, EventParam(FD_READ));
    return true;
}

// Posts what is due for readiness reported by epoll or poll (the same bits). An error or
// hang-up is due for both: the next send or receive reports it (an ICMP error pending on
// a raw socket is read through recv).
void DeliverLocked(SocketRegistration& reg, uint32_t happened) {
    const uint32_t trouble = EPOLLERR | EPOLLHUP;
    if (reg.writePending && (happened & (EPOLLOUT | trouble)) != 0) {
        reg.writePending = false;
        PostLocked(reg.queue, reg.window, reg.message, reg.socket, EventParam(FD_WRITE));
    }
    if ((reg.events & FD_READ) != 0 && reg.readArmed && (happened & (EPOLLIN | trouble)) != 0) {
        reg.readArmed = false;
        // The error queue may hold an entry that no pending error announces.
        if ((happened & EPOLLERR) != 0) MarkErrorQueue(reg.fd);
        PostLocked(reg.queue, reg.window, reg.message, reg.socket, EventParam(FD_READ));
    }
}

// Looks at a batch of stale registrations with one poll: what is due now is posted
// without touching the epoll set, the rest is watched there from now on.
void UpdateStaleBatchLocked(SocketRegistration** regs, size_t count) {
    pollfd fds[kStaleBatch];
    for (size_t i = 0; i < count; ++i) {
        fds[i] = pollfd{regs[i]->fd, static_cast<short>(WantedMask(*regs[i])), 0};
    }
    if (poll(fds, count, 0) < 0) {
        for (size_t i = 0; i < count; ++i)
            fds[i].revents = 0;
    }
    for (size_t i = 0; i < count; ++i) {
        SocketRegistration& reg = *regs[i];
        if ((fds[i].revents & POLLNVAL) == 0) DeliverLocked(reg, fds[i].revents);
        UpdateMembershipLocked(reg);
    }
}

}  // namespace

void ForgetWindowSocketsLocked(HWND window) {
    State& state = GetState();
    for (auto it = state.sockets.begin(); it != state.sockets.end();) {
        if (it->second.window == window) {
            RemoveLocked(it->second);
            it = state.sockets.erase(it);
        } else {
            ++it;
        }
    }
}

void UpdateStaleSocketsLocked(Queue* queue) {
    if (queue->staleSockets.empty()) return;
    State& state = GetState();
    SocketRegistration* batch[kStaleBatch];
    size_t count = 0;
    for (int fd : queue->staleSockets) {
        auto it = state.sockets.find(fd);
        if (it == state.sockets.end() || it->second.queue != queue || !it->second.stale) continue;
        SocketRegistration& reg = it->second;
        reg.stale = false;
        if (PostReadAheadLocked(reg) || WantedMask(reg) == reg.epollMask) continue;
        batch[count++] = &reg;
        if (count == kStaleBatch) {
            UpdateStaleBatchLocked(batch, count);
            count = 0;
        }
    }
    if (count > 0) UpdateStaleBatchLocked(batch, count);
    queue->staleSockets.clear();
}

void ServiceSocketsLocked(Queue* queue) {
    UpdateStaleSocketsLocked(queue);
    if (queue->armedSockets <= 0) return;
    State& state = GetState();
    constexpr int kBatch = 16;
    epoll_event events[kBatch];
    // Each reported descriptor loses the events just delivered, so rounds make progress.
    for (int round = 0; round < 64; ++round) {
        const int ready = epoll_wait(queue->socketEpoll, events, kBatch, 0);
        if (ready <= 0) return;
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            const uint32_t happened = events[i].events;
            auto it = state.sockets.find(fd);
            if (it == state.sockets.end() || it->second.queue != queue ||
                it->second.epollMask == 0) {
                epoll_ctl(queue->socketEpoll, EPOLL_CTL_DEL, fd, nullptr);  // a stray member
                continue;
            }
            SocketRegistration& reg = it->second;
            Disable(reg);  // the report did
            DeliverLocked(reg, happened);
            UpdateMembershipLocked(reg);
        }
        if (ready < kBatch) return;
    }
}

bool RegisterSocketNotification(int fd, uintptr_t socket, HWND window, uint32_t message,
                                int32_t events) {
    if (fd < 0) return false;
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    if (auto it = state.sockets.find(fd); it != state.sockets.end()) {
        RemoveLocked(it->second);
        state.sockets.erase(it);
    }
    if (events == 0) return true;
    Window* target = FindWindowLocked(window);
    if (target == nullptr) return false;
    SocketRegistration reg;
    reg.fd = fd;
    reg.socket = socket;
    reg.window = window;
    reg.queue = target->queue;
    reg.message = message;
    reg.events = events;
    reg.writePending = (events & FD_WRITE) != 0;
    reg.readArmed = true;
    auto [it, inserted] = state.sockets.emplace(fd, reg);
    (void)inserted;
    PostReadAheadLocked(it->second);
    // A socket made here is known to be one; the owner looks at it before its next wait,
    // and a socket that is ready then never joins the epoll set.
    if (OwnerAloneLocked(it->second.queue) && (SocketFlags(fd) & kMadeHere) != 0) {
        it->second.stale = true;
        it->second.queue->staleSockets.push_back(fd);
        return true;
    }
    if (!UpdateMembershipLocked(it->second)) {
        state.sockets.erase(it);
        return false;
    }
    return true;
}

void RearmSocketRead(int fd) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    auto it = state.sockets.find(fd);
    if (it == state.sockets.end() || it->second.readArmed) return;
    SocketRegistration& reg = it->second;
    reg.readArmed = true;
    // A receive loop re-arms after every datagram; the set changes once, before a wait
    // or the next look at the queue's sockets, when the loop has emptied the socket.
    if (OwnerAloneLocked(reg.queue)) {
        if (!reg.stale) reg.queue->staleSockets.push_back(fd);
        reg.stale = true;
    } else if (!PostReadAheadLocked(reg)) {
        UpdateMembershipLocked(reg);
    }
}

void ForgetSocket(int fd) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    auto it = state.sockets.find(fd);
    if (it == state.sockets.end()) return;
    SocketRegistration& reg = it->second;
    // The close that follows takes a disabled member out of the set; an enabled one must
    // go now, or a copy of the descriptor elsewhere (a forked child) would keep it there,
    // reporting readiness that nobody serves.
    if (reg.epollMask == 0) reg.member = false;
    RemoveLocked(reg);
    state.sockets.erase(it);
}

}  // namespace plat::posix
