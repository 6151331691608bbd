/*
 * Carries the Windows Sockets name calls (getaddrinfo, freeaddrinfo, getnameinfo, gethostbyaddr,
 * gethostbyname, inet_addr) over to the glibc resolver. Windows flags and family numbers are
 * checked and mapped to Linux ones, and glibc EAI codes become WSA codes set as the thread's last
 * error. Results are rebuilt in Windows layouts: each addrinfo entry is one calloc block that
 * WsFreeAddrInfo frees, and each hostent lives in per-thread storage that StartHost resets before
 * AddHostAddress fills it. Ws2_32Module publishes four of these functions as module exports, and
 * static_asserts hold their signatures to the declared pointer types.
 */
#include "platform/posix/socket_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <type_traits>

#include "platform/posix/builtin_modules.h"
#include "platform/winsock_errors.h"

namespace plat {

namespace {

namespace win = posix::win;

// Windows keeps at most this many addresses in a hostent.
constexpr size_t kMaxHostAddresses = 35;

// Windows getaddrinfo flags.
constexpr int kWinAiPassive = 0x1;
constexpr int kWinAiCanonName = 0x2;
constexpr int kWinAiNumericHost = 0x4;
constexpr int kWinAiNumericServ = 0x8;
constexpr int kWinAiAll = 0x100;
constexpr int kWinAiAddrConfig = 0x400;
constexpr int kWinAiV4Mapped = 0x800;
// Hints to Windows name-space providers that have nothing to act on here.
constexpr int kWinAiProviderHints =
    0x10 | 0x20 | 0x40 | 0x80 | 0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000;

// Windows getnameinfo flags.
constexpr int kWinNiNoFqdn = 0x1;
constexpr int kWinNiNumericHost = win::kNiNumericHost;
constexpr int kWinNiNameReqd = 0x4;
constexpr int kWinNiNumericServ = 0x8;
constexpr int kWinNiDgram = 0x10;

// Codes not listed here, such as an unknown EAI value, become kWsaNoRecovery. For EAI_SYSTEM the
// real cause is in errno, so FailWithErrno records its translation, which is then read back so the
// caller also gets it as a return value.
int32_t WsaFromEai(int rc) {
    switch (rc) {
        case EAI_NONAME:
        case EAI_ADDRFAMILY:  // an IPv4 literal asked for as IPv6, like Windows
            return kWsaHostNotFound;
        case EAI_AGAIN:
            return kWsaTryAgain;
        case EAI_FAIL:
            return kWsaNoRecovery;
        case EAI_NODATA:
            return kWsaNoData;
        case EAI_FAMILY:
            return kWsaEafnosupport;
        case EAI_SOCKTYPE:
            return kWsaEsocktnosupport;
        case EAI_BADFLAGS:
            return kWsaEinval;
        case EAI_SERVICE:
            return kWsaTypeNotFound;
        case EAI_MEMORY:
            return kWsaNotEnoughMemory;
        case EAI_OVERFLOW:
            return kWsaEfault;
        case EAI_SYSTEM:
            posix::FailWithErrno(errno);
            return WSAGetLastError();
        default:
            return kWsaNoRecovery;
    }
}

// Sets the thread's last error and returns the same code, so functions that report by return
// value, such as WsGetAddrInfo, do both in one statement.
int Failed(int32_t code) {
    WSASetLastError(code);
    return code;
}

// The hostent of gethostbyname and gethostbyaddr lives in the calling thread, as
// Windows keeps it: valid until that thread's next call of either.
struct HostStorage {
    hostent entry;
    char name[NI_MAXHOST];
    // Holds only the terminating null, so every hostent has an empty alias list.
    char* aliases[1];
    // Has one pointer more than there are address slots, so the list stays null-terminated even
    // when all 35 are used.
    char* addresses[kMaxHostAddresses + 1];
    // Each slot holds 16 bytes, enough for an IPv6 address; IPv4 entries use the first 4.
    uint8_t bytes[kMaxHostAddresses][16];
};
thread_local HostStorage t_host;

// Must run before AddHostAddress, which scans the list up to the null placed at index 0 here. Any
// earlier result in the same thread is overwritten.
hostent* StartHost(const char* name, int16_t windowsFamily, int16_t length) {
    HostStorage& h = t_host;
    // snprintf with "%s" cuts a name that is too long at NI_MAXHOST-1 characters instead of
    // overrunning the buffer.
    snprintf(h.name, sizeof h.name, "%s", name);
    h.aliases[0] = nullptr;
    h.addresses[0] = nullptr;
    h.entry.h_name = h.name;
    h.entry.h_aliases = h.aliases;
    h.entry.h_addrtype = windowsFamily;
    h.entry.h_length = length;
    h.entry.h_addr_list = h.addresses;
    return &h.entry;
}

// Adds an address unless it is listed already; false when the list is full.
bool AddHostAddress(const void* bytes, size_t length) {
    HostStorage& h = t_host;
    // The duplicate check compares only length bytes, so each call must pass the hostent's own
    // h_length. For example, gethostbyname always passes 4.
    size_t count = 0;
    while (h.addresses[count] != nullptr) {
        if (memcmp(h.addresses[count], bytes, length) == 0) return true;
        ++count;
    }
    // Once 35 addresses are stored, count is 35 and the next distinct address is refused, while
    // addresses[35] keeps the terminating null.
    if (count == kMaxHostAddresses) return false;
    memcpy(h.bytes[count], bytes, length);
    h.addresses[count] = reinterpret_cast<char*>(h.bytes[count]);
    h.addresses[count + 1] = nullptr;
    return true;
}

// The numeric form Windows gives: the scope id always as a number ("fe80::1%12").
bool NumericHost(const sockaddr_storage& address, char* out, size_t capacity) {
    // Any family other than AF_INET is read as IPv6.
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const ::sockaddr_in&>(address);
        return inet_ntop(AF_INET, &in.sin_addr, out, static_cast<socklen_t>(capacity)) != nullptr;
    }
    const auto& in6 = reinterpret_cast<const ::sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &in6.sin6_addr, out, static_cast<socklen_t>(capacity)) == nullptr) {
        return false;
    }
    // For example, fe80::1 with scope 12 becomes "fe80::1%12", since "%%" prints a literal percent
    // sign. The call returns false when the suffix would not fit, because snprintf's n counts the
    // full length it needed.
    if (in6.sin6_scope_id != 0) {
        const size_t used = strlen(out);
        const int n = snprintf(out + used, capacity - used, "%%%u", in6.sin6_scope_id);
        if (n < 0 || static_cast<size_t>(n) >= capacity - used) return false;
    }
    return true;
}

