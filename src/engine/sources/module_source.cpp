#include "engine/sources/module_source.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <fstream>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/diagnostics.h"

namespace {
constexpr int kRepeatForever = -1;
constexpr int kPlayOnce = 0;
// At the end of the song libopenmpt ramps every voice down over this long (its "fadeout" end,
// which its own player openmpt123 uses) instead of cutting the last row off with a click.
constexpr std::int64_t kEndFadeMs = 100;
constexpr double kMsPerSecond = 1000.0;
// Longer than any real song (about 290 million years); a broken duration is held to this.
constexpr double kMaxDurationMs = 9.0e18;
constexpr std::int64_t kLoopStartUnknown = -1;
// How far past the end of a pass the loop probe plays before it reads where the song went: well
// inside the row the jump lands on (a row is one tick at the least, 10 ms at the fastest tempo).
constexpr double kPastTheJumpSeconds = 0.001;
constexpr std::size_t kProbeBlockFrames = 1024;

std::int64_t DurationMs(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
  return std::llround(std::min(seconds * kMsPerSecond, kMaxDurationMs));
}

// Plays `module` (repeat count -1) from the end of its pass a moment on, then times the order and
// row it went on at, as a play from the start reaches it first: seconds from the start.
double TimeAfterTheJump(openmpt::module& module, int mixRateHz) {
  const double passSeconds = module.get_duration_seconds();
  module.set_repeat_count(kRepeatForever);
  const double from = module.set_position_seconds(passSeconds);
  std::vector<float> discard(2 * kProbeBlockFrames);
  auto frames =
      static_cast<std::size_t>(std::ceil((passSeconds - from + kPastTheJumpSeconds) * mixRateHz));
  while (frames > 0) {
    const std::size_t block = std::min(frames, kProbeBlockFrames);
    if (module.read_interleaved_stereo(mixRateHz, block, discard.data()) == 0) return 0.0;
    frames -= block;
  }
  return module.set_position_order_row(module.get_current_order(), module.get_current_row());
}

int ValidTaps(ModuleInterpolation interpolation) {
  switch (interpolation) {
    case ModuleInterpolation::kNone:
    case ModuleInterpolation::kLinear:
    case ModuleInterpolation::kCubic:
    case ModuleInterpolation::kSinc8:
      return static_cast<int>(interpolation);
  }
  return static_cast<int>(ModuleInterpolation::kSinc8);
}

// libopenmpt's name for the Paula model; null for off.
const char* AmigaType(AmigaResampler amiga) {
  switch (amiga) {
    case AmigaResampler::kAuto:
      return "auto";
    case AmigaResampler::kA500:
      return "a500";
    case AmigaResampler::kA1200:
      return "a1200";
    case AmigaResampler::kOff:
      break;
  }
  return nullptr;
}

// The message of the exception being handled (inside a catch only).
std::string CaughtReason() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "it failed without a message";
  }
}
}  // namespace

ModuleSource::ModuleSource(std::filesystem::path file, int mixRateHz)
    : file_(std::move(file)), mixRateHz_(mixRateHz) {}

ModuleSource::~ModuleSource() = default;

Result<std::unique_ptr<ModuleSource>> ModuleSource::Open(const std::filesystem::path& file,
                                                         int mixRateHz) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return Failure{"the file cannot be read"};
  std::unique_ptr<ModuleSource> source(new ModuleSource(file, mixRateHz));
  try {
    // "fadeout" (libopenmpt's default, spelled out): after the last row the voices ramp down over
    // kEndFadeMs, then reads return 0 frames.
    // seek.sync_samples: a seek renders what a play from the start would at that row.
    const std::map<std::string, std::string> controls{{"play.at_end", "fadeout"},
                                                      {"seek.sync_samples", "1"}};
    source->module_ = std::make_unique<openmpt::module>(stream, source->silentLog_, controls);
    source->module_->set_repeat_count(kPlayOnce);
    source->ReadSubsongs();
    source->tags_ = PieceTags::Named(source->module_->get_metadata("title"),
                                     source->module_->get_metadata("artist"));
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
  loopStartMs_ = std::make_unique<std::atomic<std::int64_t>[]>(subsongs_.size());
  for (std::size_t i = 0; i < subsongs_.size(); ++i) loopStartMs_[i].store(kLoopStartUnknown);
}

std::int64_t ModuleSource::LoopStartMs() const {
  return std::max<std::int64_t>(0, loopStartMs_[selected()].load(std::memory_order_relaxed));
}

// The playing module cannot be moved to look, so a copy of it does, without its samples: patterns
// and timing are all the probe needs. Once per subsong, on the worker: it reads the file again and
// allocates, so the one Read that runs it also takes as long as loading the module without its
// samples and playing its last row. A file that cannot be read again, or a time outside the pass,
// leaves the start at 0 (the song's beginning), as before the probe.
void ModuleSource::FindLoopStart(int subsong) {
  std::int64_t startMs = 0;
  try {
    std::ifstream stream(file_, std::ios::binary);
    std::ostream silent(nullptr);
    const std::map<std::string, std::string> controls{{"load.skip_samples", "1"}};
    openmpt::module probe(stream, silent, controls);
    probe.select_subsong(subsong);
    const std::int64_t ms = DurationMs(TimeAfterTheJump(probe, mixRateHz_));
    if (ms < subsongs_[static_cast<std::size_t>(subsong)].lengthMs - kEndFadeMs) startMs = ms;
  } catch (...) {
    startMs = 0;
  }
  loopStartMs_[static_cast<std::size_t>(subsong)].store(startMs, std::memory_order_relaxed);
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
  return PieceTags::Named(name, tags_.artist);
}

