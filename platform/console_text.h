// Text in and out of a console program, UTF-8 inside it. A Windows console takes UTF-16
// characters, so text goes to it through the console's own call; a file or a pipe takes
// the UTF-8 bytes. The Windows command line is read in UTF-16, every character intact.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace plat {

enum class StdStream { kOutput, kError };

// Whether the stream goes to a console that takes characters rather than bytes; never on
// Linux, where a terminal takes the bytes.
PLAT_API bool IsConsoleWindow(StdStream stream);

// Writes UTF-8 text to the stream and hands it on at once. A console gets its characters;
// a character cut at the end of text waits there for the rest of it in the next write.
// Returns false when the write failed (a closed pipe).
PLAT_API bool WriteText(StdStream stream, std::string_view text);

// The program's arguments in UTF-8: on Windows read from the UTF-16 command line (argv
// holds them in the ANSI code page, with "?" for what it lacks); elsewhere argv itself.
PLAT_API std::vector<std::string> CommandLineUtf8(int argc, char** argv);

}  // namespace plat