// Copies all or nothing. n includes the terminator, so 10 characters need a capacity of 11; on a
// shortfall out is left untouched.
bool CopyOut(const char* text, char* out, uint32_t capacity) {
    const size_t n = strlen(text) + 1;
    if (n > capacity) return false;
    memcpy(out, text, n);
    return true;
}

// Any bit outside the known set makes this return false, so unknown flags give WSAEINVAL instead
// of being dropped. Provider-hint bits are accepted but map to nothing. For example, 0x2|0x400
// becomes AI_CANONNAME|AI_ADDRCONFIG.
bool LinuxAddressFlags(int windowsFlags, int* flags) {
    if ((windowsFlags & ~(kWinAiPassive | kWinAiCanonName | kWinAiNumericHost | kWinAiNumericServ |
                          kWinAiAll | kWinAiAddrConfig | kWinAiV4Mapped | kWinAiProviderHints)) !=
        0) {
        return false;
    }
    *flags = ((windowsFlags & kWinAiPassive) != 0 ? AI_PASSIVE : 0) |
             ((windowsFlags & kWinAiCanonName) != 0 ? AI_CANONNAME : 0) |
             ((windowsFlags & kWinAiNumericHost) != 0 ? AI_NUMERICHOST : 0) |
             ((windowsFlags & kWinAiNumericServ) != 0 ? AI_NUMERICSERV : 0) |
             ((windowsFlags & kWinAiAll) != 0 ? AI_ALL : 0) |
             ((windowsFlags & kWinAiAddrConfig) != 0 ? AI_ADDRCONFIG : 0) |
             ((windowsFlags & kWinAiV4Mapped) != 0 ? AI_V4MAPPED : 0);
    return true;
}

// Each entry's address and name sit in its own block, so one free per entry releases everything. A
// null info does nothing.
void WsFreeAddrInfo(addrinfo* info) {
    while (info != nullptr) {
        addrinfo* next = info->ai_next;
        free(info);
        info = next;
    }
}

