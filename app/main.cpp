// The ping tool: the window when a display is there and only a host is given, a console
// run for one host with ping's options, a run over many hosts otherwise.
#include <string>
#include <vector>

#include "app/console/command_line.h"
#include "app/console/console_run.h"
#include "app/console/many_hosts.h"
#include "app/console/print.h"
#include "app/window/window.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    // The arguments in UTF-8, with every character the user typed.
    std::vector<std::string> arguments = plat::CommandLineUtf8(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();

    const app::CommandLine line = app::ParseCommandLine(argc, argv);
    if (line.help) {
        app::Print(app::StdStream::kOutput, "%s", line.helpText.c_str());
        return 0;
    }
    if (!line.error.empty()) {
        app::Print(app::StdStream::kError, "pingtool: %s\n(pingtool --help tells more)\n",
                   line.error.c_str());
        return 2;
    }
    if (line.version) {
        app::Print(app::StdStream::kOutput, "pingtool %s\n", app::ToolVersion());
        return 0;
    }
    if (line.monitor) {
        if (!plat::HasDisplay()) {
            app::Print(app::StdStream::kError,
                       "pingtool: the monitor window needs a display, and neither DISPLAY "
                       "nor WAYLAND_DISPLAY is set\n");
            return 2;
        }
        if (!app::MonitorAvailable()) {
            app::Print(app::StdStream::kError, "pingtool: this build has no monitor window\n");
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
