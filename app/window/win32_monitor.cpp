/*
 * Builds and runs the host monitor window in plain Win32: a top row of controls, a virtual list
 * view with one row per host, a custom-painted latency chart and a status line, all reading one
 * MonitorSession. RunMonitor creates the engine session, the monitor session and the window, then
 * runs the message loop. WindowProc finds the Win32Monitor through the pointer stored at
 * WM_NCCREATE and hands each message to OnMessage, which routes to the command, notify and timer
 * handlers. A 250 ms redraw timer refreshes the list and chart, while a step timer re-armed by
 * StepRun advances the session to its next wake time. The list keeps no data itself: rows map
 * through order_ to host indices and text is supplied on demand, and the chart rebuilds frame_ on
 * each paint, which the hover lookup then reuses.
 */
#include "app/window/win32_monitor.h"

#include <commdlg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <memory>

#include "app/console/many_hosts.h"
#include "app/console/print.h"
#include "app/define/define.h"
#include "app/resources/resource.h"
#include "app/window/win32_window.h"
#include "app/window/window.h"
#include "component/crvcore/crvcore.h"
#include "component/crvping/entry_points.h"

namespace app {

namespace {

// Both classes are registered once per module; RegisterClasses checks for them first, so a second
// monitor window reuses the existing registrations.
constexpr wchar_t kWindowClass[] = L"CorvanePingMonitorWindow";
constexpr wchar_t kChartClass[] = L"CorvanePingMonitorChart";
// The two timer ids let WM_TIMER tell the periodic redraw from the session's step timer.
constexpr UINT_PTR kRedrawTimer = 1;
constexpr UINT_PTR kStepTimer = 2;
constexpr UINT kRedrawMs = 250;
constexpr int kMargin = 8;
constexpr int kRowHeight = 24;
constexpr int kStatusHeight = 20;
// Radius in pixels around the cursor within which NearestPoint may report a sample.
constexpr float kHoverRadius = 6;
// The chart's margins for the axes' labels.
constexpr int kPlotLeft = 64, kPlotRight = 12, kPlotTop = 12, kPlotBottom = 26;

// Ids start at 200, clear of IDOK (1), which OnCommand also receives; WM_COMMAND carries them in
// the low word of wParam.
enum ControlId : int {
    kIdHostLabel = 200,
    kIdHost,
    kIdAdd,
    kIdRemove,
    kIdPause,
    kIdIntervalLabel,
    kIdInterval,
    kIdSpanLabel,
    kIdSpan,
    kIdClear,
    kIdExport,
    kIdList,
    kIdChart,
    kIdStatus,
};

// Two calls: the first only measures the UTF-16 length, the second fills the string; a failed
// conversion gives an empty string.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    }
    return out;
}

// The inverse of Wide, with the same measure-then-fill passes and an empty result when conversion
// fails.
std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                            nullptr, nullptr);
    }
    return out;
}

std::wstring WindowText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    // One extra element leaves room for the terminator GetWindowTextW writes.
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    // Resizing to the count actually copied drops the terminator and stays correct if the text got
    // shorter between the two calls.
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return text;
}

COLORREF Colour(Rgb rgb) {
    return RGB(rgb.red, rgb.green, rgb.blue);
}

// Children start at the origin with a 10 by 10 size; Layout places them. For a child window the
// HMENU slot carries the control id.
HWND Child(HWND parent, const wchar_t* className, const std::string& text, DWORD style,
           DWORD exStyle, int id) {
    return CreateWindowExW(exStyle, className, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0,
                           0, 10, 10, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

// Registers each class only if it is absent and returns false if a registration fails. The chart
// class gets no background brush, since ChartProc paints its whole area.
bool RegisterClasses(WNDPROC window, WNDPROC chart) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExW(instance, kWindowClass, &existing)) {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = window;
        c.hInstance = instance;
        c.hIcon = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(IDI_PINGTOOL), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
        c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        // Win32 takes a system colour as a brush when it is given as the colour index plus one.
        c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        c.lpszClassName = kWindowClass;
        if (RegisterClassExW(&c) == 0) return false;
    }
    if (!GetClassInfoExW(instance, kChartClass, &existing)) {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = chart;
        c.hInstance = instance;
        c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32515));  // IDC_CROSS
        c.lpszClassName = kChartClass;
        if (RegisterClassExW(&c) == 0) return false;
    }
    return true;
}

