#include "app/monitor/chart_axis.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace app {

namespace {

constexpr char kMicro[] = "\xC2\xB5s";  // µs

// The smallest of 1, 2, 5 times a power of ten that covers range in at most `most` steps.
double NiceStep(double range, int most) {
    const double rough = range / (most > 0 ? most : 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= rough * (1 - 1e-9)) return factor * power;
    }
    return 10.0 * power;
}

// The decimals a step needs to tell its ticks apart.
int Decimals(double step) {
    int decimals = 0;
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                     std::round(step * std::pow(10.0, decimals))) > 1e-6) {
        ++decimals;
    }
    return decimals;
}

std::string Label(double value, double step, double scale, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f %s", Decimals(step / scale), value / scale, unit);
    return text;
}

}  // namespace

Axis LatencyAxis(double largestUs, int mostTicks) {
    // Nothing answered yet: the first millisecond.
    const double top = largestUs > 0 ? largestUs : 1000.0;
    Axis axis;
    const double step = NiceStep(top, mostTicks);
    axis.high = std::ceil(top / step - 1e-9) * step;
    double scale = 1;
    const char* unit = kMicro;
    if (axis.high >= 1e6) {
        scale = 1e6;
        unit = "s";
    } else if (axis.high >= 1000) {
        scale = 1000;
        unit = "ms";
    }
    for (int i = 0; i * step <= axis.high * (1 + 1e-9); ++i)
        axis.ticks.push_back({i * step, Label(i * step, step, scale, unit)});
    return axis;
}

Axis TimeAxis(double spanSeconds, int mostTicks) {
    // Steps a clock reads well: a quarter or half of a minute or an hour, not 200 s.
    constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    Axis axis;
    axis.high = spanSeconds;
    double step = kSteps[std::size(kSteps) - 1];
    for (const double candidate : kSteps) {
        if (candidate * mostTicks >= spanSeconds) {
            step = candidate;
            break;
        }
    }
    for (int i = 0; i * step <= spanSeconds * (1 + 1e-9); ++i)
        axis.ticks.push_back({i * step, Label(i * step, step, 1, "s")});
    return axis;
}

std::string MillisecondsText(double microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", microseconds / 1000.0);
    return text;
}

}  // namespace app
