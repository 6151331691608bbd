// The Qt monitor window on Qt's offscreen platform, with the engine this program carries:
// hosts added through the field and removed through the table, the table's rows, and the
// chart rendered to an image with the colour of each host shown, and of no other.
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>

#include "app/monitor/monitor_session.h"
#include "app/window/qt_monitor.h"
#include "component/crvping/entry_points.h"

namespace {

// Whether the image shows the colour: a pixel of it, or of it blended with the white
// background by at least half (the antialiased edge of a thin line).
bool HasColour(const QImage& image, QColor colour) {
    const int ink[] = {colour.red(), colour.green(), colour.blue()};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int seen[] = {c.red(), c.green(), c.blue()};
            double low = 1, high = 0;
            bool blend = true;
            for (int i = 0; i < 3 && blend; ++i) {
                if (ink[i] > 240) {
                    blend = seen[i] > 240;
                    continue;
                }
                const double share = (255.0 - seen[i]) / (255.0 - ink[i]);
                low = std::min(low, share);
                high = std::max(high, share);
            }
            if (blend && low >= 0.5 && high - low <= 0.15) return true;
        }
    }
    return false;
}

QColor ColourOf(const app::MonitorModel& model, size_t host) {
    const app::Rgb rgb = app::HostColour(model.Host(host).colour);
    return QColor(rgb.red, rgb.green, rgb.blue);
}

}  // namespace

class MonitorWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { engine_ = std::make_unique<crv::EngineSession>(); }
    void cleanupTestCase() { engine_.reset(); }

    void hostsRowsAndTheChartsColours() {
        if (geteuid() != 0) QSKIP("raw ICMP sockets need root or CAP_NET_RAW");
        using namespace std::chrono_literals;
        app::MonitorSession session(app::PortSettings{}, 100ms, 1000ms);
        app::MonitorWindow window(session);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::keyClicks(&window.HostField(), QStringLiteral("127.0.0.1 127.0.0.2, 127.0.0.3"));
        QTest::keyClick(&window.HostField(), Qt::Key_Return);
        const app::MonitorModel& model = session.Model();
        QCOMPARE(model.Count(), size_t{3});
        QVERIFY(window.HostField().text().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(model.Host(0).stats.received >= 5 &&
                                     model.Host(1).stats.received >= 5 &&
                                     model.Host(2).stats.received >= 5,
                                 10000);
        window.Redraw();
        QCOMPARE(window.Table().rowCount({}), 3);
        QCOMPARE(window.Table().data(window.Table().index(1, 1), Qt::DisplayRole).toString(),
                 QStringLiteral("127.0.0.2"));
        QVERIFY(window.windowTitle().contains(QStringLiteral("3/3")));

        // Lines of loopback hosts lie over each other: a selected row shows its line alone.
        for (int row = 0; row < 3; ++row) {
            window.TableView().selectionModel()->select(
                window.Table().index(row, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            const QImage chart = window.Chart().grab().toImage();
            for (size_t host = 0; host < 3; ++host) {
                QVERIFY2(
                    HasColour(chart, ColourOf(model, host)) == (host == window.Table().HostAt(row)),
                    qPrintable(QStringLiteral("row %1, host %2").arg(row).arg(host)));
            }
        }

        // Paused, no request goes out; resumed, they go again.
        window.TogglePause();
        QTest::qWait(300);  // what was in flight is given up or answered
        const int64_t sent = model.Host(0).stats.sent;
        QTest::qWait(400);
        QCOMPARE(model.Host(0).stats.sent, sent);
        window.TogglePause();
        QTRY_VERIFY_WITH_TIMEOUT(model.Host(0).stats.sent > sent, 5000);

        // The second row goes; the others keep their colours, and its colour leaves the chart.
        const QColor gone = ColourOf(model, 1);
        window.TableView().selectionModel()->select(
            window.Table().index(1, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        window.RemoveSelected();
        QCOMPARE(model.Count(), size_t{2});
        QCOMPARE(window.Table().rowCount({}), 2);
        QCOMPARE(model.Host(1).target.address, std::string("127.0.0.3"));
        window.TableView().selectionModel()->select(
            window.Table().index(0, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QVERIFY(HasColour(window.Chart().grab().toImage(), ColourOf(model, 0)));
        window.TableView().clearSelection();
        QVERIFY(!HasColour(window.Chart().grab().toImage(), gone));
    }

  private:
    std::unique_ptr<crv::EngineSession> engine_;
};

QTEST_MAIN(MonitorWindowTest)
#include "monitor_window_test.moc"