// Each entry is one block: the Windows addrinfo, its socket address, its canonical name.
int WsGetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    if (result == nullptr) return Failed(kWsaEinval);
    *result = nullptr;
    if (!posix::RequireStarted()) return kWsaNotInitialised;
    ::addrinfo query{};
    query.ai_family = AF_UNSPEC;
    int windowsFlags = 0;
    if (hints != nullptr) {
        // Hints that carry an address, a name or a chain are refused with WSANO_RECOVERY.
        if (hints->ai_addrlen != 0 || hints->ai_canonname != nullptr || hints->ai_addr != nullptr ||
            hints->ai_next != nullptr) {
            return Failed(kWsaNoRecovery);
        }
        windowsFlags = hints->ai_flags;
        if (!LinuxAddressFlags(hints->ai_flags, &query.ai_flags)) return Failed(kWsaEinval);
        if (hints->ai_family == win::kAfInet) {
            query.ai_family = AF_INET;
        } else if (hints->ai_family == win::kAfInet6) {
            query.ai_family = AF_INET6;
        } else if (hints->ai_family != 0) {
            return Failed(kWsaEafnosupport);
        }
        query.ai_socktype = hints->ai_socktype;  // the numbers agree
        query.ai_protocol = hints->ai_protocol;
    }
    ::addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(node, service, &query, &found);
    if (rc != 0) return Failed(WsaFromEai(rc));

    addrinfo* head = nullptr;
    addrinfo** tail = &head;
    constexpr size_t kAddressRoom = 32;  // a Windows ::sockaddr_in6, rounded up
    // glibc entries of other families are skipped. If none remain, the call fails with WSANO_DATA.
    for (const ::addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        // The length includes the terminator. It is 0 when there is no canonical name, and then
        // the block holds only the addrinfo and its 32 bytes of address room.
        const size_t nameLength = a->ai_canonname != nullptr ? strlen(a->ai_canonname) + 1 : 0;
        // calloc zeroes the block, so ai_next and ai_canonname start out null.
        void* block = calloc(1, sizeof(addrinfo) + kAddressRoom + nameLength);
        // Both lists are freed here: glibc's list and the Windows entries built so far.
        if (block == nullptr) {
            ::freeaddrinfo(found);
            WsFreeAddrInfo(head);
            return Failed(kWsaNotEnoughMemory);
        }
        auto* entry = static_cast<addrinfo*>(block);
        auto* room = static_cast<char*>(block) + sizeof(addrinfo);
        sockaddr_storage address{};
        // The copy is bounded by the size of sockaddr_storage.
        memcpy(&address, a->ai_addr,
               a->ai_addrlen < sizeof address ? a->ai_addrlen : sizeof address);
        // If the conversion returns zero or less, ai_addrlen becomes 0, but ai_addr still points
        // at the room.
        const int size = posix::ToWindowsAddress(address, room, static_cast<int>(kAddressRoom));
        // Each entry carries the caller's Windows flags, not the mapped Linux ones.
        entry->ai_flags = windowsFlags;
        entry->ai_family = a->ai_family == AF_INET ? win::kAfInet : win::kAfInet6;
        entry->ai_socktype = a->ai_socktype;
        entry->ai_protocol = a->ai_protocol;
        entry->ai_addrlen = size > 0 ? static_cast<size_t>(size) : 0;
        entry->ai_addr = room;
        if (nameLength > 0) {
            entry->ai_canonname = room + kAddressRoom;
            memcpy(entry->ai_canonname, a->ai_canonname, nameLength);
        }
        *tail = entry;
        tail = &entry->ai_next;
    }
    ::freeaddrinfo(found);
    if (head == nullptr) return Failed(kWsaNoData);
    *result = head;
    return 0;
}

