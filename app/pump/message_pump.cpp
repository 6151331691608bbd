/*
 * Pumps the thread's window message queue between run steps, either dispatching up to a limit per
 * call or waiting for input with a timeout.
 */
#include "app/pump/message_pump.h"

#include "platform/window.h"

namespace app {

int DispatchQueued(int limit) {
    plat::MSG msg{};
    int dispatched = 0;
    while (dispatched < limit && plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE)) {
        // WM_QUIT is posted again so that the outer loop still sees it.
        if (msg.message == plat::WM_QUIT) {
            plat::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        plat::TranslateMessage(&msg);
        plat::DispatchMessageA(&msg);
        ++dispatched;
    }
    return dispatched;
}

void WaitForQueue(uint32_t milliseconds) {
    plat::MsgWaitForMultipleObjects(0, nullptr, false, milliseconds, plat::QS_ALLINPUT);
}

}  // namespace app
