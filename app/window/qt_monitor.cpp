/*
 * Implements the Qt monitor window over a MonitorModel that it only reads and a MonitorSession
 * that it drives. MonitorTable maps view rows to host indices through a sorted order vector.
 * MonitorChart rebuilds a ChartFrame from the hosts' rings on every paint and keeps it so mouse
 * hovers are tested against exactly what was drawn. MonitorWindow wires the controls to the
 * session and dispatches the engine's queue when a socket notifier fires. It steps the session on
 * a single-shot timer and refreshes table, title and chart on a fixed redraw timer. RunMonitor
 * builds the application, engine, session and window, then tears them down in the reverse order.
 */
#include "app/window/qt_monitor.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSplitter>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "app/console/many_hosts.h"
#include "app/define/define.h"
#include "app/pump/message_pump.h"
#include "app/window/qt_window.h"
#include "app/window/window.h"
#include "component/crvcore/crvcore.h"
#include "component/crvping/entry_points.h"
#include "platform/window.h"

namespace app {

namespace {

// Period of the redraw timer, so the table, title and chart catch up with the model at most four
// times a second.
constexpr int kRedrawMs = 250;
// Caps one notifier activation at 1000 queued messages, so control returns to Qt's loop even under
// a flood of answers.
constexpr int kEngineMessagesPerPass = 1000;
// Hover distance, in plot pixels, within which NearestPoint reports a sample.
constexpr float kHoverRadius = 6;
// Budget of chart points, counted over all lines, above which antialiasing is switched off for the
// series.
constexpr size_t kSmoothSegments = 4000;

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QColor ToQColor(Rgb rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// Every column except the four text columns holds a figure and is right-aligned by data().
bool IsNumeric(Column column) {
    return column != Column::kHost && column != Column::kAddress && column != Column::kStatus &&
           column != Column::kState;
}

// Seconds back from now and the value of a sample, as the hover tells them.
QString Describe(const MonitorModel& model, const ChartHit& hit) {
    // Age of the sample relative to the model's clock, for example now 10000 ms and a sample at
    // 7500 ms give 2.5, shown as "-2.5 s".
    const double back = (static_cast<double>(model.NowMs()) - hit.sample.atMs) / 1000.0;
    QString value;
    // The two sentinel round-trip values pick a text instead of a figure: a lost request, or the
    // host's current status for an error answer.
    if (hit.sample.rttUs == Sample::kLost) {
        value = QStringLiteral("Timeout.");
    } else if (hit.sample.rttUs == Sample::kUnreachable) {
        value = QString::fromStdString(model.Host(hit.host).status);
    } else {
        value = QString::fromStdString(MillisecondsText(hit.sample.rttUs)) + QStringLiteral(" ms");
    }
    return QString::fromStdString(model.Host(hit.host).target.given) +
           QStringLiteral("\n-%1 s: ").arg(back, 0, 'f', 1) + value;
}

}  // namespace

MonitorTable::MonitorTable(const MonitorModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model) {
    Rebuild();
}

int MonitorTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int MonitorTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant MonitorTable::data(const QModelIndex& index, int role) const {
    // order_ can still name a host that is gone until the next Rebuild, so rows beyond order_ or
    // host indices beyond the model's count yield an empty value.
    if (!index.isValid() || static_cast<size_t>(index.row()) >= order_.size()) return {};
    const size_t host = order_[static_cast<size_t>(index.row())];
    if (host >= model_.Count()) return {};
    const auto column = static_cast<Column>(index.column());
    const MonitorHost& h = model_.Host(host);
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(model_.Cell(host, column));
        case Qt::DecorationRole:
            if (column == Column::kHost) return ToQColor(HostColour(h.colour));
            return {};
        case Qt::ForegroundRole:
            if (column == Column::kHost) return ToQColor(HostColour(h.colour));
            if (column == Column::kState) return QColor(Qt::white);
            return {};
        case Qt::BackgroundRole:
            if (column == Column::kState) return ToQColor(StateColour(h.state));
            return {};
        case Qt::TextAlignmentRole:
            return IsNumeric(column) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        default:
            return {};
    }
}

// Only horizontal display headers come from kMonitor.columns; every other request falls back to
// the base class.
QVariant MonitorTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumns) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return Text(kMonitor.columns[section]);
}

