// The thread's message queue as the tool's windows and console runs pump it: the engine's
// socket notices and what is posted are dispatched between the tool's own steps.
#pragma once

#include <cstdint>

namespace app {

// Dispatches at most limit queued messages and returns how many. A quit message stops the
// pass and is posted again for the program's own loop.
int DispatchQueued(int limit);

// Sleeps until a message is posted, a socket of the queue is ready, the console has input
// or milliseconds pass.
void WaitForQueue(uint32_t milliseconds);

}  // namespace app
