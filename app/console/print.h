// The tool's text on standard output and standard error, UTF-8 inside the program: the
// platform writes it as characters to a console window and as bytes elsewhere.
#pragma once

#include <cstdio>

#include "platform/console_text.h"

#if defined(__MINGW_PRINTF_FORMAT)
#define APP_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define APP_PRINTF_FORMAT printf
#endif

namespace app {

using plat::StdStream;

// Writes what printf makes of format and the arguments; false when the write failed.
bool Print(StdStream stream, const char* format, ...)
    __attribute__((format(APP_PRINTF_FORMAT, 2, 3)));

}  // namespace app
