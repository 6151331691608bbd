/*
 * Builds ping's closing statistics block as one string. Its inputs are the requests sent, a
 * HostStats that holds the replies, the duplicate count and the elapsed time. The loss line and
 * the round-trip line are each added only when their figures exist.
 */
#include "app/console/statistics_block.h"

#include <cinttypes>

#include "app/console/append_format.h"

namespace app {

std::string StatisticsBlock(const std::string& host, int64_t sent, const HostStats& replies,
                            int64_t duplicates, int64_t elapsedMs) {
    std::string out = "\n--- " + host + " ping statistics ---\n";
    Append(out, "%" PRId64 " packets transmitted, %" PRId64 " received", sent, replies.received);
    if (duplicates > 0) Append(out, ", +%" PRId64 " duplicates", duplicates);
    // With nothing sent the loss is left out rather than divided by zero.
    if (sent > 0) {
        const double loss =
            100.0 * static_cast<double>(sent - replies.received) / static_cast<double>(sent);
        // The loss is clamped at 0 when more replies than requests were counted. %g prints 3 sent
        // and 2 received as 33.3333.
        Append(out, ", %g%% packet loss", loss < 0 ? 0.0 : loss);
    }
    Append(out, ", time %" PRId64 "ms\n", elapsedMs);
    if (replies.received > 0) {
        Append(out, "rtt min/avg/max/mdev = %.3f/%.3f/%.3f/%.3f ms\n",
               static_cast<double>(replies.minUs) / 1000.0, replies.AverageUs() / 1000.0,
               static_cast<double>(replies.maxUs) / 1000.0, replies.DeviationUs() / 1000.0);
    }
    return out;
}

}  // namespace app
