#include <errno.h>
#include <sys/auxv.h>
#include <unistd.h>

#include "platform/process.h"

namespace plat {

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

// The kernel's secure-execution flag: set for set-user-id and set-group-id programs and
// for programs that gained capabilities from their file.
bool RaisedRights() {
    return getauxval(AT_SECURE) != 0;
}

bool ProgramPath(char* path, size_t size) {
    if (path == nullptr || size == 0) return false;
    const ssize_t length = readlink("/proc/self/exe", path, size);
    if (length <= 0 || static_cast<size_t>(length) >= size) return false;
    path[length] = '\0';
    return true;
}

int ReplaceProgram(const char* path, char* const* argv) {
    execv(path, argv);
    return errno;
}

}  // namespace plat
