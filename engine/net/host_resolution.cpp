/*
 * Converts between host texts and socket addresses: dotted IPv4 text from a network-order address,
 * IPv6 socket addresses cleared, tested and turned into numeric text, and host names resolved
 * through gethostbyname or the runtime's getaddrinfo. Every resolver entry point is read from
 * Runtime().resolver and checked for null before use. On every failure path the output address is
 * left zeroed or cleared, so a caller that ignores the code still sees no address.
 */
#include "engine/net/host_resolution.h"

#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/net/socket_runtime.h"
#include "platform/sockets.h"
#include "platform/winsock_errors.h"

namespace corvane {

namespace {

// Decimal with an optional sign up to the first other character, as the scope suffix
// after "%" is read; 0 without digits.
uint32_t ScopeNumber(const char* text) {
    // A sign is read first; "-" turns the result into its two's-complement wrap, so "-1" gives
    // 0xFFFFFFFF. Digit overflow also wraps modulo 2^32.
    bool negative = false;
    if (*text == '-' || *text == '+') negative = (*text++ == '-');
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + (*text - '0');
    return negative ? 0u - value : value;
}

// The decimal text of every byte value, up to three digits and their count: every
// datagram read names its source as four of them.
struct ByteTexts {
    // The digits are not NUL-terminated; only the first length[v] of them count.
    char digits[256][3];
    uint8_t length[256];
};

// Built at compile time. For example, 7 gives "7" (length 1), 42 gives "42", and 205 gives "205",
// because the middle digit is v / 10 % 10, which is 0.
constexpr ByteTexts MakeByteTexts() {
    ByteTexts t{};
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        if (v >= 100) t.digits[v][n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) t.digits[v][n++] = static_cast<char>('0' + v / 10 % 10);
        t.digits[v][n++] = static_cast<char>('0' + v % 10);
        t.length[v] = static_cast<uint8_t>(n);
    }
    return t;
}

constexpr ByteTexts kByteTexts = MakeByteTexts();

}  // namespace

void FormatIpv4(uint32_t networkOrder, char* out, size_t size) {
    if (size == 0) return;
    uint8_t b[4];
    // The bytes are copied in memory order, so the first octet of a network-order address is
    // printed first.
    std::memcpy(b, &networkOrder, sizeof b);
    char text[16];
    size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        // Three bytes are always copied but only the digit count advances n; the surplus is
        // overwritten by the dot and the next octet. The worst case is 4 * 3 + 4 = 16 bytes,
        // exactly the size of text.
        std::memcpy(text + n, kByteTexts.digits[b[i]], 3);
        n += kByteTexts.length[b[i]];
        text[n++] = '.';
    }
    n -= 1;                                           // no dot after the last byte
    const size_t kept = n < size - 1 ? n : size - 1;  // cut short as snprintf would
    std::memcpy(out, text, kept);
    out[kept] = '\0';
}

void ClearIpv6Address(plat::sockaddr_in6& address) {
    address = plat::sockaddr_in6{};
    address.sin6_family = kFamilyInet6;
}

bool Ipv6AddressIsAny(const plat::sockaddr_in6& address) {
    for (const uint8_t byte : address.sin6_addr) {
        if (byte != 0) return false;
    }
    return true;
}

// out is zeroed first, so every failure, and an entry without addresses, leaves it 0. Only the
// first four bytes of the first address are taken.
int32_t HostByName(const char* host, uint32_t* out) {
    *out = 0;
    const plat::hostent* entry = plat::gethostbyname(host);
    if (entry == nullptr) {
        const int32_t error = plat::WSAGetLastError();
        return error == plat::kWsaNotInitialised ? 0 : error;
    }
    if (entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr) {
        std::memcpy(out, entry->h_addr_list[0], sizeof *out);
    }
    return 0;
}

// An empty or null host succeeds with address 0. Only the first result is used; the resolver's own
// error code is returned unchanged.
int32_t ResolveIpv4(const char* host, uint32_t* out, int32_t flags, int32_t socketType) {
    *out = 0;
    if (host == nullptr || host[0] == '\0') return 0;
    const ResolverFunctions& resolver = Runtime().resolver;
    if (resolver.getaddrinfo == nullptr) return kRefused;
    plat::addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = plat::AF_INET;
    hints.ai_socktype = socketType;
    plat::addrinfo* result = nullptr;
    if (int rc = resolver.getaddrinfo(host, nullptr, &hints, &result); rc != 0) return rc;
    if (result != nullptr && result->ai_addr != nullptr) {
        *out = static_cast<const plat::sockaddr_in*>(result->ai_addr)->sin_addr;
    }
    // The result list is released only when freeaddrinfo is available.
    if (resolver.freeaddrinfo != nullptr) resolver.freeaddrinfo(result);
    return 0;
}

int32_t ResolveIpv6(const char* host, plat::sockaddr_in6& out, int32_t flags, int32_t socketType) {
    ClearIpv6Address(out);
    if (host == nullptr || host[0] == '\0') return 0;
    out = plat::sockaddr_in6{};
    const ResolverFunctions& resolver = Runtime().resolver;

    // "fe80::1%12": the number after the first "%" is the scope; the rest is resolved.
    char name[256];
    const char* node = host;
    uint32_t scope = 0;
    // Only the first "%" splits: "fe80::1%12" resolves "fe80::1" with scope 12. A name part of 256
    // characters or more reports host-not-found before the resolver is even checked.
    if (const char* percent = std::strchr(host, '%'); percent != nullptr) {
        scope = ScopeNumber(percent + 1);
        const size_t length = static_cast<size_t>(percent - host);
        if (length >= sizeof name) return plat::kWsaHostNotFound;
        std::memcpy(name, host, length);
        name[length] = '\0';
        node = name;
    }
    if (resolver.getaddrinfo == nullptr) return kRefused;
    plat::addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = plat::AF_INET6;
    hints.ai_socktype = socketType;
    plat::addrinfo* result = nullptr;
    // A failed lookup clears out again, so no partial address survives.
    if (int rc = resolver.getaddrinfo(node, nullptr, &hints, &result); rc != 0) {
        ClearIpv6Address(out);
        return rc;
    }
    // The copy is made only when the resolver returned at least a full sockaddr_in6. A nonzero
    // scope from the text replaces the resolver's own scope; scope 0 keeps it.
    if (result != nullptr && result->ai_addr != nullptr &&
        result->ai_addrlen >= sizeof(plat::sockaddr_in6)) {
        std::memcpy(&out, result->ai_addr, sizeof out);
        if (scope != 0) out.sin6_scope_id = scope;
    }
    if (resolver.freeaddrinfo != nullptr) resolver.freeaddrinfo(result);
    return 0;
}

int32_t Ipv6AddressText(const plat::sockaddr_in6& address, char* out, size_t size) {
    // out must hold at least one byte, since it is emptied before the resolver is checked.
    // NI_NUMERICHOST asks for the address digits, never a name lookup.
    out[0] = '\0';
    const ResolverFunctions& resolver = Runtime().resolver;
    if (resolver.getnameinfo == nullptr) return kRefused;
    const int rc = resolver.getnameinfo(&address, sizeof address, out, static_cast<uint32_t>(size),
                                        nullptr, 0, plat::NI_NUMERICHOST);
    if (rc != 0) out[0] = '\0';
    return rc;
}

}  // namespace corvane
