/*
 * Stands in for one libopenmpt member function: an atomic flag, read afresh at each call, decides
 * between throwing and forwarding.
 */
#include "openmpt_read_switch.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <libopenmpt/libopenmpt.hpp>

namespace {
std::atomic<bool> failReads{false};
}  // namespace

void openmpt_read_switch::FailReads(bool fail) {
  failReads.store(fail);
}

// The library's member function, called as the plain function it is underneath (the object
// first).
std::size_t openmpt::module::read_interleaved_stereo(std::int32_t samplerate, std::size_t count,
                                                     float* interleaved_stereo) {
  using Read = std::size_t (*)(openmpt::module*, std::int32_t, std::size_t, float*);
  // RTLD_NEXT searches past this program's own definition; a plain lookup could find this function
  // again and recurse forever. Looked up once, at the first call.
  static const auto library =
      reinterpret_cast<Read>(dlsym(RTLD_NEXT, "_ZN7openmpt6module23read_interleaved_stereoEimPf"));
  // A failed lookup throws too, even with the switch off.
  if (failReads.load() || library == nullptr) {
    throw openmpt::exception("out of memory while rendering (from the test)");
  }
  return library(this, samplerate, count, interleaved_stereo);
}
