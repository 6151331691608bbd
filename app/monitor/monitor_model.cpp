/*
 * Holds the monitor's hosts, each with its statistics, its sample ring for the chart, its last
 * status text, its state and a colour index. OnOutcome updates one host from a run's outcome,
 * pushes a sample and appends a line to the answer log. Cell and Order supply the table's text and
 * sort order. Every mutating call increments version_. The ring capacity follows the interval, so
 * SetInterval resizes every ring.
 */
#include "app/monitor/monitor_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/define/define.h"
#include "app/monitor/chart_axis.h"

namespace app {

namespace {

constexpr Rgb kPalette[] = {
    {0x1f, 0x77, 0xb4}, {0xff, 0x7f, 0x0e}, {0x2c, 0xa0, 0x2c}, {0xd6, 0x27, 0x28},
    {0x94, 0x67, 0xbd}, {0x8c, 0x56, 0x4b}, {0xe3, 0x77, 0xc2}, {0x7f, 0x7f, 0x7f},
    {0xbc, 0xbd, 0x22}, {0x17, 0xbe, 0xcf},
};
constexpr size_t kSlack = 16;  // samples beyond an hour's, for a pace that varies

uint8_t Channel(double value) {
    // Clamps to [0, 1] and rounds, e.g. 0.75 gives 191.
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// A hue on the colour wheel at a lightness that reads on white.
Rgb FromHue(double hue) {
    // A six-sector hue wheel with chroma 0.75 and no lightness offset. Hue 0.5 gives h = 3 and x =
    // 0, so case 3 yields (0, 0, 191).
    const double h = hue * 6;
    const double x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
    constexpr double c = 0.75;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h) % 6) {
        case 0:
            r = c, g = c * x;
            break;
        case 1:
            r = c * x, g = c;
            break;
        case 2:
            g = c, b = c * x;
            break;
        case 3:
            g = c * x, b = c;
            break;
        case 4:
            r = c * x, b = c;
            break;
        default:
            r = c, b = c * x;
            break;
    }
    return {Channel(r), Channel(g), Channel(b)};
}

std::string Decimal(int64_t value) {
    return std::to_string(value);
}

// The numeric value a column sorts by; NaN for a host without one (sorted last).
double SortValue(const MonitorHost& h, Column column) {
    const HostStats& s = h.stats;
    const bool replied = s.received > 0;
    switch (column) {
        case Column::kSent:
            return static_cast<double>(s.sent);
        case Column::kReceived:
            return static_cast<double>(s.received);
        case Column::kLoss:
            // Loss is undefined until something was sent.
            return s.sent > 0 ? 100.0 * s.LossFraction() : NAN;
        case Column::kLast:
            return replied ? static_cast<double>(s.lastUs) : NAN;
        case Column::kMin:
            return replied ? static_cast<double>(s.minUs) : NAN;
        case Column::kAverage:
            return replied ? s.AverageUs() : NAN;
        case Column::kMax:
            return replied ? static_cast<double>(s.maxUs) : NAN;
        case Column::kDeviation:
            return replied ? s.DeviationUs() : NAN;
        case Column::kState:
            // States sort by their enum value.
            return static_cast<double>(h.state);
        default:
            return NAN;
    }
}

bool IsText(Column column) {
    return column == Column::kHost || column == Column::kAddress || column == Column::kStatus;
}

// Texts with their runs of digits compared as numbers: 198.18.0.2 before 198.18.0.10.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9';
        const bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            size_t ei = i;
            size_t ej = j;
            while (ei < a.size() && a[ei] == '0')
                ++ei;
            while (ej < b.size() && b[ej] == '0')
                ++ej;
            size_t ni = ei;
            size_t nj = ej;
            while (ni < a.size() && a[ni] >= '0' && a[ni] <= '9')
                ++ni;
            while (nj < b.size() && b[nj] >= '0' && b[nj] <= '9')
                ++nj;
            if (ni - ei != nj - ej) return ni - ei < nj - ej;
            const int order = a.compare(ei, ni - ei, b, ej, nj - ej);
            if (order != 0) return order < 0;
            i = ni;
            j = nj;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one text runs out, the one with less left over is less. Equal remainders give false, as
    // a strict order needs.
    return a.size() - i < b.size() - j;
}

}  // namespace

Rgb HostColour(size_t colour) {
    // Only indexes beyond the ten palette entries get a computed hue, which moves by 0.381966 of a
    // turn per index.
    if (colour < std::size(kPalette)) return kPalette[colour];
    // The golden angle keeps every further hue away from those before it.
    const double hue = std::fmod(0.61 + 0.381966 * static_cast<double>(colour), 1.0);
    return FromHue(hue);
}

Rgb StateColour(HostState state) {
    switch (state) {
        case HostState::kAnswering:
            return {0x2c, 0xa0, 0x2c};
        case HostState::kLossy:
            return {0xe6, 0xa1, 0x00};
        case HostState::kSilent:
            return {0xd6, 0x27, 0x28};
        default:
            return {0x9e, 0x9e, 0x9e};
    }
}

MonitorModel::MonitorModel(std::chrono::milliseconds interval, Now now)
    : interval_(interval),
      now_(std::move(now)),
      start_(now_()),
      wallStart_(std::chrono::system_clock::now()) {}

size_t MonitorModel::RingCapacity() const {
    // An interval below 1 ms counts as 1 ms, so the division never divides by zero. For example,
    // an hour-long kLongestSpan and a 1000 ms interval would give 3600 + 16 samples.
    const auto interval = std::max<int64_t>(interval_.count(), 1);
    return static_cast<size_t>(std::chrono::milliseconds(kLongestSpan).count() / interval) + kSlack;
}

