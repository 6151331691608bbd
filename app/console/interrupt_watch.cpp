/*
 * Joins the console's interrupt descriptor to the thread's GUI sources while the watch lives, so
 * Ctrl+C wakes queue waits.
 */
#include "app/console/interrupt_watch.h"

#include "platform/console.h"
#include "platform/window.h"

namespace app {

InterruptWatch::InterruptWatch(Hook hook, void* context) {
    const int descriptor = plat::WatchConsoleInterrupts();
    // Without a descriptor nothing joins.
    if (descriptor < 0) return;
    const plat::GuiSource source{descriptor, hook, context};
    plat::JoinGuiSource(&source);
    joined_ = true;
}

InterruptWatch::~InterruptWatch() {
    if (joined_) plat::JoinGuiSource(nullptr);
}

bool InterruptWatch::Interrupted() {
    return plat::ConsoleInterrupted();
}

}  // namespace app
