// Unit define: what the program was started with.
#pragma once

#include <string>

namespace app {

// The first command-line argument, empty when there is none; set once at start-up.
extern std::u16string StartHost;

// The monitor window's captions, UTF-8, all in one table: the window's title, its
// controls, the table's column headers in the order of app::Column, and the states.
struct MonitorCaptions {
    const char* title;      // "监视 - PING"
    const char* answering;  // the title's count: "%zu/%zu 台主机应答"
    const char* hostField;  // the label of the field for a new host
    const char* add;
    const char* remove;
    const char* pause;
    const char* resume;
    const char* interval;  // seconds between two requests to a host
    const char* span;      // the chart's time span
    const char* clear;     // clears the statistics
    const char* exportCsv;
    const char* exportFailed;  // "%s" the reason
    const char* columns[12];
    const char* states[4];  // waiting, answering, lossy, silent
    const char* spans[6];   // the span choices, matching kMonitorSpansSeconds
};
extern const MonitorCaptions kMonitor;
inline constexpr int kMonitorSpansSeconds[6] = {30, 60, 300, 600, 1800, 3600};

}  // namespace app
