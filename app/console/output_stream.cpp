/*
 * Gathers text until 64 KiB are pending or Flush is called; after one failed write, everything is
 * dropped.
 */
#include "app/console/output_stream.h"

namespace app {

void OutputStream::Write(std::string_view text) {
    if (broken_) return;
    pending_.append(text);
    if (pending_.size() >= kFlushAt) Flush();
}

bool OutputStream::Flush() {
    if (broken_) return false;
    broken_ = !sink_(pending_);
    pending_.clear();
    return !broken_;
}

}  // namespace app
