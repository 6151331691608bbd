// The monitor's model through its interface: the ring at its bound, the axes' steps and
// labels, the chart's gaps and marks, the table's figures and order, and the CSV export.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/monitor/answer_log.h"
#include "app/monitor/chart_frame.h"
#include "app/monitor/monitor_model.h"

namespace {

using namespace std::chrono_literals;
using app::Column;
using app::OutcomeKind;
using app::Sample;

// With room for three and samples at 100 to 500 ms, the last two pushes drop 100 and 200.
// FirstAtOrAfter gives an index, or the size when no sample is that late. Shrinking keeps the
// newest; growing lets the next push add instead of replace.
TEST(SampleRing, KeepsTheLatestAtItsBound) {
    app::SampleRing ring(3);
    for (uint32_t t = 1; t <= 5; ++t)
        ring.Push({t * 100, static_cast<int32_t>(t)});
    ASSERT_EQ(ring.Size(), 3u);
    EXPECT_EQ(ring.At(0).atMs, 300u);
    EXPECT_EQ(ring.At(2).atMs, 500u);
    EXPECT_EQ(ring.FirstAtOrAfter(350), 1u);
    EXPECT_EQ(ring.FirstAtOrAfter(501), 3u);
    ring.Resize(2);
    EXPECT_EQ(ring.At(0).atMs, 400u);
    ring.Resize(10);
    ring.Push({600, 6});
    EXPECT_EQ(ring.Size(), 3u);
    EXPECT_EQ(ring.At(2).atMs, 600u);
}

// Each label is followed by a bar, so a whole axis compares as one string.
std::string Labels(const app::Axis& axis) {
    std::string out;
    for (const app::Tick& tick : axis.ticks)
        out += tick.label + "|";
    return out;
}

TEST(ChartAxis, StepsAndUnitsForMicrosecondsMillisecondsAndSeconds) {
    const struct {
        double largestUs;
        double high;
        const char* labels;
    } rows[] = {
        {450, 500,
         "0 \xC2\xB5s|100 \xC2\xB5s|200 \xC2\xB5s|300 \xC2\xB5s|400 \xC2\xB5s|500 \xC2\xB5s|"},
        {0, 1000, "0.0 ms|0.2 ms|0.4 ms|0.6 ms|0.8 ms|1.0 ms|"},  // nothing yet: a millisecond
        {4300, 5000, "0 ms|1 ms|2 ms|3 ms|4 ms|5 ms|"},
        {2500000, 2500000, "0.0 s|0.5 s|1.0 s|1.5 s|2.0 s|2.5 s|"},
    };
    // For five steps, 450 microseconds rounds up to 500 in steps of 100, 4300 to 5 ms, 2.5 s to
    // half-second steps, and no sample yet still gives a one-millisecond axis.
    for (const auto& row : rows) {
        const app::Axis axis = app::LatencyAxis(row.largestUs, 5);
        EXPECT_DOUBLE_EQ(axis.high, row.high) << row.largestUs;
        EXPECT_EQ(Labels(axis), row.labels) << row.largestUs;
    }
    // TimeAxis takes seconds and a step count: a minute in six steps is 10 s apart, an hour 600 s
    // apart.
    EXPECT_EQ(Labels(app::TimeAxis(60, 6)), "0 s|10 s|20 s|30 s|40 s|50 s|60 s|");
    EXPECT_EQ(Labels(app::TimeAxis(3600, 6)), "0 s|600 s|1200 s|1800 s|2400 s|3000 s|3600 s|");
}

// A lost request breaks the line and marks the time axis; an error answer marks the top.
TEST(ChartFrame, GapsMarksAndTheNearestPoint) {
    app::SampleRing ring(16);
    for (const Sample s :
         {Sample{0, 9000}, Sample{1000, 500}, Sample{2000, Sample::kLost}, Sample{3000, 1000},
          Sample{4000, Sample::kUnreachable}, Sample{5000, 250}}) {
        ring.Push(s);
    }
    // At 5000 ms with a 4500 ms span the chart starts at 500 ms, so the 0 ms sample is left out;
    // across 450 that is 0.1 per millisecond.
    const app::ChartFrame frame = app::BuildChart({{7, &ring}}, 5000, 4500, 450, 100);
    ASSERT_EQ(frame.series.size(), 1u);
    const app::ChartSeries& series = frame.series[0];
    EXPECT_EQ(series.host, 7u);
    EXPECT_DOUBLE_EQ(frame.latency.high, 1000);  // the 9 ms before the span is not shown
    // The lost and unreachable samples each end a run, leaving runs from 1000, 3000 and 5000 ms.
    ASSERT_EQ(series.lines.size(), 3u);
    // (1000 − 500) × 0.1 = 50 across; 500 of 1000 microseconds puts it halfway down a height of
    // 100.
    EXPECT_FLOAT_EQ(series.lines[0][0].x, 50);
    EXPECT_FLOAT_EQ(series.lines[0][0].y, 50);
    EXPECT_FLOAT_EQ(series.lines[1][0].y, 0);
    ASSERT_EQ(series.lost.size(), 1u);
    EXPECT_FLOAT_EQ(series.lost[0].x, 150);
    EXPECT_FLOAT_EQ(series.lost[0].y, 100);
    ASSERT_EQ(series.unreachable.size(), 1u);
    EXPECT_FLOAT_EQ(series.unreachable[0].y, 0);

    // (152, 97) is about 3.6 from the lost mark at (150, 100), inside the radius of 5; (100, 20)
    // is near no point.
    const auto hit = app::NearestPoint(frame, 152, 97, 5);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->sample.rttUs, Sample::kLost);
    EXPECT_FALSE(app::NearestPoint(frame, 100, 20, 5).has_value());
}

