/*
 * Keeps a monitor run's answers in a temporary CSV file. The constructor opens the file, Add
 * appends one line per answer, and Export copies a header plus the whole file to the chosen path.
 * Clear truncates the file by reopening it, and the destructor closes and deletes it. If the file
 * cannot be opened, file_ stays null, Add does nothing, and Export writes only the header.
 * AppendCsvField and UtcStamp format the fields.
 */
#include "app/monitor/answer_log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <filesystem>

#include "app/monitor/chart_axis.h"

namespace app {

namespace {

constexpr char kHeader[] = "time,host,address,sequence,status,rtt_ms\n";

// A name of its own in the temporary folder for each log of this process.
std::string TemporaryPath() {
    // The atomic counter keeps names apart for logs created within the same clock tick.
    static std::atomic<unsigned> count{0};
    std::error_code error;
    // If the lookup fails, folder is an empty path and the file name is taken relative to the
    // current directory.
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    const auto unique =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
        std::to_string(count++);
    return (folder / ("pingtool-monitor-" + unique + ".csv")).string();
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void CivilFromDays(int64_t days, int* year, unsigned* month, unsigned* day) {
    // This shifts the epoch to 0000-03-01 so that a leap day falls at the end of a year. Days 0
    // gives 1970-01-01.
    days += 719468;
    // Floor division, so negative day counts land in the earlier 400-year era.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view field) {
    // Fields without separators or edge blanks are written bare, e.g. 198.18.0.2.
    const bool quoted = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quoted) {
        out.append(field);
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string UtcStamp(int64_t unixMs) {
    // Both divisions round down. So unixMs = -1 gives second -1 with 999 ms left, which reads
    // 1969-12-31T23:59:59.999Z.
    const int64_t seconds = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t inDay = seconds - days * 86400;
    int year;
    unsigned month;
    unsigned day;
    CivilFromDays(days, &year, &month, &day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                  static_cast<int>(inDay % 60), static_cast<int>(unixMs - seconds * 1000));
    return text;
}

AnswerLog::AnswerLog() : path_(TemporaryPath()) {
    // w+b truncates the file and allows reading as well, which Export needs in order to read the
    // lines back.
    file_ = std::fopen(path_.c_str(), "w+b");
}

AnswerLog::~AnswerLog() {
    if (file_ != nullptr) std::fclose(file_);
    std::error_code error;
    std::filesystem::remove(path_, error);
}

void AnswerLog::Add(int64_t unixMs, std::string_view host, std::string_view address,
                    int64_t sequence, std::string_view status, int64_t rttUs) {
    if (file_ == nullptr) return;
    line_ = UtcStamp(unixMs);
    line_ += ',';
    AppendCsvField(line_, host);
    line_ += ',';
    AppendCsvField(line_, address);
    line_ += ',';
    line_ += std::to_string(sequence);
    line_ += ',';
    AppendCsvField(line_, status);
    line_ += ',';
    // With no round trip the last field stays empty.
    if (rttUs >= 0) line_ += MillisecondsText(static_cast<double>(rttUs));
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), file_);
}

bool AnswerLog::Export(const std::string& path, std::string* error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = std::fputs(kHeader, out) >= 0;
    if (file_ != nullptr) {
        // Buffered lines are flushed before rewinding so the copy holds them. Seeking to the end
        // afterwards puts the stream back into append position, as required before the next write.
        std::fflush(file_);
        std::rewind(file_);
        char block[1 << 16];
        for (size_t n; ok && (n = std::fread(block, 1, sizeof block, file_)) > 0;)
            ok = std::fwrite(block, 1, n, out) == n;
        std::fseek(file_, 0, SEEK_END);
    }
    // The file is always closed, and a failing close counts as a failure because it can report
    // buffered write errors.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) *error = "the file could not be written to its end";
    return ok;
}

void AnswerLog::Clear() {
    if (file_ != nullptr) std::fclose(file_);
    // Reopening with w+b empties the file. If it fails, file_ stays null and later answers are
    // dropped.
    file_ = std::fopen(path_.c_str(), "w+b");
}

}  // namespace app