std::optional<PieceSummary> ModuleSource::Describe(const std::filesystem::path& file, int subsong) {
  try {
    std::ifstream stream(file, std::ios::binary);
    if (!stream || subsong < 0) return std::nullopt;
    std::ostream silent(nullptr);
    // Timing reads the patterns alone: the samples (most of a module's bytes) are not loaded.
    const std::map<std::string, std::string> controls{{"load.skip_samples", "1"}};
    openmpt::module module(stream, silent, controls);
    const int count = std::max(1, module.get_num_subsongs());
    if (subsong >= count) return std::nullopt;
    if (count > 1) module.select_subsong(subsong);
    // As Open and Tags: the subsong's own name when a module of several gives it one.
    const std::vector<std::string> names = module.get_subsong_names();
    std::string title = count > 1 && subsong < static_cast<int>(names.size())
                            ? names[static_cast<std::size_t>(subsong)]
                            : std::string();
    if (title.empty()) title = module.get_metadata("title");
    const std::int64_t lengthMs = DurationMs(module.get_duration_seconds()) + kEndFadeMs;
    return PieceSummary{std::move(title),
                        static_cast<std::int32_t>(std::min<std::int64_t>(lengthMs, INT32_MAX))};
  } catch (...) {
    return std::nullopt;
  }
}

void ModuleSource::SetModuleSettings(const ModuleSettings& settings) {
  separationPercent_.store(
      std::clamp(settings.stereoSeparationPercent, ModuleSettings::kMinSeparationPercent,
                 ModuleSettings::kMaxSeparationPercent),
      std::memory_order_relaxed);
  interpolationTaps_.store(ValidTaps(settings.interpolation), std::memory_order_relaxed);
  amiga_.store(static_cast<int>(settings.amiga), std::memory_order_relaxed);
  rampingStrength_.store(std::clamp(settings.volumeRampingStrength, ModuleSettings::kLibraryRamping,
                                    ModuleSettings::kMaxRampingStrength),
                         std::memory_order_relaxed);
  settingsVersion_.fetch_add(1, std::memory_order_release);
}

// Decode worker, before a render. Each is one of libopenmpt's render parameters or controls, which
// take effect from the next frame rendered.
void ModuleSource::ApplySettings() {
  const unsigned version = settingsVersion_.load(std::memory_order_acquire);
  if (version == appliedSettingsVersion_) return;
  appliedSettingsVersion_ = version;
  module_->set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT,
                            separationPercent_.load(std::memory_order_relaxed));
  module_->set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH,
                            interpolationTaps_.load(std::memory_order_relaxed));
  module_->set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH,
                            rampingStrength_.load(std::memory_order_relaxed));
  const char* amiga =
      AmigaType(static_cast<AmigaResampler>(amiga_.load(std::memory_order_relaxed)));
  module_->ctl_set_boolean("render.resampler.emulate_amiga", amiga != nullptr);
  if (amiga != nullptr) module_->ctl_set_text("render.resampler.emulate_amiga_type", amiga);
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

// Looping as asked; a looping subsong's loop start is found before it is first played past.
void ModuleSource::ApplyLooping() {
  const bool looping = looping_.load(std::memory_order_relaxed);
  if (looping != appliedLooping_) {
    module_->set_repeat_count(looping ? kRepeatForever : kPlayOnce);
    appliedLooping_ = looping;
  }
  const auto subsong = static_cast<std::size_t>(appliedSubsong_);
  if (appliedLooping_ &&
      loopStartMs_[subsong].load(std::memory_order_relaxed) == kLoopStartUnknown) {
    FindLoopStart(appliedSubsong_);
  }
}

std::size_t ModuleSource::Read(float* interleavedStereo, std::size_t frames) {
  if (failed_.load(std::memory_order_relaxed)) return 0;  // until a rewind or seek
  try {
    ApplyLooping();
    ApplySettings();
    return module_->read_interleaved_stereo(mixRateHz_, frames, interleavedStereo);
  } catch (...) {
    Fail(CaughtReason());
    return 0;
  }
}

// Decode worker: the piece ends where libopenmpt failed, and the reason is said once.
void ModuleSource::Fail(const std::string& reason) {
  failed_.store(true, std::memory_order_release);
  diagnostics::CannotPlay(file_, "libopenmpt: " + reason);
}

// Selecting a subsong puts the position at its start.
void ModuleSource::ApplySubsong() {
  appliedSubsong_ = selected();
  module_->select_subsong(appliedSubsong_);
}

bool ModuleSource::Rewind() {
  try {
    ApplySubsong();
  } catch (...) {
    Fail(CaughtReason());
    return false;
  }
  failed_.store(false, std::memory_order_release);
  return true;
}

std::int64_t ModuleSource::SeekTo(std::int64_t frame) {
  std::int64_t landed = 0;
  try {
    ApplySubsong();
    if (frame > 0) {
      landed = std::llround(module_->set_position_seconds(static_cast<double>(frame) / mixRateHz_) *
                            mixRateHz_);
    }
  } catch (...) {
    Fail(CaughtReason());
    return -1;
  }
  failed_.store(false, std::memory_order_release);
  return landed;
}
