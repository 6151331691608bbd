#include "app/console/output_stream.h"

namespace app {

void OutputStream::Write(std::string_view text) {
    if (broken_) return;
    pending_.append(text);
    if (pending_.size() >= kFlushAt) Flush();
}

bool OutputStream::Flush() {
    if (broken_) return false;
    if (!pending_.empty()) {
        const size_t written = std::fwrite(pending_.data(), 1, pending_.size(), file_);
        broken_ = written != pending_.size();
        pending_.clear();
    }
    if (!broken_) broken_ = std::fflush(file_) != 0;
    return !broken_;
}

}  // namespace app
