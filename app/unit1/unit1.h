// Unit Unit1: the logic of the main window, apart from any GUI toolkit. It pings the
// address in the host field count + 1 times and appends a line for every reply and error.
#pragma once

#include <cstdint>
#include <string>

#include "app/unit1/view.h"
#include "component/crvping/crvping.h"
#include "engine/core/error_codes.h"

namespace app {

inline constexpr char16_t kCaption[] = u"工具 - PING";
inline constexpr int kEnterKey = 13;
inline constexpr int kPauseMilliseconds = 100;
inline constexpr int32_t kCountMinimum = 10;
inline constexpr int32_t kCountMaximum = 1000;
// Engine results of a request that went out: the wait ended, or an error message answered.
inline constexpr int32_t kWaitEnded = corvane::kWaitEnded;
inline constexpr int32_t kErrorAnswer = corvane::kErrorReply;

class TfrmMain {
  public:
    // Raises EcrvPing -1 when the ping component cannot be created.
    explicit TfrmMain(MainView& view);

    void FormShow();
    void edtIpKeyUp(int key);
    void btnPingClick();
    // The run itself, steps 3 to 5 of the click: for a host the caller has checked by its
    // own rules (the console takes names and IPv6 addresses).
    void RunPings();
    void btnClearClick();
    void crvPing1Error(crv::TcrvPing& sender, int32_t errorCode, const std::u16string& description);
    void crvPing1Response(crv::TcrvPing& sender, int32_t requestId,
                          const std::u16string& responseSource,
                          const std::u16string& responseStatus, int32_t responseTime);

    // The window is closing: runs in progress end at their next step.
    void Close();
    bool Closing() const { return closing_; }
    // The requests of the last run that went out, for callers that report on a run.
    int32_t RequestsSent() const { return requestsSent_; }
    // The message of the exception that ended the last run, empty when none did, and its
    // code when it was the component's (0 otherwise).
    const std::u16string& LastRunError() const { return lastRunError_; }
    int32_t LastRunErrorCode() const { return lastRunErrorCode_; }

    crv::TcrvPing crvPing1;

  private:
    // One PingHost, counted in the statistics when a request went out.
    void PingOnce(const std::u16string& host);

    MainView& view_;
    bool closing_ = false;
    int32_t requestsSent_ = 0;
    std::u16string lastRunError_;
    int32_t lastRunErrorCode_ = 0;
};

std::u16string ResponseLine(const std::u16string& source, const std::u16string& status,
                            int32_t time);
std::u16string ErrorLine(int32_t code, const std::u16string& description);

}  // namespace app