int WsGetNameInfo(const void* address, int addressLength, char* host, uint32_t hostLength,
                  char* service, uint32_t serviceLength, int flags) {
    if (!posix::RequireStarted()) return kWsaNotInitialised;
    sockaddr_storage native{};
    socklen_t linuxLength = 0;
    // On failure this returns whatever code ToLinuxAddress left as the last error.
    if (!posix::ToLinuxAddress(address, addressLength, &native, &linuxLength)) {
        return WSAGetLastError();
    }
    if ((flags & ~(kWinNiNoFqdn | kWinNiNumericHost | kWinNiNameReqd | kWinNiNumericServ |
                   kWinNiDgram)) != 0) {
        return Failed(kWsaEinval);
    }
    const bool wantHost = host != nullptr && hostLength > 0;
    const bool wantService = service != nullptr && serviceLength > 0;
    // With no host buffer and no service buffer, there is nothing to resolve, and the call fails
    // with WSAHOST_NOT_FOUND.
    if (!wantHost && !wantService) return Failed(kWsaHostNotFound);
    const auto* sa = reinterpret_cast<const sockaddr*>(&native);

    if (wantHost) {
        char text[NI_MAXHOST];
        bool numeric = (flags & kWinNiNumericHost) != 0;
        if (!numeric) {
            // glibc is always asked with NI_NAMEREQD, so a missing name shows up as an error. The
            // fallback is then decided here, and the numeric text comes from NumericHost, which
            // writes the scope id as a number.
            const int rc = ::getnameinfo(sa, linuxLength, text, sizeof text, nullptr, 0,
                                         NI_NAMEREQD | ((flags & kWinNiNoFqdn) ? NI_NOFQDN : 0));
            if (rc != 0) {
                // Without a name required, an address without one reads as its number.
                const bool fallBack = (flags & kWinNiNameReqd) == 0 &&
                                      (rc == EAI_NONAME || rc == EAI_AGAIN || rc == EAI_FAIL);
                // Other errors end the call. So does any error when the caller asked for a name to
                // be required.
                if (!fallBack) return Failed(WsaFromEai(rc));
                numeric = true;
            }
        }
        if (numeric && !NumericHost(native, text, sizeof text)) return Failed(kWsaEfault);
        if (!CopyOut(text, host, hostLength)) return Failed(kWsaEfault);
    }
    if (wantService) {
        char text[NI_MAXSERV];
        // This works for IPv6 too, because sin6_port sits at the same offset as sin_port.
        const uint16_t port = ntohs(reinterpret_cast<const ::sockaddr_in*>(sa)->sin_port);
        if ((flags & kWinNiNumericServ) != 0) {
            snprintf(text, sizeof text, "%u", port);
        } else {
            const int rc = ::getnameinfo(sa, linuxLength, nullptr, 0, text, sizeof text,
                                         (flags & kWinNiDgram) != 0 ? NI_DGRAM : 0);
            if (rc != 0) return Failed(WsaFromEai(rc));
        }
        if (!CopyOut(text, service, serviceLength)) return Failed(kWsaEfault);
    }
    return 0;
}

// Builds a Linux address from raw bytes and requires a reverse name. It returns the thread's
// hostent holding that name and the one given address. length is checked only as a minimum; any
// extra bytes are ignored.
hostent* WsGetHostByAddr(const char* address, int length, int type) {
    if (!posix::RequireStarted()) return nullptr;
    if (address == nullptr) {
        WSASetLastError(kWsaEfault);
        return nullptr;
    }
    sockaddr_storage native{};
    socklen_t linuxLength;
    if (type == win::kAfInet) {
        if (length < 4) {
            WSASetLastError(kWsaEfault);
            return nullptr;
        }
        auto& in = reinterpret_cast<::sockaddr_in&>(native);
        in.sin_family = AF_INET;
        memcpy(&in.sin_addr, address, 4);
        linuxLength = sizeof in;
    } else if (type == win::kAfInet6) {
        if (length < 16) {
            WSASetLastError(kWsaEfault);
            return nullptr;
        }
        auto& in6 = reinterpret_cast<::sockaddr_in6&>(native);
        in6.sin6_family = AF_INET6;
        memcpy(&in6.sin6_addr, address, 16);
        linuxLength = sizeof in6;
    } else {
        WSASetLastError(kWsaEafnosupport);
        return nullptr;
    }
    char name[NI_MAXHOST];
    const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&native), linuxLength, name,
                                 sizeof name, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        WSASetLastError(WsaFromEai(rc));
        return nullptr;
    }
    // h_addrtype stores the Windows type number exactly as passed in.
    const int16_t size = type == win::kAfInet ? 4 : 16;
    hostent* entry = StartHost(name, static_cast<int16_t>(type), size);
    AddHostAddress(address, static_cast<size_t>(size));
    return entry;
}

// Compilation fails if a function's signature drifts from the pointer type its export is meant to
// have.
static_assert(std::is_same_v<decltype(&WsGetAddrInfo), GetAddrInfoFn>);
static_assert(std::is_same_v<decltype(&WsFreeAddrInfo), FreeAddrInfoFn>);
static_assert(std::is_same_v<decltype(&WsGetNameInfo), GetNameInfoFn>);
static_assert(std::is_same_v<decltype(&WsGetHostByAddr), GetHostByAddrFn>);

