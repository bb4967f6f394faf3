#include "app/startup/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

bool RaiseCurrentThreadPriority() {
  // On Linux the nice value belongs to the thread, addressed by its thread id. The kernel refuses
  // (EACCES) a step that RLIMIT_NICE or missing CAP_SYS_NICE does not allow.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return false;
  return setpriority(PRIO_PROCESS, tid, current - 1) == 0;
}
