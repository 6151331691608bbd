// Inside the Linux backend: what the socket files share. Everything here speaks Linux
// numbers unless a name says Windows.
#pragma once

// First: it must precede the system socket headers.
#include "platform/posix/winsock_numbers.h"

#include <sys/socket.h>
#include <time.h>

#include "platform/posix/icmp_datagram.h"
#include "platform/posix/sent_echoes.h"

#include <cstddef>
#include <cstdint>

namespace plat::posix {

// False, with 10093 as the last socket error, while Windows Sockets is not started.
bool RequireStarted();

// The descriptor behind a SOCKET; -1 with 10038 when the value cannot be one.
int DescriptorOf(SOCKET s);

// Records the Windows number for a failed system call on a socket.
void FailWithErrno(int err);
// Records code and returns SOCKET_ERROR, for the one-line failure paths.
int Fail(int32_t code);

// Facts about a descriptor that no system call reports cheaply, or that save one.
inline constexpr uint16_t kIcmpErrorQueue = 1;  // raw ICMP socket whose ICMP errors we read
inline constexpr uint16_t kAsyncSelected = 2;   // WSAAsyncSelect events are registered
inline constexpr uint16_t kStashed = 4;         // a peeked ICMP error datagram is kept
inline constexpr uint16_t kIcmpDatagram = 8;    // an ICMP datagram socket standing in for raw
// The error queue may hold an entry that no pending socket error announces: the receive
// reads the queue first.
inline constexpr uint16_t kErrorsQueued = 16;
// Made by socket() here, so its state since then is known: the status flags are O_RDWR,
// with O_NONBLOCK when kNonBlocking or kKernelNonBlocking, and SO_DONTROUTE is off
// unless kDontRoute says otherwise.
inline constexpr uint16_t kMadeHere = 32;
inline constexpr uint16_t kNonBlocking = 64;  // the caller's mode (FIONBIO, WSAAsyncSelect)
inline constexpr uint16_t kDontRoute = 128;
inline constexpr uint16_t kRawIcmp = 256;     // a raw ICMP or ICMPv6 socket
inline constexpr uint16_t kBound = 512;       // bind succeeded once
inline constexpr uint16_t kReadAhead = 1024;  // datagrams read ahead are kept
// Non-blocking in the kernel from the start, whatever the caller's mode: a call the
// caller made blocking waits in poll instead (a raw ICMP socket, which is nearly always
// put in non-blocking mode for its notifications).
inline constexpr uint16_t kKernelNonBlocking = 2048;
// An unconnected raw ICMP socket whose kernel filter keeps echo requests out.
inline constexpr uint16_t kEchoRequestsFiltered = 4096;
uint16_t SocketFlags(int fd);
void UpdateSocketFlags(int fd, uint16_t set, uint16_t clear);
// A wake reported an error condition on fd: when it reads ICMP errors, its next receive
// looks at the error queue first.
void MarkErrorQueue(int fd);
// Clears the flags and drops a kept datagram; for a new or closed descriptor.
void ForgetSocketFlags(int fd);

// Linux has no peer address for a raw socket (getpeername fails), so connect keeps it.
void KeepPeer(int fd, const sockaddr_storage& peer);
bool KeptPeer(int fd, sockaddr_storage* peer);

// Receive stamps: the ICMP sockets made here carry the kernel's arrival time of each
// datagram (CLOCK_REALTIME) in the control data of its receive. Stamps travel inside this
// layer as readings of the high-resolution counter (CLOCK_MONOTONIC nanoseconds); 0 is none.
inline constexpr size_t kStampControlSize = CMSG_SPACE(sizeof(timespec));
// One setsockopt when the socket is made; no system call per datagram after it.
void EnableReceiveStamps(int fd);
// Lets go of what keeps the kernel's stamps switched on; at the last clean-up.
void ReleaseStampKeeper();
// The kernel's stamp in msg's control data, in realtime nanoseconds; 0 when it has none.
int64_t RealtimeStamp(msghdr& msg);
// Moves realtime stamps onto the counter's clock; both clocks are read once, at the first
// stamp, so one receive call that takes many datagrams reads them once.
class StampClock {
  public:
    int64_t Counter(int64_t realtime);