app::Outcome Make(OutcomeKind kind, uint32_t host, int64_t rttUs, const char* text = "") {
    app::Outcome o;
    o.kind = kind;
    o.host = host;
    o.rttUs = rttUs;
    o.text = text;
    return o;
}

class MonitorModelTest : public ::testing::Test {
  protected:
    // The model reads the time through the lambda, so each now += below moves the stamp of later
    // outcomes; three seconds on gives 3000.
    app::RunClock::time_point now = app::RunClock::time_point() + 1h;
    app::MonitorModel model{1000ms, [this] { return now; }};
    app::HostStats unused;

    // Names and addresses go in out of order so the ordering test can tell columns apart; host 2
    // never answers.
    void SetUp() override {
        model.Add({"b.example", "198.51.100.10", app::Family::kIpv4});
        model.Add({"a.example", "198.51.100.9", app::Family::kIpv4});
        model.Add({"silent", "198.51.100.70", app::Family::kIpv4});
    }
    std::string Row(size_t host) {
        std::string out;
        for (int c = 0; c < app::kColumns; ++c)
            out += model.Cell(host, static_cast<Column>(c)) + "|";
        return out;
    }
};

TEST_F(MonitorModelTest, RowsAgainstHandComputedFigures) {
    model.OnOutcome(Make(OutcomeKind::kReply, 0, 31), unused);
    now += 1s;
    model.OnOutcome(Make(OutcomeKind::kReply, 0, 61), unused);
    model.OnOutcome(Make(OutcomeKind::kErrorAnswer, 1, 900, "Host unreachable."), unused);
    // Times are milliseconds to three places: replies of 31 and 61 average 0.046 with a deviation
    // of 0.015. The error answer counts as sent, not received, so host 1 shows 100.0 loss.
    EXPECT_EQ(Row(0), "b.example|198.51.100.10|2|2|0.0|0.061|0.031|0.046|0.061|0.015|OK|正常|");
    EXPECT_EQ(Row(1), "a.example|198.51.100.9|1|0|100.0||||||Host unreachable.|无应答|");
    EXPECT_EQ(Row(2), "silent|198.51.100.70|0|0||||||||等待|");
    now += 1s;
    model.OnOutcome(Make(OutcomeKind::kTimeout, 0, -1), unused);
    now += 1s;
    model.OnOutcome(Make(OutcomeKind::kReply, 0, 46), unused);
    // One timeout in four requests is 25.0 loss, and the ring keeps it as a lost sample in its
    // place.
    EXPECT_EQ(model.Cell(0, Column::kLoss), "25.0");
    EXPECT_EQ(model.Cell(0, Column::kState), "丢包");
    EXPECT_EQ(model.Answering(), 1u);
    const app::SampleRing& ring = model.Host(0).ring;
    ASSERT_EQ(ring.Size(), 4u);
    EXPECT_EQ(ring.At(2).rttUs, Sample::kLost);
    EXPECT_EQ(ring.At(3).atMs, 3000u);

    // A faster pace needs a longer ring for the hour; the samples stay.
    model.SetInterval(100ms);
    // An hour at 100 ms is 36000 samples; the capacity is 16 above that.
    EXPECT_EQ(ring.Capacity(), 36016u);
    EXPECT_EQ(ring.Size(), 4u);
    // The ring reference taken above stays valid through both calls; clearing empties it and
    // returns host 0 to the waiting row.
    model.ClearStatistics();
    EXPECT_EQ(Row(0), "b.example|198.51.100.10|0|0||||||||等待|");
    EXPECT_EQ(ring.Size(), 0u);
    EXPECT_EQ(model.Answering(), 0u);
}

