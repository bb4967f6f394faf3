#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/core/audio_source.h"
#include "engine/core/result.h"

namespace openmpt {
class module;
}

// Every format libopenmpt knows (.mod .s3m .xm .it .mptm .669 ...), rendered at the mixing rate.
// Plays once unless looping is switched on (then as its composer looped it: libopenmpt's repeat
// count -1, with no gap and no fade, going on after each pass from where the song jumps back to,
// which LoopStartMs gives), and ends as libopenmpt's own player does: the last row fades
// out over 100 ms, which LengthMs includes. Seeks are sample-synchronous (libopenmpt's
// seek.sync_samples: the samples sounding at the target sound on from where they would be) and
// land on the start of the row that holds the target. A module with several subsongs plays the
// one selected (0 at first). The listener's ModuleSettings (stereo separation, interpolation, the
// Amiga resampler, volume ramping) reach libopenmpt at the next Read, while it plays: what is
// already decoded ahead still sounds as before. libopenmpt's exceptions stop here: one while it
// plays ends the piece as failed (Failed), with libopenmpt's message on stderr.
class ModuleSource final : public AudioSource {
 public:
  // The source (never null) rendering at mixRateHz (Hz, > 0); a failure when the file cannot be
  // read or libopenmpt does not recognise the content or cannot load it, with libopenmpt's
  // message (its exception stops here).
  static Result<std::unique_ptr<ModuleSource>> Open(const std::filesystem::path& file,
                                                    int mixRateHz);
  // libopenmpt's header probe: true when `head` (the first bytes of a file of fileBytes bytes;
  // 2048 suffice) looks like a module it can open, or when it cannot tell from them.
  static bool ProbeSaysModule(std::span<const std::uint8_t> head, std::uint64_t fileBytes);
  // The title (Tags().title) and length (LengthMs) Open and SelectSubsong(subsong) would give, read
  // with libopenmpt from the module without its samples. None when the file cannot be read, is not
  // a module libopenmpt loads, or has no such subsong (libopenmpt's exception stops here). Any
  // thread.
  static std::optional<PieceSummary> Describe(const std::filesystem::path& file, int subsong);
  ~ModuleSource() override;

  std::size_t Read(float* interleavedStereo, std::size_t frames) override;
  bool Rewind() override;
  bool CanSeek() const override { return true; }
  std::int64_t SeekTo(std::int64_t frame) override;
  std::int64_t LengthMs() const override { return subsongs_[selected()].lengthMs; }
  std::int64_t LoopLengthMs() const override;
  // Where the song goes on after a pass: the time of the order and row its last jump lands on (0
  // for a song that starts again from its start). Found when looping is first applied to a
  // subsong (by a second, sample-less copy of the module played across the end of its pass); 0
  // until then.
  std::int64_t LoopStartMs() const override;
  void SetLooping(bool looping) override { looping_.store(looping, std::memory_order_relaxed); }
  int SubsongCount() const override { return static_cast<int>(subsongs_.size()); }
  bool SelectSubsong(int subsong) override;
  // libopenmpt threw while the piece played (Read, Rewind, SeekTo); said on stderr with its
  // message.
  bool Failed() const override { return failed_.load(std::memory_order_acquire); }
  // The module's own title (libopenmpt's "title"; a subsong's own name, when a module of several
  // gives it one) and artist.
  PieceTags Tags() const override;
  // Out-of-range values are held to their ranges (see ModuleSettings).
  void SetModuleSettings(const ModuleSettings& settings) override;

 private:
  struct Subsong {
    std::int64_t lengthMs;
    std::string name;
  };

  ModuleSource(std::filesystem::path file, int mixRateHz);
  void ReadSubsongs();
  void FindLoopStart(int subsong);
  int selected() const { return selected_.load(std::memory_order_relaxed); }
  void ApplySubsong();
  void ApplyLooping();
  void ApplySettings();
  void Fail(const std::string& reason);

  std::ostream silentLog_{nullptr};  // libopenmpt keeps a reference for its messages; discards them
  std::unique_ptr<openmpt::module> module_;  // used by whoever may call Read (see AudioSource)
  const std::filesystem::path file_;         // read again to find a loop's start
  const int mixRateHz_;
  std::vector<Subsong> subsongs_;  // immutable after Open, at least one
  // Each subsong's LoopStartMs, kLoopStartUnknown until Read has found it. Read stores, any
  // thread loads.
  std::unique_ptr<std::atomic<std::int64_t>[]> loopStartMs_;
  PieceTags tags_;                    // immutable after Open
  std::atomic<int> selected_{0};      // UI stores, Rewind and SeekTo apply
  int appliedSubsong_ = 0;            // the worker's side
  std::atomic<bool> looping_{false};  // UI stores, Read applies
  bool appliedLooping_ = false;       // Read's side
  std::atomic<bool> failed_{false};   // the worker stores, any thread loads
  // The listener's module settings: SetModuleSettings stores the values, then counts a new
  // version; Read applies them when the version has changed since it last looked (a change made
  // while it reads them is applied at the next Read as well).
  std::atomic<int> separationPercent_{100};
  std::atomic<int> interpolationTaps_{static_cast<int>(ModuleInterpolation::kSinc8)};
  std::atomic<int> amiga_{static_cast<int>(AmigaResampler::kOff)};
  std::atomic<int> rampingStrength_{ModuleSettings::kLibraryRamping};
  std::atomic<unsigned> settingsVersion_{0};
  unsigned appliedSettingsVersion_ = 0;  // Read's side: version 0 is libopenmpt's defaults
};
