/*
 * Adapts the engine's ping component to EchoPort. The constructor configures one component per
 * family and turns its response events into EchoAnswer callbacks. Send starts a request and
 * returns its id and send time, or the engine's error. The buffer figures are read back through
 * Config, and EngineResolver picks a port by family for the component's own host lookup.
 */
#include "app/multi/engine_port.h"

#include <algorithm>
#include <cstdlib>

#include "component/crvcore/crvcore.h"

namespace app {

namespace {

constexpr int32_t kEchoReply = 0;
constexpr int32_t kEchoReplyV6 = 129;
constexpr int32_t kDefaultPacketSize = 64;
constexpr int32_t kIpv6HeaderBytes = 40;
constexpr long long kSmallestBuffer = 212992;

// What the system charges a socket's buffer for one waiting answer: the datagram and
// the kernel's own bookkeeping (about 830 bytes for a 64-byte ping on Linux), with room
// to spare. Half the buffer is used, for answers that come in bursts and for traffic
// that is not ours.
size_t ChargePerAnswer(int32_t answerBytes) {
    return 1024 + 2 * static_cast<size_t>(answerBytes);
}

}  // namespace

EnginePort::EnginePort(Family family, const PortSettings& settings) {
    const bool ipv6 = family == Family::kIpv6;
    if (ipv6) ping_.Config(u"UseIPv6=true");
    ping_.SetTimeout(0);
    if (settings.packetSize) ping_.SetPacketSize(*settings.packetSize);
    if (settings.timeToLive) ping_.SetTimeToLive(*settings.timeToLive);
    if (settings.dontFragment) {
        ping_.Config(*settings.dontFragment ? u"DontFragment=true" : u"DontFragment=false");
    }
    // With the default 64-byte packet an answer counts as 104 bytes, which ChargePerAnswer turns
    // into 1024 + 208 = 1232 bytes.
    answerBytes_ = settings.packetSize.value_or(kDefaultPacketSize) + kIpv6HeaderBytes;
    ping_.OnResponse = [this](crv::TcrvPing& sender, int32_t id, const std::u16string& source,
                              const std::u16string& status, int32_t) {
        if (!onAnswer) return;
        EchoAnswer answer;
        answer.id = id;
        // The answer holds views of source and status, not copies.
        answer.source = source;
        answer.status = status;
        const int32_t type = sender.ResponseType();
        // ICMPv4 echo reply type 0 and ICMPv6 type 129 both count as replies; any other type is an
        // error answer.
        answer.reply = type == kEchoReply || type == kEchoReplyV6;
        answer.receivedUs = sender.ReceiveMicroseconds();
        onAnswer(answer);
    };
    ping_.OnError = [this](crv::TcrvPing&, int32_t code, const std::u16string& text) {
        if (onReadError) onReadError(code, text);
    };
}

SendResult EnginePort::Send(const std::string& address) {
    // Each char becomes one char16_t unchanged, which suits the ASCII address text a run sends.
    address_.assign(address.begin(), address.end());
    SendResult result;
    try {
        ping_.PingHost(address_);
    } catch (const crvcore::ECorvane& e) {
        // On an engine exception, id and sentUs stay 0 and code is nonzero.
        result.code = e.Code;
        result.text = crvcore::ToUtf8(e.Message());
        return result;
    }
    result.id = ping_.RequestId();
    result.sentUs = ping_.SendMicroseconds();
    return result;
}

size_t EnginePort::MostInFlight() {
    long long buffer = -1;
    try {
        // atoll gives 0 for text it cannot read, which the check below treats like a failed query.
        buffer = std::atoll(crvcore::ToUtf8(ping_.Config(u"IcmpInBufferSize")).c_str());
    } catch (const crvcore::ECorvane&) {
    }
    // A socket that does not tell holds at least what Linux gives an ordinary user.
    if (buffer <= 0) buffer = kSmallestBuffer;
    // With the 212992-byte fallback, 212992 / 2 / 1232 = 86 answers may be awaited; the result is
    // at least 1.
    return std::max<size_t>(1, static_cast<size_t>(buffer) / 2 / ChargePerAnswer(answerBytes_));
}

int64_t EnginePort::Dropped() {
    try {
        const std::string count = crvcore::ToUtf8(ping_.Config(u"IcmpDroppedDatagrams"));
        return std::atoll(count.c_str());
    } catch (const crvcore::ECorvane&) {
        return -1;
    }
}

std::optional<std::string> EnginePort::Resolve(const std::string& host, std::string* error) {
    try {
        ping_.SetRemoteHost(crvcore::FromAnsi(host));
        return crvcore::ToUtf8(ping_.RemoteHost());
    } catch (const crvcore::ECorvane& e) {
        *error = crvcore::ToUtf8(e.Message());
        return std::nullopt;
    }
}

std::optional<std::string> EngineResolver::Resolve(const std::string& host, Family family,
                                                   std::string* error) {
    // Family's values 0 and 1 index ports_ in the order the constructor stores them, IPv4 then
    // IPv6.
    EnginePort* port = ports_[static_cast<size_t>(family)];
    if (port == nullptr) {
        *error = "no port for this address family";
        return std::nullopt;
    }
    return port->Resolve(host, error);
}

}  // namespace app
