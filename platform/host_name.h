// Host names: the computer's own, as gethostname of Windows Sockets gives it, and the form
// of a name that the system's resolver takes.
#pragma once

#include <string>

#include "platform/export.h"

namespace plat {

// Copies the name with its NUL into buffer. Returns 0, or -1 with WSAGetLastError() set
// (10014 when the buffer is too small).
PLAT_API int GetHostName(char* buffer, int length);

// The name as the resolver behind the engine takes it. On Windows the engine hands names
// over in the ANSI code page, which lacks most characters: a name beyond ASCII goes in its
// ASCII form ("xn--", as the system's resolver would make it). On Linux the resolver takes
// the UTF-8 bytes of the name as given.
PLAT_API std::u16string ResolverHostName(const std::u16string& name);

}  // namespace plat
