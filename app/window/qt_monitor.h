// The monitor window in Qt Widgets: a table of the hosts and a chart of their round trips
// over a chosen span, drawn from the monitor's model on a tick; the controls add and remove
// hosts, pause, set the pace, clear and export. Everything runs on the GUI thread: the
// engine's queue is dispatched by Qt's loop, and the run is stepped on a timer.
#pragma once

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "app/monitor/chart_frame.h"
#include "app/monitor/monitor_session.h"

namespace app {

// The table's view of the model, in the order of the column last clicked.
class MonitorTable : public QAbstractTableModel {
  public:
    explicit MonitorTable(const MonitorModel& model, QObject* parent);

    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // The hosts were added or removed: rows anew, in the same order of the same column.
    void Rebuild();
    // The figures changed: every cell again, the rows where they are.
    void Refresh();
    size_t HostAt(int row) const { return order_[static_cast<size_t>(row)]; }

  private:
    const MonitorModel& model_;
    std::vector<size_t> order_;
    Column sortColumn_ = Column::kHost;
    bool ascending_ = true;
};

// The chart: axes, a line per host shown, marks of lost requests and error answers; a
// point's time and value under the mouse.
class MonitorChart : public QWidget {
  public:
    MonitorChart(const MonitorModel& model, QWidget* parent);

    // The hosts whose lines show; all when empty.
    void SetShown(std::vector<size_t> hosts);
    void SetSpanSeconds(int seconds);
    const ChartFrame& Frame() const { return frame_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    QRectF PlotArea() const;

    const MonitorModel& model_;
    std::vector<size_t> shown_;
    int spanSeconds_ = 60;
    ChartFrame frame_;  // the one last painted, for the mouse
};

class MonitorWindow : public QWidget {
  public:
    explicit MonitorWindow(MonitorSession& session);
    ~MonitorWindow() override;

    MonitorTable& Table() { return *table_; }
    MonitorChart& Chart() { return *chart_; }
    QLineEdit& HostField() { return *hostField_; }
    QTableView& TableView() { return *tableView_; }
    // Draws what changed since the last tick (the redraw timer calls it).
    void Redraw();
    void AddHost();
    void RemoveSelected();
    void TogglePause();

  private:
    void DispatchEngineQueue();
    void StepRun();
    void ShowSelection();
    void ExportCsv();

    MonitorSession& session_;
    MonitorTable* table_;
    QTableView* tableView_;
    MonitorChart* chart_;
    QLineEdit* hostField_;
    QPushButton* pause_;
    QDoubleSpinBox* interval_;
    QComboBox* span_;
    QSocketNotifier* engineQueue_ = nullptr;
    QTimer redraw_;
    QTimer step_;
    uint64_t drawn_ = ~uint64_t{0};
    size_t rows_ = 0;
};

}  // namespace app
