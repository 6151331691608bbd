// The tool's window, when the build has a GUI toolkit.
#pragma once

#include <string>

namespace app {

struct CommandLine;

bool WindowAvailable();
// Runs the window until it is closed; host goes into the host field when it shows.
int RunWindow(int argc, char** argv, const std::string& host);

// The monitor window (pingtool --monitor), when the build has one.
bool MonitorAvailable();
// Runs the monitor over the hosts of the command line until it is closed.
int RunMonitor(int argc, char** argv, const CommandLine& line);

}  // namespace app
