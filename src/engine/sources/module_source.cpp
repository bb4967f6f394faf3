#include "engine/sources/module_source.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <string>

namespace {
constexpr int kRepeatForever = -1;
constexpr int kPlayOnce = 0;
// At the end of the song libopenmpt ramps every voice down over this long (its "fadeout" end,
// which its own player openmpt123 uses) instead of cutting the last row off with a click.
constexpr std::int64_t kEndFadeMs = 100;
constexpr double kMsPerSecond = 1000.0;
// Longer than any real song (about 290 million years); a broken duration is held to this.
constexpr double kMaxDurationMs = 9.0e18;

std::int64_t DurationMs(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
  return std::llround(std::min(seconds * kMsPerSecond, kMaxDurationMs));
}
}  // namespace

ModuleSource::ModuleSource(int mixRateHz) : mixRateHz_(mixRateHz) {}

ModuleSource::~ModuleSource() = default;

Result<std::unique_ptr<ModuleSource>> ModuleSource::Open(const std::filesystem::path& file,
                                                         int mixRateHz) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return Failure{"the file cannot be read"};
  std::unique_ptr<ModuleSource> source(new ModuleSource(mixRateHz));
  try {
    // "fadeout" (libopenmpt's default, spelled out): after the last row the voices ramp down over
    // kEndFadeMs, then reads return 0 frames.
    // seek.sync_samples: a seek renders what a play from the start would at that row.
    const std::map<std::string, std::string> controls{{"play.at_end", "fadeout"},
                                                      {"seek.sync_samples", "1"}};
    source->module_ = std::make_unique<openmpt::module>(stream, source->silentLog_, controls);
    source->module_->set_repeat_count(kPlayOnce);
    source->ReadSubsongs();
    source->tags_ = {source->module_->get_metadata("title"),
                     source->module_->get_metadata("artist")};
  } catch (const std::exception& error) {
    return Failure{error.what()};
  } catch (...) {
    return Failure{"libopenmpt failed without a message"};
  }
  return source;
}

// Every subsong's length and name, then subsong 0 selected (which libopenmpt leaves to chance).
void ModuleSource::ReadSubsongs() {
  const int count = std::max(1, module_->get_num_subsongs());
  const std::vector<std::string> names = module_->get_subsong_names();
  for (int i = 0; i < count; ++i) {
    if (count > 1) module_->select_subsong(i);
    subsongs_.push_back({DurationMs(module_->get_duration_seconds()) + kEndFadeMs,
                         i < static_cast<int>(names.size()) ? names[i] : std::string()});
  }
  module_->select_subsong(0);
}

std::int64_t ModuleSource::LoopLengthMs() const {
  return std::max<std::int64_t>(0, LengthMs() - kEndFadeMs);
}

bool ModuleSource::SelectSubsong(int subsong) {
  if (subsong < 0 || subsong >= SubsongCount()) return false;
  selected_.store(subsong, std::memory_order_relaxed);
  return true;
}

PieceTags ModuleSource::Tags() const {
  const std::string& name = subsongs_[selected()].name;
  if (subsongs_.size() < 2 || name.empty()) return tags_;
  return {name, tags_.artist};
}

bool ModuleSource::ProbeSaysModule(std::span<const std::uint8_t> head, std::uint64_t fileBytes) {
  try {
    const std::size_t size =
        std::min(head.size(), openmpt::probe_file_header_get_recommended_size());
    const int result = openmpt::probe_file_header(openmpt::probe_file_header_flags_default2,
                                                  head.data(), size, fileBytes);
    return result != openmpt::probe_file_header_result_failure;
  } catch (...) {
    return false;
  }
}

void ModuleSource::ApplyLooping() {
  const bool looping = looping_.load(std::memory_order_relaxed);
  if (looping == appliedLooping_) return;
  module_->set_repeat_count(looping ? kRepeatForever : kPlayOnce);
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

// Selecting a subsong puts the position at its start.
void ModuleSource::ApplySubsong() {
  appliedSubsong_ = selected();
  module_->select_subsong(appliedSubsong_);
}

bool ModuleSource::Rewind() {
  try {
    ApplySubsong();
    return true;
  } catch (...) {
    return false;
  }
}

std::int64_t ModuleSource::SeekTo(std::int64_t frame) {
  try {
    ApplySubsong();
    if (frame <= 0) return 0;
    const double landed = module_->set_position_seconds(static_cast<double>(frame) / mixRateHz_);
    return std::llround(landed * mixRateHz_);
  } catch (...) {
    return -1;
  }
}
