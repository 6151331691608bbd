// What a run needs of the engine for one address family: a request sent to an address
// with its identifier and precise send time, every answer with its receive time, and the
// room the socket has for answers. The engine object behind it is engine_port's; tests
// script their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace app {

struct SendResult {
    int32_t code = 0;  // 0, or the engine's error code, with its text
    std::string text;
    int32_t id = 0;
    int64_t sentUs = 0;
};

struct EchoAnswer {
    int32_t id = 0;
    std::u16string_view source;
    std::u16string_view status;
    bool reply = false;  // an echo reply; otherwise an error answer (unreachable, ...)
    int64_t receivedUs = 0;
};

class EchoPort {
  public:
    virtual ~EchoPort() = default;
    virtual SendResult Send(const std::string& address) = 0;
    // Answers that may be awaited at once without the socket's buffer overflowing.
    virtual size_t MostInFlight() = 0;
    // Datagrams the system dropped on the port's socket so far; -1 when it does not tell.
    virtual int64_t Dropped() = 0;

    std::function<void(const EchoAnswer&)> onAnswer;
};

// Engine error codes a request may fail with that pass: the next attempt may go out.
bool IsPassingSendError(int32_t code);

}  // namespace app
