// A slow disk for one file, as an LD_PRELOAD library: every Nth read of a file whose path contains
// MIRELUNE_SLOW_FILE sleeps first, the way a spun-down disk or a network share over Wi-Fi answers.
//   MIRELUNE_SLOW_FILE   part of the path to slow down (required; nothing is slowed without it)
//   MIRELUNE_SLOW_EVERY  every how many reads of it (default 50)
//   MIRELUNE_SLOW_MS     how long each of those waits (default 200)
// Example: LD_PRELOAD=build/release/bench/libslow_reads.so MIRELUNE_SLOW_FILE=song.wav mirelune
// song.wav
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFds = 4096 };

static atomic_bool slowFd[kMaxFds];
static atomic_long readsSoFar;

static int Matches(const char* path) {
  const char* wanted = getenv("MIRELUNE_SLOW_FILE");
  return wanted != NULL && *wanted != '\0' && path != NULL && strstr(path, wanted) != NULL;
}

static long EnvLong(const char* name, long fallback) {
  const char* value = getenv(name);
  return value != NULL && *value != '\0' ? atol(value) : fallback;
}

static void Note(int fd, const char* path) {
  if (fd >= 0 && fd < kMaxFds) atomic_store(&slowFd[fd], Matches(path));
}

static void MaybeStall(int fd) {
  if (fd < 0 || fd >= kMaxFds || !atomic_load(&slowFd[fd])) return;
  const long every = EnvLong("MIRELUNE_SLOW_EVERY", 50);
  if (every <= 0 || (atomic_fetch_add(&readsSoFar, 1) + 1) % every != 0) return;
  const long ms = EnvLong("MIRELUNE_SLOW_MS", 200);
  const struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&wait, NULL);
}

// dlsym hands functions back as object pointers; POSIX makes the conversion valid.
#define NEXT(name) ((__typeof__(&name))(uintptr_t)dlsym(RTLD_NEXT, #name))

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = NEXT(open)(path, flags, mode);
  Note(fd, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = NEXT(open64)(path, flags, mode);
  Note(fd, path);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  const int fd = NEXT(openat)(dir, path, flags, mode);
  Note(fd, path);
  return fd;
}

int close(int fd) {
  if (fd >= 0 && fd < kMaxFds) atomic_store(&slowFd[fd], 0);
  return NEXT(close)(fd);
}

ssize_t read(int fd, void* buffer, size_t bytes) {
  MaybeStall(fd);
  return NEXT(read)(fd, buffer, bytes);
}

ssize_t pread64(int fd, void* buffer, size_t bytes, off64_t offset) {
  MaybeStall(fd);
  return NEXT(pread64)(fd, buffer, bytes, offset);
}
