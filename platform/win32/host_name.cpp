/*
 * Hands the host-name call straight to Winsock, and turns a name with any non-ASCII unit into its
 * ASCII form through IdnToAscii, returning the name unchanged when it is all ASCII or when either
 * conversion call fails.
 */
#include "platform/host_name.h"

#include <algorithm>

#include "platform/win32/windows_headers.h"

namespace plat {

int GetHostName(char* buffer, int length) {
    return ::gethostname(buffer, length);
}

std::u16string ResolverHostName(const std::u16string& name) {
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80; });
    if (ascii) return name;
    const auto* wide = reinterpret_cast<const wchar_t*>(name.data());
    const int size = static_cast<int>(name.size());
    // The sizing call passes no buffer and returns only the length.
    const int n = ::IdnToAscii(0, wide, size, nullptr, 0);
    if (n <= 0) return name;  // not a name the system can write in ASCII: as given
    std::u16string converted(static_cast<size_t>(n), u'\0');
    if (::IdnToAscii(0, wide, size, reinterpret_cast<wchar_t*>(converted.data()), n) != n)
        return name;
    return converted;
}

}  // namespace plat