// One part of a dotted address: decimal, octal after a leading 0, hex after 0x.
bool ParsePart(const char*& p, uint32_t* value) {
    // A part must start with a digit, so an empty part or a sign fails.
    if (*p < '0' || *p > '9') return false;
    uint32_t base = 10;
    // A lone "0" parses as octal zero, since the loop finds no digits after it. "08" fails,
    // because 8 is not below base 8.
    if (*p == '0') {
        base = 8;
        ++p;
        // After "0x" at least one hex digit is required, so "0x" alone fails.
        if (*p == 'x' || *p == 'X') {
            base = 16;
            ++p;
            const char c = *p;
            const bool hex =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex) return false;
        }
    }
    // The 64-bit accumulator catches values above 32 bits before they wrap. For example,
    // "4294967296" fails.
    uint64_t v = 0;
    for (;; ++p) {
        const char c = *p;
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            break;
        }
        if (digit >= base) return false;
        v = v * base + digit;
        if (v > 0xFFFFFFFFu) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// Matches the set that isspace accepts in the C locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

const posix::BuiltinModule& posix::Ws2_32Module() {
    // Function-local statics are set up once, with thread-safe initialisation, and returned by
    // reference.
    static const BuiltinExport exports[] = {
        {"getaddrinfo", reinterpret_cast<void*>(&WsGetAddrInfo)},
        {"freeaddrinfo", reinterpret_cast<void*>(&WsFreeAddrInfo)},
        {"getnameinfo", reinterpret_cast<void*>(&WsGetNameInfo)},
        {"gethostbyaddr", reinterpret_cast<void*>(&WsGetHostByAddr), 51},
    };
    static const BuiltinModule module{"ws2_32.dll", exports, sizeof exports / sizeof exports[0]};
    return module;
}

// a, a.b, a.b.c or a.b.c.d, the last part filling the remaining bytes; the text ends at
// its end or at white space, as the BSD parser has it.
uint32_t inet_addr(const char* text) {
    if (text == nullptr) return win::kInaddrNone;
    const char* p = text;
    uint32_t parts[4];
    int count = 0;
    for (;;) {
        // A fifth part fails, because count is already 4.
        if (count == 4 || !ParsePart(p, &parts[count])) return win::kInaddrNone;
        ++count;
        if (*p != '.') break;
        ++p;
    }
    if (*p != '\0' && !IsSpace(*p)) return win::kInaddrNone;
    uint32_t value;
    switch (count) {
        case 1:
            value = parts[0];
            break;
        case 2:
            if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return win::kInaddrNone;
            value = parts[0] << 24 | parts[1];
            break;
        case 3:
            if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return win::kInaddrNone;
            value = parts[0] << 24 | parts[1] << 16 | parts[2];
            break;
        default:
            for (uint32_t part : parts) {
                if (part > 0xFF) return win::kInaddrNone;
            }
            value = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
    }
    // The value is built in host order, then converted to network order.
    return htonl(value);
}

// glibc's own gethostbyname shares one result among threads; this one asks getaddrinfo
// and keeps the result per thread.
hostent* gethostbyname(const char* name) {
    if (!posix::RequireStarted()) return nullptr;
    char local[256];
    if (name == nullptr) {  // Windows answers for the local computer
        if (gethostname(local, sizeof local) != 0) {
            posix::FailWithErrno(errno);
            return nullptr;
        }
        // gethostname may leave the buffer unterminated when the name is cut short, so the last
        // byte is forced to null.
        local[sizeof local - 1] = '\0';
        name = local;
    }
    ::addrinfo query{};
    query.ai_family = AF_INET;
    query.ai_socktype = SOCK_STREAM;  // one entry per address
    query.ai_flags = AI_CANONNAME;
    ::addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &query, &found);
    if (rc != 0) {
        WSASetLastError(WsaFromEai(rc));
        return nullptr;
    }
    // The canonical name comes from the first entry. If glibc gave none, the requested name is
    // used.
    const char* canonical =
        found != nullptr && found->ai_canonname != nullptr ? found->ai_canonname : name;
    hostent* entry = StartHost(canonical, win::kAfInet, 4);
    for (const ::addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        // Filling stops at 35 addresses; later ones are dropped, and duplicates collapse into one.
        if (!AddHostAddress(&reinterpret_cast<const ::sockaddr_in*>(a->ai_addr)->sin_addr, 4))
            break;
    }
    ::freeaddrinfo(found);
    // An answer with no IPv4 address fails with WSANO_DATA, even though the hostent was already
    // reset.
    if (t_host.addresses[0] == nullptr) {
        WSASetLastError(kWsaNoData);
        return nullptr;
    }
    return entry;
}

}  // namespace plat