// Keeps the column and direction so Rebuild can reuse them, and brackets the reorder with layout
// signals so the view moves rows without a full reset.
void MonitorTable::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumns) return;
    sortColumn_ = static_cast<Column>(column);
    ascending_ = order == Qt::AscendingOrder;
    emit layoutAboutToBeChanged();
    order_ = model_.Order(sortColumn_, ascending_);
    emit layoutChanged();
}

// A reset is used because the number of rows changes; the current sort column and direction are
// kept.
void MonitorTable::Rebuild() {
    beginResetModel();
    order_ = model_.Order(sortColumn_, ascending_);
    endResetModel();
}

void MonitorTable::Refresh() {
    // With no rows, index(-1, …) would be invalid, so nothing is signalled.
    if (order_.empty()) return;
    emit dataChanged(index(0, 0), index(static_cast<int>(order_.size()) - 1, kColumns - 1));
}

MonitorChart::MonitorChart(const MonitorModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setMouseTracking(true);
    setMinimumSize(320, 160);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

void MonitorChart::SetShown(std::vector<size_t> hosts) {
    shown_ = std::move(hosts);
    update();
}

void MonitorChart::SetSpanSeconds(int seconds) {
    spanSeconds_ = seconds;
    update();
}

QRectF MonitorChart::PlotArea() const {
    // The margins leave room for the latency labels on the left and the time labels below; the max
    // of 1 keeps the plot positive in a tiny widget.
    constexpr qreal kLeft = 64, kRight = 12, kTop = 12, kBottom = 26;
    return QRectF(kLeft, kTop, std::max<qreal>(1, width() - kLeft - kRight),
                  std::max<qreal>(1, height() - kTop - kBottom));
}

void MonitorChart::paintEvent(QPaintEvent* /*event*/) {
    std::vector<ChartHost> hosts;
    const std::vector<size_t>& chosen = shown_;
    // An empty shown_ means every host; otherwise each index is looked up linearly in the chosen
    // list.
    for (size_t i = 0; i < model_.Count(); ++i) {
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), i) != chosen.end())
            hosts.push_back({i, &model_.Host(i).ring});
    }
    const QRectF plot = PlotArea();
    // The span goes to the builder in milliseconds, 60 seconds becoming 60000, along with the
    // plot's current pixel size.
    frame_ = BuildChart(hosts, model_.NowMs(), static_cast<uint32_t>(spanSeconds_) * 1000,
                        static_cast<float>(plot.width()), static_cast<float>(plot.height()));

    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor grid(0xE0, 0xE0, 0xE0);
    const QColor ink = palette().text().color();
    painter.setFont(font());
    for (const Tick& tick : frame_.latency.ticks) {
        // Ticks are placed by their fraction of the axis top, for example value 50 of high 100 in
        // a 200-pixel plot lands 100 pixels above the bottom.
        const qreal y = plot.bottom() - tick.value / frame_.latency.high * plot.height();
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(ink);
        painter.drawText(QRectF(0, y - 8, plot.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(tick.label));
    }
    for (const Tick& tick : frame_.time.ticks) {
        // The time axis runs back from the right edge, so larger tick values sit further left.
        const qreal x = plot.right() - tick.value / frame_.time.high * plot.width();
        painter.setPen(grid);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(ink);
        painter.drawText(QRectF(x - 40, plot.bottom() + 4, 80, 16), Qt::AlignCenter,
                         QString::fromStdString(tick.label));
    }
    painter.setPen(ink);
    painter.drawRect(plot);

    // Series coordinates were built relative to the plot, so the painter is moved to its top left;
    // mouseMoveEvent subtracts the same offset.
    painter.translate(plot.topLeft());
    // Smooth lines cost about 2 µs a segment: a hundred hosts over ten minutes are drawn
    // plain, within a frame's time.
    size_t segments = 0;
    for (const ChartSeries& series : frame_.series) {
        for (const auto& line : series.lines)
            segments += line.size();
    }
    // The clip reaches one pixel past the plot so lines on its edge are not cut in half.
    painter.setClipRect(QRectF(-1, -1, plot.width() + 2, plot.height() + 2));
    // For example, three hosts of 1200 points (3600) are drawn smooth, while four (4800) are drawn
    // plain.
    const bool smooth = segments <= kSmoothSegments;
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    for (const ChartSeries& series : frame_.series) {
        const QColor colour = ToQColor(HostColour(model_.Host(series.host).colour));
        // A cosmetic pen one pixel wide takes the rasterizer's fast path; a wider one strokes
        // a jagged line of hundreds of points as one path, in seconds.
        QPen pen(colour, 1);
        pen.setCosmetic(true);
        painter.setPen(pen);
        painter.setBrush(colour);
        // Plain lines go through the rasterizer's integer path.
        QPolygonF polygon;
        QPolygon pixels;
        for (const auto& line : series.lines) {
            // A run of a single sample gets a dot of radius 1.5 so an isolated answer between
            // losses stays visible.
            if (line.size() == 1) {
                painter.drawEllipse(QPointF(line[0].x, line[0].y), 1.5, 1.5);
                continue;
            }
            if (smooth) {
                // The polygon buffers are cleared and refilled per line rather than recreated,
                // keeping their storage across lines.
                polygon.clear();
                for (const ChartPoint& p : line)
                    polygon << QPointF(p.x, p.y);
                painter.drawPolyline(polygon);
            } else {
                pixels.clear();
                for (const ChartPoint& p : line)
                    pixels << QPoint(qRound(p.x), qRound(p.y));
                painter.drawPolyline(pixels);
            }
        }
        // A lost request: a tick up from the time axis.
        for (const ChartPoint& p : series.lost)
            painter.drawLine(QPointF(p.x, p.y), QPointF(p.x, p.y - 7));
        // An error answer: a small triangle hanging from the top.
        for (const ChartPoint& p : series.unreachable) {
            // After the translation, y = 0 is the plot's top edge, so the triangle hangs 7 pixels
            // into the plot.
            const QPointF triangle[] = {{p.x - 4, 0}, {p.x + 4, 0}, {p.x, 7}};
            painter.drawPolygon(triangle, 3);
        }
    }
}

