#pragma once

// Raises the calling thread's scheduling priority one step above where it is (nice one lower).
// Without privileges this works only as far as RLIMIT_NICE allows; otherwise the priority stays.
// Returns whether it changed; callers may ignore it.
bool RaiseCurrentThreadPriority();
