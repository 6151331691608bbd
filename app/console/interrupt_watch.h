// Ctrl+C and termination requests during a console run: from construction on they wake
// the waits of the thread's queue, and the hook runs inside the next pump pass.
#pragma once

namespace app {

class InterruptWatch {
  public:
    using Hook = void (*)(void* context);

    InterruptWatch(Hook hook, void* context);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    static bool Interrupted();

  private:
    bool joined_ = false;
};

}  // namespace app
