/*
 * Updates and reads a HostStats record. AddReply keeps min, max, sum and last, plus Welford's
 * running mean and sum of squared deviations, from which DeviationUs takes the population standard
 * deviation.
 */
#include "app/multi/host_stats.h"

#include <algorithm>
#include <cmath>

namespace app {

void HostStats::AddReply(int64_t microseconds) {
    // The first reply sets min and max outright; otherwise the zero defaults would win.
    minUs = received == 0 ? microseconds : std::min(minUs, microseconds);
    maxUs = received == 0 ? microseconds : std::max(maxUs, microseconds);
    ++sent;
    ++received;
    sumUs += microseconds;
    lastUs = microseconds;
    const double value = static_cast<double>(microseconds);
    const double delta = value - meanUs;
    meanUs += delta / static_cast<double>(received);
    squaresUs += delta * (value - meanUs);
}

int64_t HostStats::LossPercent() const {
    // Integer division rounds down: 3 lost of 7 sent gives 300 / 7 = 42.
    return sent == 0 ? 0 : (sent - received) * 100 / sent;
}

double HostStats::LossFraction() const {
    return sent == 0 ? 0.0 : static_cast<double>(sent - received) / static_cast<double>(sent);
}

double HostStats::AverageUs() const {
    return received == 0 ? 0.0 : static_cast<double>(sumUs) / static_cast<double>(received);
}

double HostStats::DeviationUs() const {
    if (received == 0) return 0.0;
    const double variance = squaresUs / static_cast<double>(received);
    return std::sqrt(variance > 0 ? variance : 0.0);
}

}  // namespace app
