// The window on Linux is a program of its own, which this one becomes when the window is
// wanted: a console run never loads the GUI toolkit and its forty libraries (starting
// pingtool costs about 3 ms instead of 25).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/console/print.h"
#include "app/window/window.h"
#include "platform/process.h"

#ifndef PINGTOOL_WINDOW_INSTALLED
#define PINGTOOL_WINDOW_INSTALLED "../lib/pingtool/pingtool-window"
#endif

namespace app {

namespace {

// Beside this program in a build tree; where the installation puts it otherwise.
std::string WindowProgram() {
    char self[4096];
    if (!plat::ProgramPath(self, sizeof self)) return "";
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    for (const std::filesystem::path& candidate :
         {folder / "pingtool-window", folder / PINGTOOL_WINDOW_INSTALLED}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    }
    return "";
}

}  // namespace

bool WindowAvailable() {
    return !WindowProgram().empty();
}

int RunWindow(int /*argc*/, char** argv, const std::string& /*host*/) {
    const std::string program = WindowProgram();
    const int error = plat::ReplaceProgram(program.c_str(), argv);
    Print(StdStream::kError, "pingtool: the window (%s) did not start: %s\n", program.c_str(),
          std::strerror(error));
    return 1;
}

// The monitor lives in the window program too, which reads the same command line.
bool MonitorAvailable() {
    return WindowAvailable();
}

int RunMonitor(int argc, char** argv, const CommandLine& /*line*/) {
    return RunWindow(argc, argv, "");
}

}  // namespace app
