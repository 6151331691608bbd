// Every answer of a monitor run, as CSV lines in a temporary file rather than in memory,
// so that an export holds all of them however long the run was: a time stamp (UTC, ISO
// 8601 with milliseconds), the host as given, its address, the sequence, the status and
// the round trip in milliseconds (empty without one).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace app {

class AnswerLog {
  public:
    AnswerLog();
    ~AnswerLog();
    AnswerLog(const AnswerLog&) = delete;
    AnswerLog& operator=(const AnswerLog&) = delete;

    bool Open() const { return file_ != nullptr; }
    // unixMs: the answer's time since 1970; rttUs < 0 for none.
    void Add(int64_t unixMs, std::string_view host, std::string_view address, int64_t sequence,
             std::string_view status, int64_t rttUs);
    // Writes the header and every answer so far to path; false with the reason in *error.
    bool Export(const std::string& path, std::string* error);
    void Clear();

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string line_;
};

// A CSV field: as it is, or between double quotes (doubled inside) when it holds a comma,
// a quote, a line break or blanks at either end.
void AppendCsvField(std::string& out, std::string_view field);
// "2026-12-13T13:18:05.123Z"
std::string UtcStamp(int64_t unixMs);

}  // namespace app
