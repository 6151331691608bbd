// The window as a program of its own (Linux): pingtool becomes it when a display is there
// and only a host is given, which it takes as the first argument, as the window does; or
// with --monitor, for the monitor window over the hosts of the command line.
#include <string>

#include "app/console/command_line.h"
#include "app/window/window.h"

int main(int argc, char** argv) {
    const app::CommandLine line = app::ParseCommandLine(argc, argv);
    if (line.monitor) return app::RunMonitor(argc, argv, line);
    return app::RunWindow(argc, argv, argc > 1 ? argv[1] : "");
}
