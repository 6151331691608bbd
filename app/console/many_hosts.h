// A run over many hosts in the terminal: the hosts gathered and resolved, the run driven
// until every request has its outcome (or Ctrl+C), the summaries, and the exit status.
#pragma once

#include "app/console/command_line.h"
#include "app/multi/engine_port.h"
#include "app/multi/target_list.h"

namespace app {

// The hosts and the request options of a command line, for a run or the monitor.
TargetSources SourcesOf(const CommandLine& line);
PortSettings PortSettingsOf(const CommandLine& line);

// 0 when every host answered, 1 when some did not, 2 when a host, file or range was
// refused or a name did not resolve (the others are pinged all the same).
int RunManyHosts(const CommandLine& line);

}  // namespace app
