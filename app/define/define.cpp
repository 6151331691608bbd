/*
 * Provides the storage for StartHost and the monitor's caption table. The initialisers follow
 * MonitorCaptions' fields in order.
 */
#include "app/define/define.h"

namespace app {

std::u16string StartHost;

const MonitorCaptions kMonitor = {
    "监视 - PING",
    "%zu/%zu 台主机应答",
    "主机:",
    "添加",
    "删除",
    "暂停",
    "继续",
    "间隔(秒):",
    "时间范围:",
    "清空统计",
    "导出 CSV",
    "导出失败:%s",
    {"主机", "地址", "发送", "接收", "丢包 %", "最近 ms", "最小 ms", "平均 ms", "最大 ms",
     "偏差 ms", "状态", "状况"},
    {"等待", "正常", "丢包", "无应答"},
    {"30 秒", "1 分钟", "5 分钟", "10 分钟", "30 分钟", "1 小时"},
};

}  // namespace app
