#include "app/console/console_run.h"

#include <chrono>
#include <optional>

#include "app/console/console_view.h"
#include "app/console/print.h"
#include "app/console/statistics_block.h"
#include "app/define/define.h"
#include "app/multi/target_list.h"
#include "app/unit1/is_valid_ipv4.h"
#include "app/unit1/unit1.h"
#include "component/crvcore/crvcore.h"
#include "component/crvping/entry_points.h"
#include "platform/host_name.h"
#include "platform/winsock_errors.h"

namespace app {

namespace {

// What the window does unless an option says otherwise: its count 10, plus one, requests
// with a pause of 100 ms after each.
constexpr int32_t kRequests = 11;
constexpr int32_t kPauseMs = 100;

#if defined(_WIN32)
// For 10013: raw sockets are for administrators only (under Wine: for root).
constexpr char kAccessAdvice[] =
    "pingtool: raw ICMP sockets need an administrator: run %s from an elevated prompt\n";
#else
// For 10013: the user may open neither a raw ICMP socket nor an ICMP datagram socket.
constexpr char kAccessAdvice[] =
    "pingtool: this user may not open ICMP sockets. Any one of these helps:\n"
    "  - let the user's group ping without privileges (id -g gives the group):\n"
    "    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
    "  - run it as root;\n"
    "  - give a copy you built raw sockets: sudo setcap cap_net_raw+ep %s\n"
    "    (or cmake --build BUILD --target setcap); never an installed one, pingtool(1) says why\n";
#endif

// Whether the host may be pinged with these options; says why not on standard error.
bool HostFits(const std::string& text, HostKind kind, AddressFamily family) {
    if (kind == HostKind::kDottedIpv4 && !IsValidIPv4(crvcore::FromUtf8(text))) {
        Print(StdStream::kError, "pingtool: \"%s\" is not a dotted IPv4 address\n", text.c_str());
        return false;
    }
    if (kind == HostKind::kDottedIpv4 && family == AddressFamily::kIpv6) {
        Print(StdStream::kError, "pingtool: %s is an IPv4 address, and -6 asks for IPv6\n",
              text.c_str());
        return false;
    }
    if (kind == HostKind::kIpv6 && family == AddressFamily::kIpv4) {
        Print(StdStream::kError, "pingtool: %s is an IPv6 address, and -4 asks for IPv4\n",
              text.c_str());
        return false;
    }
    return true;
}

// The options' settings on the form's ping component.
void Configure(crv::TcrvPing& ping, const CommandLine& line, bool ipv6) {
    if (ipv6) ping.Config(u"UseIPv6=true");
    if (line.packetSize) ping.SetPacketSize(*line.packetSize);
    if (line.timeToLive) ping.SetTimeToLive(*line.timeToLive);
    if (line.timeoutMs) {
        ping.Config(u"TimeoutInMilliseconds=true");
        ping.SetTimeout(*line.timeoutMs);
    }
    if (line.dontFragment) {
        ping.Config(*line.dontFragment ? u"DontFragment=true" : u"DontFragment=false");
    }
}

// Replies of the run with their precise times; the lines stay the window's.
class ReplyRecord {
  public:
    explicit ReplyRecord(TfrmMain& form) {
        form.crvPing1.OnResponse = [&form, this](crv::TcrvPing& sender, int32_t id,
                                                 const std::u16string& source,
                                                 const std::u16string& status, int32_t time) {
            Take(sender, id);
            form.crvPing1Response(sender, id, source, status, time);
        };
    }
    const HostStats& Replies() const { return replies_; }
    int64_t Duplicates() const { return duplicates_; }

  private:
    static constexpr int32_t kEchoReply = 0;
    static constexpr int32_t kEchoReplyV6 = 129;

    void Take(crv::TcrvPing& sender, int32_t id) {
        const int32_t type = sender.ResponseType();
        if (type != kEchoReply && type != kEchoReplyV6) return;
        // A copy of the same reply read in the same exchange counts once, as ping counts.
        if (answered_ && id == lastId_) {
            ++duplicates_;
            return;
        }
        answered_ = true;
        lastId_ = id;
        replies_.AddReply(sender.ResponseMicroseconds());
    }

    HostStats replies_;
    int64_t duplicates_ = 0;
    int32_t lastId_ = 0;
    bool answered_ = false;
};

void ReportRunError(const TfrmMain& form, const std::string& program) {
    if (form.LastRunError().empty()) return;
    const std::string message = crvcore::ToUtf8(form.LastRunError());
    Print(StdStream::kError, "%s\n", message.c_str());
    if (form.LastRunErrorCode() == plat::kWsaEacces)
        Print(StdStream::kError, kAccessAdvice, program.c_str());
}

}  // namespace

int RunConsole(const CommandLine& line) {
    const std::string host = line.host.value_or("");
    if (host.empty()) {
        Print(StdStream::kError, "pingtool: no host given (pingtool --help tells more)\n");
        return 2;
    }
    const HostKind kind = ClassifyHost(host);
    if (!HostFits(host, kind, line.family)) return 2;

    StartHost = crvcore::FromUtf8(host);
    std::optional<crv::EngineSession> session(std::in_place);
    ConsoleView view(StartHost, line.count.value_or(kRequests), line.intervalMs.value_or(kPauseMs));
    std::optional<TfrmMain> form;
    try {
        form.emplace(view);
    } catch (const crvcore::ECorvane& e) {
        Print(StdStream::kError, "pingtool: %s\n", e.what());
        return 1;
    }
    try {
        Configure(form->crvPing1, line,
                  kind == HostKind::kIpv6 || line.family == AddressFamily::kIpv6);
        // A name is resolved once; every request goes to its address.
        if (kind == HostKind::kName) {
            form->crvPing1.SetRemoteHost(plat::ResolverHostName(StartHost));
            view.SetHostText(form->crvPing1.RemoteHost());
        }
    } catch (const crvcore::ECorvane& e) {
        Print(StdStream::kError, "pingtool: %s: %s\n", host.c_str(), e.what());
        return 2;
    }

    const ReplyRecord record(*form);
    view.Attach(*form);
    const auto start = std::chrono::steady_clock::now();
    form->RunPings();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    ReportRunError(*form, line.program);
    const std::string block =
        StatisticsBlock(host, form->RequestsSent(), record.Replies(), record.Duplicates(), elapsed);
    plat::WriteText(StdStream::kOutput, block);
    const int status = record.Replies().received > 0 ? 0 : 1;
    // The engine goes before the window, as at the end of the program.
    session.reset();
    return status;
}

}  // namespace app
