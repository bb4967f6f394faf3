/*
 * Renders a tracker module through libopenmpt, which does the decoding, resampling to the mixing
 * rate and end detection. Open parses the file and fixes its length; Read then applies a changed
 * loop choice before it renders. Exceptions from the library end here as null, 0 frames or false.
 */
#include "engine/module_source.h"

#include <cmath>
#include <fstream>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <string>

namespace {
constexpr int kRepeatForever = -1;
// Counts repeats after the first pass, hence 0 and not 1.
constexpr int kPlayOnce = 0;
}  // namespace

ModuleSource::ModuleSource(int mixRateHz) : mixRateHz_(mixRateHz) {}

ModuleSource::~ModuleSource() = default;

std::unique_ptr<ModuleSource> ModuleSource::Open(const std::filesystem::path& file, int mixRateHz) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return nullptr;
  std::unique_ptr<ModuleSource> source(new ModuleSource(mixRateHz));
  try {
    // "stop": the read after the last row returns 0 frames instead of fading out past the end.
    const std::map<std::string, std::string> controls{{"play.at_end", "stop"}};
    source->module_ = std::make_unique<openmpt::module>(stream, source->silentLog_, controls);
    source->module_->set_repeat_count(kPlayOnce);
    const double seconds = source->module_->get_duration_seconds();
    // Rounds to the nearest millisecond, 12.3456 s giving 12346; an infinite or NaN duration has
    // no integer form and becomes 0.
    source->lengthMs_ = std::isfinite(seconds) ? std::llround(seconds * 1000.0) : 0;
  } catch (...) {
    return nullptr;
  }
  return source;
}

void ModuleSource::ApplyLooping() {
  const bool looping = looping_.load(std::memory_order_relaxed);
  if (looping == appliedLooping_) return;
  module_->set_repeat_count(looping ? kRepeatForever : kPlayOnce);
  // Recorded only after the library call, so if that throws, the next Read tries again.
  appliedLooping_ = looping;
}

std::size_t ModuleSource::Read(float* interleavedStereo, std::size_t frames) {
  try {
    ApplyLooping();
    return module_->read_interleaved_stereo(mixRateHz_, frames, interleavedStereo);
  } catch (...) {
    return 0;
  }
}

bool ModuleSource::Rewind() {
  try {
    module_->set_position_order_row(0, 0);
    return true;
  } catch (...) {
    return false;
  }
}
