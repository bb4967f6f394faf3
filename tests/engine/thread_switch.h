#pragma once

// Makes the creation of threads fail on demand, as on a system out of threads or memory for a
// stack. The test program defines pthread_create itself, so std::thread's calls land here; they go
// on to the library's own function unless a failure is switched on (then EAGAIN). Not under the
// sanitizers, whose runtimes intercept pthread_create themselves: Available() is false there. Any
// thread.
namespace thread_switch {
bool Available();
void FailThreads(bool fail);
}  // namespace thread_switch
