// The block a console run ends with, as ping prints it.
#pragma once

#include <cstdint>
#include <string>

#include "app/multi/host_stats.h"

namespace app {

// A blank line, "--- HOST ping statistics ---", the requests sent and replies received
// (and duplicate replies, when some came) with the loss and the run's time, and, when a
// reply came, the minimum, average, maximum and mean deviation of the times.
std::string StatisticsBlock(const std::string& host, int64_t sent, const HostStats& replies,
                            int64_t duplicates, int64_t elapsedMs);

}  // namespace app
