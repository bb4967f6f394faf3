#include "engine/sources/sound_font.h"

#include <fcntl.h>
#include <fluidsynth.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace {

constexpr const char* kDebianDefault = "/usr/share/sounds/sf2/default-GM.sf2";
// FluidSynth's default gain is 0.2. Measured on a dense arrangement (15 channels of four-note
// chords at velocity 100 with drums, reverb and chorus on), the peak at 0.2 is 0.63 with
// TimGM6mb and 0.59 with FluidR3: 4.0 and 4.5 dB of headroom. 0.3 uses that headroom (peaks
// -0.5 and -1.0 dBFS) and plays MIDI 3.5 dB louder, closer to the level of the same music as an
// MP3; 0.5, the 7.5 dB that would match it, clips that arrangement by 3.4 to 3.9 dB.
constexpr double kSynthGain = 0.3;
constexpr const char* kUsualFonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/soundfonts/default.sf2",    "/usr/share/soundfonts/FluidR3_GM.sf2",
    "/usr/share/soundfonts/FluidR3_GM.sf3", "/usr/local/share/soundfonts/default.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3", "/usr/share/sounds/sf2/FluidR3_GS.sf2",
};

thread_local std::string tLastLibraryError;

void KeepError(int /*level*/, const char* message, void* /*data*/) {
  tLastLibraryError = message != nullptr ? message : "";
}

// Errors are kept for the caller to report with the file they concern; the rest is dropped.
void RouteLibraryMessagesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) {
      const bool error = level == FLUID_PANIC || level == FLUID_ERR;
      fluid_set_log_function(level, error ? KeepError : nullptr, nullptr);
    }
  });
}

std::filesystem::path FluidDefaultSetting() {
  fluid_settings_t* settings = new_fluid_settings();
  if (settings == nullptr) return {};
  char* value = nullptr;
  std::filesystem::path result;
  if (fluid_settings_dupstr(settings, "synth.default-soundfont", &value) == FLUID_OK &&
      value != nullptr) {
    result = value;
  }
  fluid_free(value);
  delete_fluid_settings(settings);
  return result;
}

}  // namespace

std::vector<std::filesystem::path> SoundFont::DefaultCandidates() {
  std::vector<std::filesystem::path> candidates;
  if (auto setting = FluidDefaultSetting(); !setting.empty()) candidates.push_back(setting);
  candidates.emplace_back(kDebianDefault);
  for (const char* font : kUsualFonts) candidates.emplace_back(font);
  return candidates;
}

fluid_settings_t* SoundFont::NewSettings(int mixRateHz) {
  RouteLibraryMessagesOnce();
  fluid_settings_t* settings = new_fluid_settings();
  if (settings == nullptr) return nullptr;
  fluid_settings_setnum(settings, "synth.sample-rate", mixRateHz);
  fluid_settings_setnum(settings, "synth.gain", kSynthGain);
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_settings_setint(settings, "synth.lock-memory", 0);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  return settings;
}

std::string SoundFont::TakeLibraryError() {
  return std::exchange(tLastLibraryError, {});
}

Result<std::unique_ptr<SoundFont>> SoundFont::LoadFirst(
    const std::vector<std::filesystem::path>& candidates) {
  Failure failure{"no General MIDI SoundFont found"};
  for (const auto& file : candidates) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) continue;
    std::unique_ptr<SoundFont> font(new SoundFont());
    const Result<void> loaded = font->Load(file);
    if (loaded) return font;
    failure.why = file.string() + ": " + loaded.why();
  }
  return failure;
}

// Samples are read from the file long after loading, so FluidSynth reads it through a
// descriptor held open for the font's lifetime: through the name they would come from whatever
// file it names by then (Debian's default-GM.sf2 alternative switched, the package upgraded),
// read with this font's offsets. The sample rate does not matter to the font: its synth never
// plays.
Result<void> SoundFont::Load(const std::filesystem::path& file) {
  constexpr int kAnyRateHz = 44100;
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Failure{std::strerror(errno)};
  const std::string held = "/proc/self/fd/" + std::to_string(fd_);
  settings_ = NewSettings(kAnyRateHz);
  if (settings_ == nullptr) return Failure{LibraryReason("no FluidSynth settings")};
  // Read by the font as it loads: its samples wait until a preset that plays them is chosen.
  fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
  TakeLibraryError();
  holder_ = new_fluid_synth(settings_);
  if (holder_ == nullptr) return Failure{LibraryReason("no FluidSynth synth")};
  // No preset is chosen on the holder's channels, so it holds no sample.
  constexpr int kLeavePresets = 0;
  const int id = fluid_synth_sfload(holder_, held.c_str(), kLeavePresets);
  if (id == FLUID_FAILED) return Failure{LibraryReason("FluidSynth cannot load it")};
  font_ = fluid_synth_get_sfont_by_id(holder_, id);
  if (font_ == nullptr) return Failure{LibraryReason("FluidSynth cannot load it")};
  return {};
}

// FluidSynth's latest error on this thread, or `otherwise` when it gave none.
std::string SoundFont::LibraryReason(const char* otherwise) {
  std::string error = TakeLibraryError();
  return error.empty() ? std::string(otherwise) : error;
}

SoundFont::~SoundFont() {
  const std::lock_guard lock(mutex_);
  if (holder_ != nullptr) delete_fluid_synth(holder_);
  if (settings_ != nullptr) delete_fluid_settings(settings_);
  if (fd_ >= 0) ::close(fd_);
}
