// Standard output for runs that write a line per answer: lines gather in a buffer and go
// out in large writes, and a reader that went away (a closed pipe) ends the writing
// quietly instead of failing every line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace app {

class OutputStream {
  public:
    // Hands a text whole to the system; false when that failed.
    using Sink = std::function<bool(std::string_view)>;

    explicit OutputStream(Sink sink) : sink_(std::move(sink)) {}
    ~OutputStream() { Flush(); }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void Write(std::string_view text);
    // Hands what gathered to the system; false once a write failed.
    bool Flush();
    bool Broken() const { return broken_; }

  private:
    static constexpr size_t kFlushAt = 1 << 16;

    Sink sink_;
    std::string pending_;
    bool broken_ = false;
};

}  // namespace app
