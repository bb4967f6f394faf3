/*
 * One flag, set by the test and read on each render, decides whether a call fails or reaches the
 * real library.
 */
#include "fluid_render_switch.h"

#include <dlfcn.h>
#include <fluidsynth.h>

#include <atomic>

namespace {
std::atomic<bool> failRenders{false};
}  // namespace

void fluid_render_switch::FailRenders(bool fail) {
  failRenders.store(fail);
}

extern "C" int fluid_synth_write_float(fluid_synth_t* synth, int len, void* lout, int loff,
                                       int lincr, void* rout, int roff, int rincr) {
  using Render = int (*)(fluid_synth_t*, int, void*, int, int, void*, int, int);
  // RTLD_NEXT skips this definition, so the call cannot recurse into itself; looked up once.
  static const auto library = reinterpret_cast<Render>(dlsym(RTLD_NEXT, "fluid_synth_write_float"));
  if (failRenders.load() || library == nullptr) return FLUID_FAILED;
  return library(synth, len, lout, loff, lincr, rout, roff, rincr);
}