// Seconds back from now and the value of a sample, as the hover tells them.
std::string Describe(const MonitorModel& model, const ChartHit& hit) {
    // Age of the sample in seconds: with NowMs 10000 and atMs 7500 this is 2.5, printed as "-2.5
    // s".
    const double back = (static_cast<double>(model.NowMs()) - hit.sample.atMs) / 1000.0;
    std::string value;
    // A lost sample reads as a timeout, an unreachable one shows the host's status text, and any
    // other value its round trip in milliseconds.
    if (hit.sample.rttUs == Sample::kLost) {
        value = "Timeout.";
    } else if (hit.sample.rttUs == Sample::kUnreachable) {
        value = model.Host(hit.host).status;
    } else {
        value = MillisecondsText(hit.sample.rttUs) + " ms";
    }
    char when[32];
    std::snprintf(when, sizeof when, ": -%.1f s: ", back);
    // Yields the given host name, then for example ": -2.5 s: Timeout.".
    return model.Host(hit.host).target.given + when + value;
}

}  // namespace

// Any failure while building leaves window_ null; Show then does nothing and RunMonitor reports
// the error.
Win32Monitor::Win32Monitor(MonitorSession& session) : session_(session) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
    if (!RegisterClasses(&Win32Monitor::WindowProc, &Win32Monitor::ChartProc)) return;
    // Passing this as the creation parameter lets WindowProc store the pointer and set window_ at
    // WM_NCCREATE, so messages sent during creation already reach OnMessage.
    window_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, Wide(kMonitor.title).c_str(),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                              1120, 700, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) return;
    // A negative height asks for a character height of 12 logical units, not a cell height.
    font_ = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");

    // The eleven controls are in the same order as the widths in Layout; the assignments inside
    // the list also keep the handles the handlers need.
    row_ = {
        Child(window_, L"Static", kMonitor.hostField, SS_LEFT | SS_CENTERIMAGE, 0, kIdHostLabel),
        hostField_ =
            Child(window_, L"Edit", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kIdHost),
        Child(window_, L"Button", kMonitor.add, WS_TABSTOP | BS_DEFPUSHBUTTON, 0, kIdAdd),
        Child(window_, L"Button", kMonitor.remove, WS_TABSTOP, 0, kIdRemove),
        pause_ = Child(window_, L"Button", kMonitor.pause, WS_TABSTOP, 0, kIdPause),
        Child(window_, L"Static", kMonitor.interval, SS_LEFT | SS_CENTERIMAGE, 0, kIdIntervalLabel),
        interval_ =
            Child(window_, L"Edit", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kIdInterval),
        Child(window_, L"Static", kMonitor.span, SS_LEFT | SS_CENTERIMAGE, 0, kIdSpanLabel),
        span_ =
            Child(window_, L"ComboBox", "", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, kIdSpan),
        Child(window_, L"Button", kMonitor.clear, WS_TABSTOP, 0, kIdClear),
        Child(window_, L"Button", kMonitor.exportCsv, WS_TABSTOP, 0, kIdExport),
    };
    // Owner data makes the list virtual: Redraw sets its row count and OnNotify supplies each
    // cell's text.
    list_ = Child(window_, WC_LISTVIEWW, "",
                  WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE,
                  kIdList);
    // Created by hand rather than through Child so that ChartProc receives this monitor as its
    // creation parameter.
    chart_ = CreateWindowExW(WS_EX_CLIENTEDGE, kChartClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10,
                             10, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdChart)),
                             GetModuleHandleW(nullptr), this);
    status_ = Child(window_, L"Static", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0, kIdStatus);
    // If any child is missing, the whole window is destroyed, children included, and window_ is
    // reset to signal failure.
    for (HWND control : row_) {
        if (control == nullptr) {
            DestroyWindow(window_);
            window_ = nullptr;
            return;
        }
    }
    if (list_ == nullptr || chart_ == nullptr || status_ == nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
        return;
    }
    for (HWND control : row_)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    // The chart takes the font by selecting it into its DC in PaintChart.
    for (HWND control : {list_, status_})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

    wchar_t pace[32];
    // The interval is shown in seconds with one decimal: 1500 ms becomes "1.5".
    std::swprintf(pace, 32, L"%.1f",
                  static_cast<double>(session_.Model().Interval().count()) / 1000.0);
    SetWindowTextW(interval_, pace);
    // Six span entries, whose indices match kMonitorSpansSeconds in OnCommand.
    for (int i = 0; i < 6; ++i)
        SendMessageW(span_, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(Wide(kMonitor.spans[i]).c_str()));
    SendMessageW(span_, CB_SETCURSEL, 1, 0);  // a minute

    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int c = 0; c < kColumns; ++c) {
        const std::wstring title = Wide(kMonitor.columns[c]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        // Sent through Deviation are right-aligned as one range, which relies on the order of the
        // Column enum.
        column.fmt =
            c >= static_cast<int>(Column::kSent) && c <= static_cast<int>(Column::kDeviation)
                ? LVCFMT_RIGHT
                : LVCFMT_LEFT;
        // Host and status columns get 140 pixels, address 120, every other column 70.
        column.cx = c == static_cast<int>(Column::kHost) || c == static_cast<int>(Column::kStatus)
                        ? 140
                        : (c == static_cast<int>(Column::kAddress) ? 120 : 70);
        // LVCOLUMNW wants a non-const pointer; title stays alive until SendMessageW returns.
        column.pszText = const_cast<wchar_t*>(title.c_str());
        SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                     reinterpret_cast<LPARAM>(&column));
    }
    // After layout the redraw timer starts, the first Redraw sets the row count, and StepRun runs
    // the first step and arms the step timer.
    Layout();
    SetTimer(window_, kRedrawTimer, kRedrawMs, nullptr);
    Redraw();
    StepRun();
}

