// A run over many hosts in the terminal: the hosts gathered and resolved, the run driven
// until every request has its outcome (or Ctrl+C), the summaries, and the exit status.
#pragma once

#include <memory>

#include "app/console/command_line.h"
#include "app/monitor/monitor_session.h"
#include "app/multi/engine_port.h"
#include "app/multi/target_list.h"

namespace app {

// The hosts and the request options of a command line, for a run or the monitor.
TargetSources SourcesOf(const CommandLine& line);
PortSettings PortSettingsOf(const CommandLine& line);
// The monitor's session over the hosts of a command line (pace -i, 1 s; wait -W, 1 s); what
// was refused, or why the engine objects could not be made, on standard error. Null in the
// latter case.
std::unique_ptr<MonitorSession> MonitorSessionOf(const CommandLine& line);

// 0 when every host answered, 1 when some did not, 2 when a host, file or range was
// refused or a name did not resolve (the others are pinged all the same).
int RunManyHosts(const CommandLine& line);

}  // namespace app
