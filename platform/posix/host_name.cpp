/*
 * Copies the system host name into a caller's buffer, reporting failures as Windows Sockets
 * errors, and passes resolver names through unchanged.
 */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/host_name.h"
#include "platform/winsock_errors.h"

namespace plat {

int GetHostName(char* buffer, int length) {
    if (buffer == nullptr || length <= 0) {
        WSASetLastError(kWsaEfault);
        return -1;
    }
    char name[256];
    if (gethostname(name, sizeof name) != 0) {
        WSASetLastError(WsaErrorFromErrno(errno));
        return -1;
    }
    // Forces a terminator, since gethostname may leave a name that fills all 256 bytes
    // unterminated.
    name[sizeof name - 1] = '\0';
    const size_t needed = strlen(name) + 1;
    if (needed > static_cast<size_t>(length)) {
        WSASetLastError(kWsaEfault);
        return -1;
    }
    memcpy(buffer, name, needed);
    return 0;
}

std::u16string ResolverHostName(const std::u16string& name) {
    return name;
}

}  // namespace plat