std::vector<Target> MonitorModel::Targets() const {
    std::vector<Target> targets;
    targets.reserve(hosts_.size());
    for (const MonitorHost& h : hosts_)
        targets.push_back(h.target);
    return targets;
}

void MonitorModel::Add(const Target& target) {
    MonitorHost host;
    host.target = target;
    host.ring = SampleRing(RingCapacity());
    // Colour indexes only ever grow, so removing a host does not change the others' colours.
    host.colour = nextColour_++;
    hosts_.push_back(std::move(host));
    ++version_;
}

void MonitorModel::Remove(std::vector<size_t> hosts) {
    // Sorting and deduplicating, then erasing from the highest index down, keeps the indexes still
    // to be erased valid. Out-of-range indexes are skipped.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    for (auto i = hosts.rbegin(); i != hosts.rend(); ++i) {
        if (*i < hosts_.size()) hosts_.erase(hosts_.begin() + static_cast<ptrdiff_t>(*i));
    }
    ++version_;
}

void MonitorModel::ClearStatistics() {
    for (MonitorHost& h : hosts_) {
        h.stats = HostStats{};
        h.ring.Clear();
        h.status.clear();
        h.state = HostState::kWaiting;
    }
    // Clearing the statistics also empties the answer log, so a later export starts from here.
    log_.Clear();
    ++version_;
}

void MonitorModel::SetInterval(std::chrono::milliseconds interval) {
    interval_ = interval;
    for (MonitorHost& h : hosts_)
        h.ring.Resize(RingCapacity());
    ++version_;
}

uint32_t MonitorModel::NowMs() const {
    // Milliseconds since the model was made, on the injected clock, cut to 32 bits.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start_).count());
}

void MonitorModel::OnOutcome(const Outcome& outcome, const HostStats& /*run's*/) {
    // Outcomes for an index beyond the host list are ignored.
    if (outcome.host >= hosts_.size()) return;
    MonitorHost& h = hosts_[outcome.host];
    Sample sample;
    sample.atMs = NowMs();
    switch (outcome.kind) {
        case OutcomeKind::kReply:
            h.stats.AddReply(outcome.rttUs);
            // Round trips above INT32_MAX µs are clamped to fit the sample.
            sample.rttUs = static_cast<int32_t>(std::min<int64_t>(outcome.rttUs, INT32_MAX));
            h.status = "OK";
            break;
        case OutcomeKind::kTimeout:
            h.stats.AddLoss();
            sample.rttUs = Sample::kLost;
            h.status = "Timeout.";
            break;
        case OutcomeKind::kErrorAnswer:
        case OutcomeKind::kSendFailed:
            h.stats.AddError();
            sample.rttUs = Sample::kUnreachable;
            h.status = outcome.text;
            break;
    }
    h.ring.Push(sample);
    // Any answer other than a reply makes the host silent at once. A reply makes it lossy while
    // received is below sent, otherwise answering.
    if (outcome.kind != OutcomeKind::kReply) {
        h.state = HostState::kSilent;
    } else {
        h.state = h.stats.received < h.stats.sent ? HostState::kLossy : HostState::kAnswering;
    }
    // The stamp is the wall-clock start plus the model's own elapsed time, so log times follow the
    // same clock as the chart.
    const auto wall = wallStart_ + std::chrono::milliseconds(sample.atMs);
    log_.Add(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count(),
             h.target.given, h.target.address, outcome.sequence, h.status, outcome.rttUs);
    ++version_;
}

size_t MonitorModel::Answering() const {
    return static_cast<size_t>(
        std::count_if(hosts_.begin(), hosts_.end(), [](const MonitorHost& h) {
            // Lossy hosts also count as answering.
            return h.state == HostState::kAnswering || h.state == HostState::kLossy;
        }));
}

std::string MonitorModel::Cell(size_t host, Column column) const {
    const MonitorHost& h = hosts_[host];
    const HostStats& s = h.stats;
    switch (column) {
        case Column::kHost:
            return h.target.given;
        case Column::kAddress:
            return h.target.address;
        case Column::kSent:
            return Decimal(s.sent);
        case Column::kReceived:
            return Decimal(s.received);
        case Column::kStatus:
            return h.status;
        case Column::kState:
            // The state's enum value indexes kMonitor.states, so both must keep the same order.
            return kMonitor.states[static_cast<int>(h.state)];
        case Column::kLoss: {
            // Loss stays blank until a request was sent.
            if (s.sent == 0) return "";
            char text[16];
            std::snprintf(text, sizeof text, "%.1f", 100.0 * s.LossFraction());
            return text;
        }
        default: {
            // The remaining columns are round trips in µs, shown in ms with three decimals and
            // blank when the host has none.
            const double value = SortValue(h, column);
            return std::isnan(value) ? std::string() : MillisecondsText(value);
        }
    }
}

std::vector<size_t> MonitorModel::Order(Column column, bool ascending) const {
    std::vector<size_t> order(hosts_.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto less = [&](size_t a, size_t b) {
        if (IsText(column)) {
            // The text columns compare their displayed text in natural order.
            const std::string x = Cell(a, column);
            const std::string y = Cell(b, column);
            return ascending ? NaturalLess(x, y) : NaturalLess(y, x);
        }
        const double x = SortValue(hosts_[a], column);
        const double y = SortValue(hosts_[b], column);
        // A host without the figure goes last either way.
        if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
        return ascending ? x < y : y < x;
    };
    // stable_sort keeps hosts with equal keys in list order.
    std::stable_sort(order.begin(), order.end(), less);
    return order;
}

}  // namespace app
