// One frame of the monitor's chart for a given size, apart from any toolkit: the axes, and
// for each host shown its line (broken where a request was lost), the marks of its lost
// requests on the time axis and of its error answers along the top. The windows only draw
// it; hovering asks it for the nearest point.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/monitor/chart_axis.h"
#include "app/monitor/sample_ring.h"

namespace app {

struct ChartPoint {
    float x = 0;  // in pixels from the plot's left and top
    float y = 0;
    Sample sample;
};

struct ChartSeries {
    size_t host = 0;  // the index the caller gave the ring
    std::vector<std::vector<ChartPoint>> lines;
    std::vector<ChartPoint> lost;         // on the time axis (y = the plot's height)
    std::vector<ChartPoint> unreachable;  // along the top (y = 0)
};

struct ChartFrame {
    float width = 0;
    float height = 0;
    Axis latency;  // microseconds, bottom to top
    Axis time;     // seconds back from now, right to left
    std::vector<ChartSeries> series;
};

struct ChartHost {
    size_t host = 0;
    const SampleRing* ring = nullptr;
};

// The samples of the last spanMs before nowMs, on a plot of width by height pixels.
ChartFrame BuildChart(const std::vector<ChartHost>& hosts, uint32_t nowMs, uint32_t spanMs,
                      float width, float height);

struct ChartHit {
    size_t host = 0;
    Sample sample;
};

// The point of any line or mark nearest to (x, y), if one lies within radius pixels.
std::optional<ChartHit> NearestPoint(const ChartFrame& frame, float x, float y, float radius);

}  // namespace app