// Timers are killed and both user-data pointers cleared before DestroyWindow, so messages sent
// while the windows are torn down go to DefWindowProcW instead of this object.
Win32Monitor::~Win32Monitor() {
    if (window_ != nullptr && IsWindow(window_)) {
        KillTimer(window_, kRedrawTimer);
        KillTimer(window_, kStepTimer);
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        SetWindowLongPtrW(chart_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    // The font is deleted only after the controls that use it are destroyed.
    if (font_ != nullptr) DeleteObject(font_);
}

void Win32Monitor::Show() {
    if (window_ == nullptr) return;
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
}

// Top row: the fixed widths sum to 682, plus 4 pixels of gap each for eleven controls, 726; with a
// client width of 1100 the host field gets 1100 - 16 - 726 = 358, never less than 80.
void Win32Monitor::Layout() {
    RECT client{};
    GetClientRect(window_, &client);
    // The top row: each control at its width, the host field taking what is left.
    const int widths[] = {40, 0, 64, 64, 64, 70, 50, 70, 100, 80, 80};
    int fixed = 0;
    for (const int w : widths)
        fixed += w + 4;
    const int field = std::max(80, static_cast<int>(client.right) - 2 * kMargin - fixed);
    int x = kMargin;
    for (size_t i = 0; i < row_.size(); ++i) {
        const int w = widths[i] > 0 ? widths[i] : field;
        // For a combo box the height includes its drop-down list, hence 200.
        const int h = row_[i] == span_ ? 200 : kRowHeight;
        MoveWindow(row_[i], x, kMargin, w, h, TRUE);
        x += w + 4;
    }
    // The list takes two fifths of the space between the row and the status line, at least 60:
    // with client.bottom 660, bottom is 632, the span 592, the list 236 and the chart 352, after a
    // 4-pixel gap.
    const int top = kMargin * 2 + kRowHeight;
    const int bottom = client.bottom - kStatusHeight - kMargin;
    const int listHeight = std::max(60, (bottom - top) * 2 / 5);
    const int width = client.right - 2 * kMargin;
    MoveWindow(list_, kMargin, top, width, listHeight, TRUE);
    MoveWindow(chart_, kMargin, top + listHeight + 4, width,
               std::max(40, bottom - top - listHeight - 4), TRUE);
    MoveWindow(status_, kMargin, bottom + 2, width, kStatusHeight, TRUE);
}

// Session::Step does the work due at now and returns its next wake time; the maximum time point
// means nothing is scheduled, and the step timer stays off.
void Win32Monitor::StepRun() {
    const RunClock::time_point now = RunClock::now();
    const RunClock::time_point wake = session_.Step(now);
    KillTimer(window_, kStepTimer);
    if (wake == RunClock::time_point::max()) return;
    // Rounded up so the timer never fires before the wake time, then clamped to USER_TIMER_MINIMUM
    // and 1000 ms, so a distant wake is still checked once a second.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    SetTimer(window_, kStepTimer,
             static_cast<UINT>(std::clamp<int64_t>(ms, USER_TIMER_MINIMUM, 1000)), nullptr);
}

// A change in host count rebuilds order_ and the virtual row count; LVSICF_NOSCROLL keeps the
// scroll position.
void Win32Monitor::Redraw() {
    const MonitorModel& model = session_.Model();
    if (model.Count() != rows_ || order_.size() != model.Count()) {
        rows_ = model.Count();
        order_ = model.Order(sortColumn_, ascending_);
        ListView_SetItemCountEx(list_, static_cast<int>(rows_), LVSICF_NOSCROLL);
    }
    // The list is repainted only when the model's version has moved on since the last draw.
    if (model.Version() != drawn_) InvalidateRect(list_, nullptr, FALSE);
    drawn_ = model.Version();
    char count[64];
    // The title shows the answering and total host counts through the kMonitor.answering format.
    std::snprintf(count, sizeof count, kMonitor.answering, model.Answering(), model.Count());
    SetWindowTextW(window_, (Wide(kMonitor.title) + L" (" + Wide(count) + L")").c_str());
    InvalidateRect(chart_, nullptr, FALSE);  // the time axis moves on
}

// Maps each selected row through order_ to a host index; rows past order_ are skipped.
std::vector<size_t> Win32Monitor::Selected() const {
    std::vector<size_t> hosts;
    for (int row = ListView_GetNextItem(list_, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(list_, row, LVNI_SELECTED)) {
        if (static_cast<size_t>(row) < order_.size())
            hosts.push_back(order_[static_cast<size_t>(row)]);
    }
    return hosts;
}

// Commas and tabs become spaces, then the text splits on spaces with empty pieces dropped: "a,
// b\tc" yields a, b and c, each passed on as UTF-8.
void Win32Monitor::AddHosts() {
    TargetSources sources;
    std::wstring text = WindowText(hostField_);
    for (wchar_t& c : text) {
        if (c == L',' || c == L'\t') c = L' ';
    }
    size_t at = 0;
    while (at < text.size()) {
        // find gives npos when no space is left; min turns that into the end of the text.
        const size_t end = std::min(text.find(L' ', at), text.size());
        if (end > at) sources.hosts.push_back(Narrow(text.substr(at, end - at)));
        at = end + 1;
    }
    if (sources.hosts.empty()) return;
    const std::vector<std::string> problems = session_.AddHosts(sources);
    // The field is cleared only when every host was accepted; otherwise the text stays for
    // correction and the first problem shows in the status line.
    if (problems.empty()) {
        SetWindowTextW(hostField_, L"");
        SetStatus("");
    } else {
        SetStatus(problems.front());
    }
    Redraw();
    StepRun();
}

// Selection and the chart's filter are cleared before removal, so neither keeps host indices from
// before the list changed.
void Win32Monitor::RemoveSelected() {
    const std::vector<size_t> hosts = Selected();
    if (hosts.empty()) return;
    shown_.clear();
    ListView_SetItemState(list_, -1, 0, LVIS_SELECTED);
    session_.Remove(hosts);
    Redraw();
    StepRun();
}

void Win32Monitor::ApplyInterval() {
    // Text that does not parse gives 0, which the range check rejects.
    const double seconds = std::wcstod(WindowText(interval_).c_str(), nullptr);
    // Written as a negated range so that NaN fails too; 2.5 becomes 2500 ms.
    if (!(seconds >= 0.1 && seconds <= 3600)) return;
    session_.SetInterval(std::chrono::milliseconds(std::lround(seconds * 1000)));
    StepRun();
}

void Win32Monitor::ExportCsv() {
    // The buffer holds the proposed name and receives the chosen path; the filter string ends in a
    // double terminator.
    wchar_t path[MAX_PATH] = L"pingtool.csv";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = L"CSV (*.csv)\0*.csv\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrDefExt = L"csv";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameW(&dialog)) return;
    std::string error;
    // The path goes to Export as UTF-8; on failure the error text is shown in a warning box.
    if (!session_.Model().Export(Narrow(path), &error)) {
        char text[512];
        std::snprintf(text, sizeof text, kMonitor.exportFailed, error.c_str());
        MessageBoxW(window_, Wide(text).c_str(), Wide(kMonitor.exportCsv).c_str(),
                    MB_OK | MB_ICONWARNING);
    }
}

void Win32Monitor::Sort(Column column) {
    // Clicking the current sort column flips the direction; a new column starts ascending.
    ascending_ = column == sortColumn_ ? !ascending_ : true;
    sortColumn_ = column;
    order_ = session_.Model().Order(sortColumn_, ascending_);
    // Row positions change with the new order, so the selection and the chart's filter are
    // dropped.
    ListView_SetItemState(list_, -1, 0, LVIS_SELECTED);
    shown_.clear();
    InvalidateRect(list_, nullptr, FALSE);
}

void Win32Monitor::SetStatus(const std::string& utf8) {
    SetWindowTextW(status_, Wide(utf8).c_str());
}

void Win32Monitor::OnCommand(int id, int code) {
    switch (id) {
        case kIdAdd:
            if (code == BN_CLICKED) AddHosts();
            break;
        case IDOK:  // Enter in the host field
            // Focus decides whether Enter adds hosts or applies the interval.
            if (GetFocus() == hostField_) AddHosts();
            if (GetFocus() == interval_) ApplyInterval();
            break;
        case kIdRemove:
            if (code == BN_CLICKED) RemoveSelected();
            break;
        case kIdPause:
            if (code == BN_CLICKED) {
                session_.SetPaused(!session_.Paused());
                SetWindowTextW(pause_,
                               Wide(session_.Paused() ? kMonitor.resume : kMonitor.pause).c_str());
                StepRun();
            }
            break;
        case kIdInterval:
            if (code == EN_KILLFOCUS) ApplyInterval();
            break;
        case kIdSpan:
            if (code == CBN_SELCHANGE) {
                const auto i = SendMessageW(span_, CB_GETCURSEL, 0, 0);
                // The bound of six matches the entries added in the constructor; CB_ERR (-1) is
                // rejected.
                if (i >= 0 && i < 6) spanSeconds_ = kMonitorSpansSeconds[i];
                InvalidateRect(chart_, nullptr, FALSE);
            }
            break;
        case kIdClear:
            if (code == BN_CLICKED) session_.ClearStatistics();
            break;
        case kIdExport:
            if (code == BN_CLICKED) ExportCsv();
            break;
        default:
            break;
    }
}

// Prepaint asks for per-item notifications, item prepaint for per-subitem ones, so colours can be
// set cell by cell.
LRESULT Win32Monitor::OnCustomDraw(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            const auto row = static_cast<size_t>(draw.nmcd.dwItemSpec);
            // Colours are reset for every subitem so that a colour set for one column does not
            // carry into the next.
            draw.clrText = GetSysColor(COLOR_WINDOWTEXT);
            draw.clrTextBk = GetSysColor(COLOR_WINDOW);
            if (row >= order_.size() || order_[row] >= session_.Model().Count())
                return CDRF_DODEFAULT;
            const MonitorHost& h = session_.Model().Host(order_[row]);
            // The host column draws in the host's chart colour; the state column draws white text
            // on the state's colour.
            if (draw.iSubItem == static_cast<int>(Column::kHost)) {
                draw.clrText = Colour(HostColour(h.colour));
            } else if (draw.iSubItem == static_cast<int>(Column::kState)) {
                draw.clrText = RGB(255, 255, 255);
                draw.clrTextBk = Colour(StateColour(h.state));
            }
            // CDRF_NEWFONT makes the control use the colours just set.
            return CDRF_NEWFONT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

LRESULT Win32Monitor::OnNotify(const NMHDR& header) {
    // Notifications from controls other than the list are ignored.
    if (header.hwndFrom != list_) return 0;
    switch (header.code) {
        case LVN_GETDISPINFOW: {
            auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
            if ((info.item.mask & LVIF_TEXT) == 0) return 0;
            // Out-of-range rows or columns give an empty cell.
            const auto row = static_cast<size_t>(info.item.iItem);
            cell_.clear();
            if (row < order_.size() && order_[row] < session_.Model().Count() &&
                info.item.iSubItem >= 0 && info.item.iSubItem < kColumns) {
                cell_ = Wide(
                    session_.Model().Cell(order_[row], static_cast<Column>(info.item.iSubItem)));
            }
            // The text is cut to the control's buffer: with cchTextMax 260 at most 259 characters
            // are copied, then terminated.
            if (info.item.cchTextMax > 0) {
                const size_t n =
                    std::min(cell_.size(), static_cast<size_t>(info.item.cchTextMax - 1));
                std::wmemcpy(info.item.pszText, cell_.c_str(), n);
                info.item.pszText[n] = L'\0';
            }
            return 0;
        }
        case LVN_COLUMNCLICK: {
            const auto& click = reinterpret_cast<const NMLISTVIEW&>(header);
            if (click.iSubItem >= 0 && click.iSubItem < kColumns)
                Sort(static_cast<Column>(click.iSubItem));
            return 0;
        }
        // The chart shows only the selected hosts; PaintChart shows all when the selection is
        // empty.
        case LVN_ITEMCHANGED:
        case LVN_ODSTATECHANGED:
            shown_ = Selected();
            InvalidateRect(chart_, nullptr, FALSE);
            return 0;
        case NM_CUSTOMDRAW:
            return OnCustomDraw(
                const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header)));
        default:
            return 0;
    }
}

LRESULT Win32Monitor::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            Layout();
            return 0;
        case WM_TIMER:
            if (wParam == kRedrawTimer) Redraw();
            if (wParam == kStepTimer) StepRun();
            return 0;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_NOTIFY:
            return OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
        // Closing only hides the window; when quitOnClose_ is set it also ends the message loop,
        // and the destructor destroys the window.
        case WM_CLOSE:
            if (quitOnClose_) PostQuitMessage(0);
            ShowWindow(window_, SW_HIDE);
            return 0;
        default:
            return DefWindowProcW(window_, message, wParam, lParam);
    }
}

