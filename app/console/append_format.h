// printf's formats appended to a text, for the lines the console writes.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace app {

// Appends what snprintf makes of format and args, cut at 255 bytes (no line is longer).
template <typename... Args>
void Append(std::string& out, const char* format, Args... args) {
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, args...);
    if (n > 0) out.append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace app
