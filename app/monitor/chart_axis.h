// The monitor chart's axes: round-trip times from 0 to a little above the largest shown,
// in steps of 1, 2 or 5 times a power of ten, labelled in µs below a millisecond, in ms
// below a second, in s above; and the time axis in seconds back from now.
#pragma once

#include <string>
#include <vector>

namespace app {

struct Tick {
    double value = 0;   // in the axis's unit: microseconds, or seconds back from now
    std::string label;  // UTF-8
};

struct Axis {
    double low = 0;
    double high = 1;
    std::vector<Tick> ticks;
};

// 0 to the first tick at or above largestUs, with at most mostTicks + 1 ticks.
Axis LatencyAxis(double largestUs, int mostTicks);
// spanSeconds back (the axis's high end) to 0 (now), with at most mostTicks + 1 ticks.
Axis TimeAxis(double spanSeconds, int mostTicks);
// A round trip as the table and the hover show it: milliseconds with three decimals.
std::string MillisecondsText(double microseconds);

}  // namespace app