void MonitorChart::mouseMoveEvent(QMouseEvent* event) {
    const QRectF plot = PlotArea();
    const QPointF at = event->position() - plot.topLeft();
    // Hit-testing uses frame_ from the last paint, so the tooltip matches the drawn lines; the
    // host check covers hosts removed since then.
    const auto hit =
        NearestPoint(frame_, static_cast<float>(at.x()), static_cast<float>(at.y()), kHoverRadius);
    if (hit && hit->host < model_.Count()) {
        QToolTip::showText(event->globalPosition().toPoint(), Describe(model_, *hit), this);
    } else {
        QToolTip::hideText();
    }
}

MonitorWindow::MonitorWindow(MonitorSession& session) : session_(session) {
    setWindowIcon(ToolIcon());
    resize(1120, 680);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(Text(kMonitor.hostField), this));
    hostField_ = new QLineEdit(this);
    controls->addWidget(hostField_, 1);
    auto* add = new QPushButton(Text(kMonitor.add), this);
    auto* remove = new QPushButton(Text(kMonitor.remove), this);
    pause_ = new QPushButton(Text(kMonitor.pause), this);
    controls->addWidget(add);
    controls->addWidget(remove);
    controls->addWidget(pause_);
    controls->addWidget(new QLabel(Text(kMonitor.interval), this));
    interval_ = new QDoubleSpinBox(this);
    interval_->setRange(0.1, 3600);
    interval_->setDecimals(1);
    // The session's interval in milliseconds is shown in seconds, for example 1500 becomes 1.5.
    interval_->setValue(static_cast<double>(session_.Model().Interval().count()) / 1000.0);
    controls->addWidget(interval_);
    controls->addWidget(new QLabel(Text(kMonitor.span), this));
    span_ = new QComboBox(this);
    // Each of the six span entries carries its length in seconds as item data, which the span
    // handler passes to the chart.
    for (int i = 0; i < 6; ++i)
        span_->addItem(Text(kMonitor.spans[i]), kMonitorSpansSeconds[i]);
    span_->setCurrentIndex(1);  // a minute
    controls->addWidget(span_);
    auto* clear = new QPushButton(Text(kMonitor.clear), this);
    auto* exportCsv = new QPushButton(Text(kMonitor.exportCsv), this);
    controls->addWidget(clear);
    controls->addWidget(exportCsv);

    table_ = new MonitorTable(session_.Model(), this);
    tableView_ = new QTableView(this);
    tableView_->setModel(table_);
    tableView_->setSortingEnabled(true);
    // Sorting by host at the start calls MonitorTable::sort, which sets the initial row order.
    tableView_->sortByColumn(static_cast<int>(Column::kHost), Qt::AscendingOrder);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->verticalHeader()->setVisible(false);
    // The status takes what is left: an error text is the longest cell.
    tableView_->horizontalHeader()->setSectionResizeMode(static_cast<int>(Column::kStatus),
                                                         QHeaderView::Stretch);
    tableView_->setWordWrap(false);
    chart_ = new MonitorChart(session_.Model(), this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(tableView_);
    splitter->addWidget(chart_);
    // The chart takes extra height when the splitter grows.
    splitter->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(splitter, 1);

    connect(add, &QPushButton::clicked, this, [this] { AddHost(); });
    connect(hostField_, &QLineEdit::returnPressed, this, [this] { AddHost(); });
    connect(remove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    connect(pause_, &QPushButton::clicked, this, [this] { TogglePause(); });
    connect(clear, &QPushButton::clicked, this, [this] { session_.ClearStatistics(); });
    connect(exportCsv, &QPushButton::clicked, this, [this] { ExportCsv(); });
    connect(interval_, &QDoubleSpinBox::editingFinished, this, [this] {
        // For example, 0.25 seconds becomes lround(250.0) = 250 ms; StepRun follows so the new
        // pace applies without waiting for the pending timer.
        session_.SetInterval(std::chrono::milliseconds(std::lround(interval_->value() * 1000)));
        StepRun();
    });
    connect(span_, &QComboBox::currentIndexChanged, this,
            [this](int i) { chart_->SetSpanSeconds(span_->itemData(i).toInt()); });
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ShowSelection(); });

    // Qt's loop dispatches the engine's queue; the run steps on a timer of its own.
    engineQueue_ = new QSocketNotifier(plat::QueueWakeDescriptor(), QSocketNotifier::Read, this);
    connect(engineQueue_, &QSocketNotifier::activated, this, [this] { DispatchEngineQueue(); });
    // Single-shot, because every StepRun computes the next wake itself and restarts the timer.
    step_.setSingleShot(true);
    connect(&step_, &QTimer::timeout, this, [this] { StepRun(); });
    connect(&redraw_, &QTimer::timeout, this, [this] { Redraw(); });
    redraw_.start(kRedrawMs);
    // The first Redraw and StepRun fill the window and start the run before any timer fires.
    Redraw();
    StepRun();
}

