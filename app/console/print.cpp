/*
 * Formats in two passes: the first vsnprintf measures, and the second fills a buffer one byte
 * longer for the terminator, which is then cut.
 */
#include "app/console/print.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace app {

bool Print(StdStream stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // An empty result, or a formatting failure, writes an empty text.
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return plat::WriteText(stream, text);
}

}  // namespace app