LRESULT CALLBACK Win32Monitor::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* owner = static_cast<Win32Monitor*>(create->lpCreateParams);
        owner->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    }
    // Messages before WM_NCCREATE, and after the destructor clears the pointer, have no owner and
    // go to DefWindowProcW.
    auto* self = reinterpret_cast<Win32Monitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->OnMessage(message, wParam, lParam);
}

// Keeps the hosts allowed by shown_, or all when it is empty, builds frame_ for the plot size and
// span in milliseconds, then draws grid, labels, frame and series; frame_ stays for hover lookups.
void Win32Monitor::PaintChart(HDC dc, const RECT& client) {
    const MonitorModel& model = session_.Model();
    std::vector<ChartHost> hosts;
    for (size_t i = 0; i < model.Count(); ++i) {
        if (shown_.empty() || std::find(shown_.begin(), shown_.end(), i) != shown_.end())
            hosts.push_back({i, &model.Host(i).ring});
    }
    // At least one pixel each way, so scaling stays valid when the chart is tiny.
    const int plotWidth = std::max<int>(1, client.right - kPlotLeft - kPlotRight);
    const int plotHeight = std::max<int>(1, client.bottom - kPlotTop - kPlotBottom);
    frame_ = BuildChart(hosts, model.NowMs(), static_cast<uint32_t>(spanSeconds_) * 1000,
                        static_cast<float>(plotWidth), static_cast<float>(plotHeight));

    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    HPEN grid = CreatePen(PS_SOLID, 1, RGB(0xE0, 0xE0, 0xE0));
    HGDIOBJ oldPen = SelectObject(dc, grid);
    for (const Tick& tick : frame_.latency.ticks) {
        // Latency grows upward from the plot bottom: with high 100, a tick at 25 and height 400, y
        // is 12 + 400 - 100 = 312.
        const int y = kPlotTop + plotHeight -
                      static_cast<int>(std::lround(tick.value / frame_.latency.high * plotHeight));
        MoveToEx(dc, kPlotLeft, y, nullptr);
        LineTo(dc, kPlotLeft + plotWidth, y);
        RECT label{0, y - 8, kPlotLeft - 6, y + 8};
        DrawTextW(dc, Wide(tick.label).c_str(), -1, &label, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    for (const Tick& tick : frame_.time.ticks) {
        // Time ticks count back from the right edge, where the present is.
        const int x = kPlotLeft + plotWidth -
                      static_cast<int>(std::lround(tick.value / frame_.time.high * plotWidth));
        MoveToEx(dc, x, kPlotTop, nullptr);
        LineTo(dc, x, kPlotTop + plotHeight);
        RECT label{x - 40, kPlotTop + plotHeight + 4, x + 40, kPlotTop + plotHeight + 22};
        DrawTextW(dc, Wide(tick.label).c_str(), -1, &label, DT_CENTER | DT_SINGLELINE);
    }
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    // One pixel is added because Rectangle excludes its right and bottom edges.
    Rectangle(dc, kPlotLeft, kPlotTop, kPlotLeft + plotWidth + 1, kPlotTop + plotHeight + 1);

    std::vector<POINT> points;
    for (const ChartSeries& series : frame_.series) {
        const COLORREF colour = Colour(HostColour(model.Host(series.host).colour));
        HPEN pen = CreatePen(PS_SOLID, 2, colour);
        HBRUSH brush = CreateSolidBrush(colour);
        SelectObject(dc, pen);
        SelectObject(dc, brush);
        // Chart points are relative to the plot's top-left corner, so the margins are added.
        auto at = [&](const ChartPoint& p) {
            return POINT{kPlotLeft + static_cast<LONG>(std::lround(p.x)),
                         kPlotTop + static_cast<LONG>(std::lround(p.y))};
        };
        for (const auto& line : series.lines) {
            points.clear();
            for (const ChartPoint& p : line)
                points.push_back(at(p));
            // A line of one point gets a second point one pixel right, since Polyline draws
            // nothing from a single point.
            if (points.size() == 1) points.push_back({points[0].x + 1, points[0].y});
            Polyline(dc, points.data(), static_cast<int>(points.size()));
        }
        // Lost samples are 7-pixel upward ticks; unreachable ones are downward triangles filled
        // with the host's colour.
        for (const ChartPoint& p : series.lost) {
            const POINT q = at(p);
            MoveToEx(dc, q.x, q.y, nullptr);
            LineTo(dc, q.x, q.y - 7);
        }
        for (const ChartPoint& p : series.unreachable) {
            const POINT q = at(p);
            const POINT triangle[] = {{q.x - 4, q.y}, {q.x + 4, q.y}, {q.x, q.y + 7}};
            Polygon(dc, triangle, 3);
        }
        // Stock objects are selected back before the pen and brush are deleted, since GDI objects
        // must not be deleted while selected.
        SelectObject(dc, GetStockObject(BLACK_PEN));
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        DeleteObject(pen);
        DeleteObject(brush);
    }
    SelectObject(dc, oldPen);
    DeleteObject(grid);
}

// The cursor is turned into plot coordinates; without a hit the status line keeps its previous
// text.
void Win32Monitor::OnChartMouse(int x, int y) {
    const auto hit = NearestPoint(frame_, static_cast<float>(x - kPlotLeft),
                                  static_cast<float>(y - kPlotTop), kHoverRadius);
    if (hit && hit->host < session_.Model().Count()) SetStatus(Describe(session_.Model(), *hit));
}

// Takes the monitor from the creation parameter the constructor passed, then paints, handles
// hover, and leaves the rest to DefWindowProcW.
LRESULT CALLBACK Win32Monitor::ChartProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Monitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // painted whole, off screen
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            // Drawn off screen first, so that the chart does not flicker on each tick.
            HDC memory = CreateCompatibleDC(dc);
            // The bitmap matches the window's DC; one made from the memory DC would be monochrome.
            HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
            HGDIOBJ old = SelectObject(memory, bitmap);
            self->PaintChart(memory, client);
            BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
            SelectObject(memory, old);
            DeleteObject(bitmap);
            DeleteDC(memory);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_MOUSEMOVE:
            // Cast to short because coordinates can be negative when the mouse is captured.
            self->OnChartMouse(static_cast<short>(LOWORD(lParam)),
                               static_cast<short>(HIWORD(lParam)));
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool MonitorAvailable() {
    return WindowAvailable();
}

int RunMonitor(int /*argc*/, char** /*argv*/, const CommandLine& line) {
    DWORD processes[2];
    // A process count of one means this process is the only one on the console, so the console is
    // released.
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
    // The engine session is created first and released last, after the window and the monitor
    // session.
    auto engine = std::make_unique<crv::EngineSession>();
    std::unique_ptr<MonitorSession> session = MonitorSessionOf(line);
    if (!session) return 1;
    auto window = std::make_unique<Win32Monitor>(*session);
    if (window->Handle() == nullptr) {
        Print(StdStream::kError, "pingtool: the monitor window cannot be created (error %lu)\n",
              GetLastError());
        return 1;
    }
    window->SetQuitOnClose(true);
    window->Show();
    const int status = RunMessageLoop(window->Handle());
    // The window goes before the session it refers to.
    window.reset();
    session.reset();
    engine.reset();
    return status;
}

}  // namespace app