  private:
    bool read_ = false;
    int64_t offset_ = 0;  // monotonic less realtime
};

// The error queue cannot be peeked: a datagram taken from it by a peek is kept here
// until a receive takes it. TakeStash copies at most capacity bytes and returns the
// datagram's length, 0 when none is kept.
bool StashDatagram(int fd, const uint8_t* data, size_t length, const sockaddr_storage& source,
                   int64_t stamp);
size_t TakeStash(int fd, bool peek, uint8_t* buffer, size_t capacity, sockaddr_storage* source,
                 int64_t* stamp);

// The echo requests an ICMP datagram socket sent (see sent_echoes.h).
void KeepSentEcho(int fd, const SentEcho& sent);
bool FindSentEcho(int fd, uint16_t sequence, const uint8_t* key, size_t keyLength,
                  uint16_t* identifier);

// Blocking calls on a socket non-blocking in the kernel (kKernelNonBlocking).
// Whether the call that just failed with "would block" must wait instead.
bool MustWait(int fd);
// When the socket's SO_RCVTIMEO or SO_SNDTIMEO (option) ends; -1 for never.
int64_t WaitDeadline(int fd, int option);
// Sleeps until fd is ready for events or the deadline passes; false with the socket error
// set, which is "would block" at the deadline, as the kernel's own time-out gives it.
bool AwaitReady(int fd, short events, int64_t deadline);

// Datagrams a receive read past the one it was asked for, kept in arrival order for the
// receives that follow: one system call serves a burst of answers. A slot holds the
// largest datagram a raw socket can receive, so nothing read ahead is ever cut short.
inline constexpr size_t kReadAheadSlots = 15;
inline constexpr size_t kReadAheadSlotSize = 65536;
struct ReadAheadBatch {
    ReadAheadBatch* next;  // the socket's later batch, or the pool's next free one
    size_t head;           // the first slot not yet taken
    size_t count;          // the slots filled
    struct Slot {
        size_t length;
        socklen_t sourceLength;
        int64_t stamp;
        sockaddr_storage source;
    } slots[kReadAheadSlots];
    uint8_t data[kReadAheadSlots][kReadAheadSlotSize];
};
// Receives one datagram from the kernel into buffer and up to kReadAheadSlots more,
// which it keeps for fd. As recvmsg: the bytes received (*truncated when the datagram
// did not fit), -1 with errno; *stamp its receive stamp.
ssize_t ReceiveAhead(int fd, uint8_t* buffer, size_t capacity, sockaddr_storage* source,
                     socklen_t* sourceLength, bool* truncated, int64_t* stamp);
// The oldest datagram kept for fd, as ReceiveAhead gives it; -1 when none is kept. With
// peek it stays kept.
ssize_t TakeReadAhead(int fd, bool peek, uint8_t* buffer, size_t capacity, sockaddr_storage* source,
                      socklen_t* sourceLength, bool* truncated, int64_t* stamp);
// The length of the oldest datagram kept for fd; 0 when none is kept.
size_t ReadAheadLength(int fd);
// The registry's side: appends a filled batch to fd's, or hands it back when fd has no
// entry. ReleaseBatch returns a batch to the pool.
void KeepReadAhead(int fd, ReadAheadBatch* batch);
void ReleaseBatch(ReadAheadBatch* batch);

// Windows socket address (family 2 or 23) to the Linux form. False with 10014 for a
// missing or short address and 10047 for another family.
bool ToLinuxAddress(const void* address, int length, sockaddr_storage* out, socklen_t* outLength);
// Linux socket address to the Windows layout; the number of bytes written, or -1 with
// 10014 when out is too small and 10047 for a family Windows has no layout for.
int ToWindowsAddress(const sockaddr_storage& address, void* out, int outLength);
// The same host: the family and the address agree; ports and scopes are not compared.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b);

// Errno values the kernel reports for an ICMP error about a datagram the socket sent.
bool IsIcmpErrno(int err);

// The next ICMP error queued on fd as the datagram a Windows raw socket would have
// received: its length (possibly more than capacity; only capacity bytes are copied),
// or 0 when none is queued. Entries that give no datagram are dropped on the way: local
// errors (the send reported them) and errors the peer sent itself (those also arrive as
// data). The pending socket error an entry raised is cleared with it. With peek the
// datagram is kept for the next receive, which returns it first. *stamp (when given)
// receives the stamp of the ICMP error's arrival.
size_t TakeIcmpErrorDatagram(int fd, bool peek, uint8_t* buffer, size_t capacity,
                             sockaddr_storage* source, int64_t* stamp = nullptr);

}  // namespace plat::posix