TEST_F(MonitorModelTest, OrderByEveryKindOfColumnAndColoursThatStay) {
    model.OnOutcome(Make(OutcomeKind::kReply, 0, 500), unused);
    model.OnOutcome(Make(OutcomeKind::kReply, 1, 200), unused);
    using Order = std::vector<size_t>;
    // Ascending puts host 1 at 200 before host 0 at 500; a host without the figure is last either
    // way.
    EXPECT_EQ(model.Order(Column::kAverage, true), (Order{1, 0, 2}));  // no figure: last
    EXPECT_EQ(model.Order(Column::kAverage, false), (Order{0, 1, 2}));
    EXPECT_EQ(model.Order(Column::kAddress, true), (Order{1, 0, 2}));  // .9 before .10
    EXPECT_EQ(model.Order(Column::kHost, true), (Order{1, 0, 2}));
    EXPECT_EQ(model.Order(Column::kState, false), (Order{0, 1, 2}));
    const size_t colour = model.Host(2).colour;
    // Host 2's colour follows it to index 0, and the host added next gets another.
    model.Remove({0, 1});
    ASSERT_EQ(model.Count(), 1u);
    EXPECT_EQ(model.Host(0).colour, colour);
    model.Add({"new", "192.0.2.1", app::Family::kIpv4});
    EXPECT_NE(model.Host(1).colour, colour);
}

TEST(AnswerLog, CsvQuotingStampsAndEveryAnswerInTheExport) {
    // A field with a comma, quote, line break or leading space is quoted with quotes doubled;
    // others go as they are.
    const std::pair<std::string, std::string> fields[] = {
        {"plain.example", "plain.example"},   {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"line\nbreak", "\"line\nbreak\""},
        {" padded", "\" padded\""},           {"", ""},
    };
    for (const auto& [field, expected] : fields) {
        std::string out;
        app::AppendCsvField(out, field);
        EXPECT_EQ(out, expected);
    }
    // Stamps are UTC milliseconds from 1970; one before falls to the previous day's last
    // millisecond.
    EXPECT_EQ(app::UtcStamp(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(app::UtcStamp(951782400123), "2000-02-29T00:00:00.123Z");
    EXPECT_EQ(app::UtcStamp(-1), "1969-12-31T23:59:59.999Z");

    app::AnswerLog log;
    ASSERT_TRUE(log.Open());
    // 45 microseconds is written as 0.045 ms; -1 leaves the time empty.
    log.Add(1797167922585, "odd,name", "192.0.2.1", 0, "OK", 45);
    log.Add(1797167923585, "odd,name", "192.0.2.1", 1, "Timeout.", -1);
    const std::string path = ::testing::TempDir() + "monitor_export.csv";
    std::string error;
    ASSERT_TRUE(log.Export(path, &error)) << error;
    // This answer comes after the export and is absent from the file.
    log.Add(1797167924585, "late", "192.0.2.2", 0, "OK", 1500);  // still logged after
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "time,host,address,sequence,status,rtt_ms\n"
              "2026-12-13T13:18:42.585Z,\"odd,name\",192.0.2.1,0,OK,0.045\n"
              "2026-12-13T13:18:43.585Z,\"odd,name\",192.0.2.1,1,Timeout.,\n");
    std::remove(path.c_str());
    // A folder that does not exist makes the export fail with a message.
    EXPECT_FALSE(log.Export("/nonexistent/folder/x.csv", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
