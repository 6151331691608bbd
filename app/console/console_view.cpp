#include "app/console/console_view.h"

#include "app/pump/message_pump.h"
#include "app/unit1/unit1.h"
#include "component/crvcore/crvcore.h"
#include "platform/console.h"
#include "platform/console_text.h"

namespace app {

namespace {

constexpr int kPendingMessagesPerPass = 1000;

}  // namespace

ConsoleView::ConsoleView(std::u16string host, int32_t requests, int32_t pauseMs)
    : host_(std::move(host)), requests_(requests), pauseMs_(pauseMs) {}

ConsoleView::~ConsoleView() = default;

void ConsoleView::Attach(TfrmMain& form) {
    form_ = &form;
    interrupts_.emplace(&ConsoleView::OnPendingInput, this);
}

void ConsoleView::OnPendingInput(void* context) {
    auto* view = static_cast<ConsoleView*>(context);
    if (plat::ConsoleInterrupted() && view->form_ != nullptr && !view->form_->Closing()) {
        view->form_->Close();
    }
}

// The window sends its count plus one.
int32_t ConsoleView::Count() {
    return requests_ - 1;
}

void ConsoleView::AppendLine(const std::u16string& line) {
    plat::WriteText(plat::StdStream::kOutput, crvcore::ToUtf8(line) + '\n');
}

void ConsoleView::ProcessPendingInput() {
    OnPendingInput(this);
    // Asynchronous answers and anything else queued for this thread.
    DispatchQueued(kPendingMessagesPerPass);
}

// The console's own pause stands for the window's 100 ms.
void ConsoleView::Pause(int /*milliseconds*/) {
    // In short steps, so that Ctrl+C does not wait for the pause to end.
    for (int left = pauseMs_; left > 0 && !plat::ConsoleInterrupted(); left -= 10) {
        plat::Sleep(left < 10 ? static_cast<uint32_t>(left) : 10u);
    }
}

}  // namespace app
