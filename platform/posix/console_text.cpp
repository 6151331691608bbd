/*
 * Writes text to standard output or standard error with a flush each time, reports that neither
 * stream is a console window, and copies the command-line arguments as given.
 */
#include <cstdio>

#include "platform/console_text.h"

namespace plat {

namespace {

std::FILE* FileOf(StdStream stream) {
    return stream == StdStream::kOutput ? stdout : stderr;
}

}  // namespace

bool IsConsoleWindow(StdStream /*stream*/) {
    return false;
}

bool WriteText(StdStream stream, std::string_view text) {
    std::FILE* file = FileOf(stream);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // True only when every byte was written and the flush also succeeded.
    return std::fflush(file) == 0 && written;
}

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace plat
