#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <span>

#include "engine/core/audio_source.h"
#include "engine/core/result.h"

namespace openmpt {
class module;
}

// Every format libopenmpt knows (.mod .s3m .xm .it .mptm .669 ...), rendered at the mixing rate.
// Plays once unless looping is switched on, and ends as libopenmpt's own player does: the last row
// fades out over 100 ms, which LengthMs includes. libopenmpt's exceptions stop here.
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
  ~ModuleSource() override;

  std::size_t Read(float* interleavedStereo, std::size_t frames) override;
  bool Rewind() override;
  std::int64_t LengthMs() const override { return lengthMs_; }
  void SetLooping(bool looping) override { looping_.store(looping, std::memory_order_relaxed); }
  // The module's own title and artist (libopenmpt's "title" and "artist").
  PieceTags Tags() const override { return tags_; }

 private:
  explicit ModuleSource(int mixRateHz);
  void ApplyLooping();

  std::ostream silentLog_{nullptr};  // libopenmpt keeps a reference for its messages; discards them
  std::unique_ptr<openmpt::module> module_;  // used by whoever may call Read (see AudioSource)
  const int mixRateHz_;
  std::int64_t lengthMs_ = 0;
  PieceTags tags_;                    // immutable after Open
  std::atomic<bool> looping_{false};  // UI stores, Read applies
  bool appliedLooping_ = false;       // Read's side
};
