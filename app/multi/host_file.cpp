/*
 * Reads a host file in fixed blocks through LineReader, which splits the bytes on newlines. It
 * stores at most kLongestHostLine bytes of a line but counts the line's full length. At each
 * line's end it either refuses the line as too long or takes its first word as a host. Results go
 * straight into the HostFile being returned; hosts past the limit only raise the caller's excess
 * count.
 */
#include "app/multi/host_file.h"

#include "app/multi/host_text.h"

namespace app {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

class LineReader {
  public:
    LineReader(HostFile& file, size_t hostLimit, uint64_t* excess)
        : file_(file), hostLimit_(hostLimit), excess_(excess) {}

    void Feed(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                EndLine();
                continue;
            }
            ++length_;
            // Bytes past the limit are counted but not stored; the stored prefix is all a refusal
            // message shows.
            if (length_ <= kLongestHostLine) line_ += data[i];
        }
    }

    void Finish() {
        // A last line without a trailing newline still counts; nothing is added after a final
        // newline.
        if (length_ > 0) EndLine();
    }

  private:
    void EndLine() {
        ++number_;
        // Once kBadLinesKept refusals are stored, further long lines are only counted, so the
        // message list stays bounded.
        if (length_ > kLongestHostLine && file_.bad.size() >= HostFile::kBadLinesKept) {
            ++file_.badNotKept;
        } else if (length_ > kLongestHostLine) {
            Refuse("longer than " + std::to_string(kLongestHostLine) + " bytes (" +
                   std::to_string(length_) + "): " + Printable(line_));
        } else {
            TakeWord();
        }
        line_.clear();
        length_ = 0;
    }

    void TakeWord() {
        const size_t comment = line_.find('#');
        // Everything from the first # is dropped before the word is sought: "host#x" yields host
        // and "# note" yields nothing.
        if (comment != std::string::npos) line_.resize(comment);
        size_t first = 0;
        while (first < line_.size() && IsBlank(line_[first]))
            ++first;
        size_t end = first;
        while (end < line_.size() && !IsBlank(line_[end]))
            ++end;
        if (end == first) return;
        if (file_.hosts.size() >= hostLimit_) {
            ++*excess_;
            return;
        }
        file_.hosts.push_back({line_.substr(first, end - first), number_});
    }

    void Refuse(std::string reason) { file_.bad.push_back({number_, std::move(reason)}); }

    HostFile& file_;
    size_t hostLimit_;
    uint64_t* excess_;
    std::string line_;
    size_t length_ = 0;
    uint64_t number_ = 0;
};

}  // namespace

HostFile ReadHostFile(std::FILE* in, size_t hostLimit, uint64_t* excess) {
    HostFile file;
    LineReader reader(file, hostLimit, excess);
    char block[1 << 16];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, in);
        reader.Feed(block, got);
        // A short read means the end of the file or an error; ferror below tells which.
        if (got < sizeof block) break;
    }
    file.readFailed = std::ferror(in) != 0;
    reader.Finish();
    return file;
}

}  // namespace app
