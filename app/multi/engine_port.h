// The engine side of a run: one ping component per address family at Timeout 0, so that
// PingHost only sends and every answer is reported as it is read; and the resolver that
// turns names into addresses once, before the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/multi/echo_port.h"
#include "app/multi/target_list.h"
#include "component/crvping/crvping.h"

namespace app {

// The request options every port of a run shares.
struct PortSettings {
    std::optional<int32_t> packetSize;  // of the ICMP message
    std::optional<int32_t> timeToLive;
    std::optional<bool> dontFragment;
};

class EnginePort : public EchoPort {
  public:
    // Raises EcrvPing when the engine object cannot be made or refuses a setting.
    EnginePort(Family family, const PortSettings& settings);

    SendResult Send(const std::string& address) override;
    size_t MostInFlight() override;
    int64_t Dropped() override;

    // The address of a name or address text, as the engine resolves it for PingHost.
    std::optional<std::string> Resolve(const std::string& host, std::string* error);
    // Reading failures the engine reported (a datagram too short, say).
    std::function<void(int32_t code, const std::u16string& text)> onReadError;

  private:
    crv::TcrvPing ping_;
    std::u16string address_;  // reused: a request allocates nothing here
    int32_t answerBytes_;
};

// Resolves with the port of the family asked for.
class EngineResolver : public Resolver {
  public:
    EngineResolver(EnginePort* ipv4, EnginePort* ipv6) : ports_{ipv4, ipv6} {}
    std::optional<std::string> Resolve(const std::string& host, Family family,
                                       std::string* error) override;

  private:
    EnginePort* ports_[2];
};

}  // namespace app
