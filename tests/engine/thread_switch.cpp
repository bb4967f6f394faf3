/*
 * Stands in front of the library's pthread_create so that a flag can make thread creation fail in
 * tests.
 */
#include "thread_switch.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> failThreads{false};
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

bool thread_switch::Available() {
  return false;
}

void thread_switch::FailThreads(bool /*fail*/) {}

#else

bool thread_switch::Available() {
  return true;
}

void thread_switch::FailThreads(bool fail) {
  failThreads.store(fail);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT looks past this program's own definition; a plain lookup could find this function
  // again and recurse. The static keeps the result after the first call.
  static const auto library = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (failThreads.load() || library == nullptr) return EAGAIN;
  return library(thread, attributes, start, argument);
}

#endif
