#pragma once
// The few things the protocol components need of the application's event loop:
// processing pending messages, a bounded wait for input, the millisecond tick, a
// zero-length sleep and the "application terminating" flag.

#include <cstdint>
#include <functional>

namespace platform {

// Process the messages and socket notifications pending now, then return.
void processMessages();

// Block until input arrives or `ms` milliseconds have passed, then process what came.
void waitForInput(int ms);

// Milliseconds from a steady clock, in 32 bits: wraps after about 49.7 days, and every
// user of it compares ticks with unsigned (wrapping) subtraction.
std::uint32_t tickCount();

// Tests replace the clock; an empty function restores the steady clock.
void setTickSource(std::function<std::uint32_t()> source);

// Sleep(0): give up the rest of the time slice.
void sleepZero();

// Set while the application is closing down; waits give up when it is set.
bool applicationTerminating();
void setApplicationTerminating(bool terminating);

}  // namespace platform