MonitorWindow::~MonitorWindow() = default;

void MonitorWindow::DispatchEngineQueue() {
    DispatchQueued(kEngineMessagesPerPass);
    // Answers may have made room for requests that wait.
    StepRun();
}

// session_.Step does the work due by now and returns when it next needs a call; time_point::max()
// means nothing is pending, so the timer stops.
void MonitorWindow::StepRun() {
    const RunClock::time_point now = RunClock::now();
    const RunClock::time_point wake = session_.Step(now);
    if (wake == RunClock::time_point::max()) {
        step_.stop();
        return;
    }
    // Rounding up keeps a wake 0.3 ms away from becoming a zero-delay spin; the clamp sends a past
    // wake to 0 and rechecks far wakes within a second.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    step_.start(static_cast<int>(std::clamp<int64_t>(ms, 0, 1000)));
}

void MonitorWindow::Redraw() {
    const MonitorModel& model = session_.Model();
    // A change in host count needs a full rebuild and new column widths; otherwise a newer model
    // version only refreshes cells. drawn_ starts at all ones, so the first pass always differs.
    if (model.Count() != rows_) {
        rows_ = model.Count();
        table_->Rebuild();
        // Measured once per change of hosts: every row would be measured on each layout.
        tableView_->resizeColumnsToContents();
    } else if (model.Version() != drawn_) {
        table_->Refresh();
    }
    drawn_ = model.Version();
    char count[64];
    // The title shows the count of answering hosts against the total.
    std::snprintf(count, sizeof count, kMonitor.answering, model.Answering(), model.Count());
    setWindowTitle(Text(kMonitor.title) + QStringLiteral(" (") + Text(count) + QStringLiteral(")"));
    chart_->update();  // the time axis moves on even when nothing answered
}

