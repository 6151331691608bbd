/*
 * Lays out one chart frame from each host's sample ring. A first pass over the samples in the time
 * window finds the largest round trip for the latency axis. A second pass maps each sample to
 * pixels. Replies extend the current line, while a loss or an error closes that line and becomes a
 * mark. NearestPoint then searches the finished frame for hovering.
 */
#include "app/monitor/chart_frame.h"

#include <algorithm>

namespace app {

namespace {

constexpr int kLatencyTicks = 5;
constexpr int kTimeTicks = 6;

}  // namespace

ChartFrame BuildChart(const std::vector<ChartHost>& hosts, uint32_t nowMs, uint32_t spanMs,
                      float width, float height) {
    ChartFrame frame;
    frame.width = width;
    frame.height = height;
    // Early in a run, while nowMs is less than spanMs, the window starts at 0.
    const uint32_t firstMs = nowMs > spanMs ? nowMs - spanMs : 0;
    double largest = 0;
    for (const ChartHost& h : hosts) {
        for (size_t i = h.ring->FirstAtOrAfter(firstMs); i < h.ring->Size(); ++i)
            largest = std::max(largest, static_cast<double>(h.ring->At(i).rttUs));
    }
    frame.latency = LatencyAxis(largest, kLatencyTicks);
    frame.time = TimeAxis(spanMs / 1000.0, kTimeTicks);

    // A zero span puts every point on the right edge instead of dividing by zero.
    const float xPerMs = spanMs > 0 ? width / static_cast<float>(spanMs) : 0;
    // LatencyAxis falls back to 1000 µs when nothing answered, so high is positive here.
    const float yPerUs = height / static_cast<float>(frame.latency.high);
    for (const ChartHost& h : hosts) {
        ChartSeries series;
        series.host = h.host;
        std::vector<ChartPoint> line;
        for (size_t i = h.ring->FirstAtOrAfter(firstMs); i < h.ring->Size(); ++i) {
            const Sample& s = h.ring->At(i);
            ChartPoint point;
            point.sample = s;
            // x is the width less the sample's age: width 600 and span 60000 ms give 0.01 px/ms,
            // so a sample 15000 ms old sits at 450. min keeps a sample stamped after nowMs at age
            // 0 instead of wrapping the unsigned subtraction.
            point.x = width - static_cast<float>(nowMs - std::min(nowMs, s.atMs)) * xPerMs;
            if (s.IsReply()) {
                point.y = height - static_cast<float>(s.rttUs) * yPerUs;
                line.push_back(point);
                continue;
            }
            // A request without a reply breaks the line.
            if (!line.empty()) series.lines.push_back(std::move(line));
            line.clear();
            // Lost requests sit on the bottom edge and error answers on the top.
            point.y = s.rttUs == Sample::kLost ? height : 0;
            (s.rttUs == Sample::kLost ? series.lost : series.unreachable).push_back(point);
        }
        if (!line.empty()) series.lines.push_back(std::move(line));
        frame.series.push_back(std::move(series));
    }
    return frame;
}

std::optional<ChartHit> NearestPoint(const ChartFrame& frame, float x, float y, float radius) {
    std::optional<ChartHit> best;
    // Starting from radius squared means only points within radius can win. With <=, a later point
    // wins a tie.
    float bestDistance = radius * radius;
    auto consider = [&](size_t host, const ChartPoint& p) {
        const float d = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
        if (d <= bestDistance) {
            bestDistance = d;
            best = ChartHit{host, p.sample};
        }
    };
    for (const ChartSeries& series : frame.series) {
        for (const auto& line : series.lines) {
            for (const ChartPoint& p : line)
                consider(series.host, p);
        }
        for (const ChartPoint& p : series.lost)
            consider(series.host, p);
        for (const ChartPoint& p : series.unreachable)
            consider(series.host, p);
    }
    return best;
}

}  // namespace app
