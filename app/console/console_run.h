// A run of the tool in the terminal for one host: the host checked by the console's rules,
// the engine set as the options ask, the window's run, and the statistics at the end.
#pragma once

#include "app/console/command_line.h"

namespace app {

// The exit status: 0 when an echo reply came, 1 when none did, 2 when the host was refused.
int RunConsole(const CommandLine& line);

}  // namespace app