void MonitorWindow::AddHost() {
    TargetSources sources;
    // Words are split on whitespace or commas, so "a, b  c" gives three hosts.
    for (const QString& word : hostField_->text().split(
             QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
        sources.hosts.push_back(word.toStdString());
    }
    if (sources.hosts.empty()) return;
    const std::vector<std::string> problems = session_.AddHosts(sources);
    // The field is cleared only when every host was accepted; otherwise the text stays for editing
    // and the problems show as a tooltip under it.
    if (problems.empty()) {
        hostField_->clear();
    } else {
        QString text;
        for (const std::string& p : problems)
            text += QString::fromStdString(p) + QLatin1Char('\n');
        QToolTip::showText(hostField_->mapToGlobal(QPoint(0, hostField_->height())), text,
                           hostField_);
    }
    Redraw();
    StepRun();
}

void MonitorWindow::RemoveSelected() {
    std::vector<size_t> hosts;
    for (const QModelIndex& row : tableView_->selectionModel()->selectedRows())
        hosts.push_back(table_->HostAt(row.row()));
    if (hosts.empty()) return;
    // The chart's host filter is emptied before removal because stored indices would name
    // different hosts once the model's indices shift.
    chart_->SetShown({});
    session_.Remove(hosts);
    Redraw();
    StepRun();
}

void MonitorWindow::ShowSelection() {
    std::vector<size_t> hosts;
    for (const QModelIndex& row : tableView_->selectionModel()->selectedRows())
        hosts.push_back(table_->HostAt(row.row()));
    chart_->SetShown(std::move(hosts));
}

void MonitorWindow::TogglePause() {
    session_.SetPaused(!session_.Paused());
    pause_->setText(Text(session_.Paused() ? kMonitor.resume : kMonitor.pause));
    StepRun();
}

void MonitorWindow::ExportCsv() {
    const QString path =
        QFileDialog::getSaveFileName(this, Text(kMonitor.exportCsv), QStringLiteral("pingtool.csv"),
                                     QStringLiteral("CSV (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    std::string error;
    if (!session_.Model().Export(path.toStdString(), &error)) {
        char text[512];
        // The formatted message is cut at 512 bytes by snprintf.
        std::snprintf(text, sizeof text, kMonitor.exportFailed, error.c_str());
        QMessageBox::warning(this, Text(kMonitor.exportCsv), Text(text));
    }
}

bool MonitorAvailable() {
    return true;
}

int RunMonitor(int argc, char** argv, const CommandLine& line) {
    // Must run before QApplication is built, because it unsets environment variables Qt reads when
    // it loads plug-ins.
    PrepareQt();
    QApplication application(argc, argv);
    auto engine = std::make_unique<crv::EngineSession>();
    std::unique_ptr<MonitorSession> session = MonitorSessionOf(line);
    // With no session from the command line, the tool exits with 1 before any window appears.
    if (!session) return 1;
    auto window = std::make_unique<MonitorWindow>(*session);
    window->show();
    const int status = application.exec();
    // The window goes before the session it refers to, and the engine is released last.
    window.reset();
    session.reset();
    engine.reset();
    return status;
}

}  // namespace app
