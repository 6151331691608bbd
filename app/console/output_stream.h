// Standard output for runs that write a line per answer: lines gather in a buffer and go
// out in large writes, and a reader that went away (a closed pipe) ends the writing
// quietly instead of failing every line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace app {

class OutputStream {
  public:
    explicit OutputStream(std::FILE* file) : file_(file) {}
    ~OutputStream() { Flush(); }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void Write(std::string_view text);
    // Hands what gathered to the system; false once a write failed.
    bool Flush();
    bool Broken() const { return broken_; }

  private:
    static constexpr size_t kFlushAt = 1 << 16;

    std::FILE* file_;
    std::string pending_;
    bool broken_ = false;
};

}  // namespace app
