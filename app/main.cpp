// The ping tool: the window when a display is there and only a host is given, a console
// run for one host with ping's options, a run over many hosts otherwise.
#include <cstdio>

#include "app/console/command_line.h"
#include "app/console/console_run.h"
#include "app/console/many_hosts.h"
#include "app/window/window.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    const app::CommandLine line = app::ParseCommandLine(argc, argv);
    if (line.help) {
        std::fputs(line.helpText.c_str(), stdout);
        return 0;
    }
    if (!line.error.empty()) {
        std::fprintf(stderr, "pingtool: %s\n(pingtool --help tells more)\n", line.error.c_str());
        return 2;
    }
    if (line.version) {
        std::printf("pingtool %s\n", app::ToolVersion());
        return 0;
    }
    if (line.monitor) {
        if (!plat::HasDisplay()) {
            std::fprintf(stderr,
                         "pingtool: the monitor window needs a display, and neither DISPLAY "
                         "nor WAYLAND_DISPLAY is set\n");
            return 2;
        }
        if (!app::MonitorAvailable()) {
            std::fprintf(stderr, "pingtool: this build has no monitor window\n");
            return 2;
        }
        return app::RunMonitor(argc, argv, line);
    }
    if (line.many) return app::RunManyHosts(line);
    if (line.console || !plat::HasDisplay() || !app::WindowAvailable()) {
        return app::RunConsole(line);
    }
    return app::RunWindow(argc, argv, line.host.value_or(""));
}
