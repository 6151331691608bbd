// The monitor window in plain Win32 controls: a list view of the hosts (virtual, so that a
// thousand rows cost nothing until seen) and a chart painted with GDI, both drawn from the
// monitor's model on a timer; the controls add and remove hosts, pause, set the pace and
// the span, clear and export. The run is stepped on a timer of the window's thread, whose
// message loop also dispatches the engine's socket notices.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/monitor/chart_frame.h"
#include "app/monitor/monitor_session.h"

namespace app {

class Win32Monitor {
  public:
    // Creates the window, hidden; Handle() is null when that fails.
    explicit Win32Monitor(MonitorSession& session);
    ~Win32Monitor();
    Win32Monitor(const Win32Monitor&) = delete;
    Win32Monitor& operator=(const Win32Monitor&) = delete;

    HWND Handle() const { return window_; }
    HWND List() const { return list_; }
    HWND HostField() const { return hostField_; }
    void Show();
    void SetQuitOnClose(bool quit) { quitOnClose_ = quit; }
    // Draws what changed since the last tick (the redraw timer calls it).
    void Redraw();
    // The host of a row of the list.
    size_t HostAt(int row) const { return order_[static_cast<size_t>(row)]; }

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ChartProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnNotify(const NMHDR& header);
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw);
    void OnCommand(int id, int code);
    void Layout();
    void StepRun();
    void AddHosts();
    void RemoveSelected();
    void ApplyInterval();
    void ExportCsv();
    void Sort(Column column);
    std::vector<size_t> Selected() const;
    void PaintChart(HDC dc, const RECT& client);
    void OnChartMouse(int x, int y);
    void SetStatus(const std::string& utf8);

    MonitorSession& session_;
    HWND window_ = nullptr;
    HWND hostField_ = nullptr;
    HWND pause_ = nullptr;
    HWND interval_ = nullptr;
    HWND span_ = nullptr;
    HWND list_ = nullptr;
    HWND chart_ = nullptr;
    HWND status_ = nullptr;
    std::vector<HWND> row_;  // the controls of the top row, laid out from the left
    HFONT font_ = nullptr;
    std::vector<size_t> order_;
    Column sortColumn_ = Column::kHost;
    bool ascending_ = true;
    std::vector<size_t> shown_;  // the hosts whose lines show; all when empty
    int spanSeconds_ = 60;
    ChartFrame frame_;  // the one last painted, for the mouse
    uint64_t drawn_ = ~uint64_t{0};
    size_t rows_ = 0;
    bool quitOnClose_ = false;
    std::wstring cell_;  // the text a list view asked for last
};

}  // namespace app
