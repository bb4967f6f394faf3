#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/audio_source.h"
#include "engine/core/result.h"
#include "engine/sources/decoder.h"
#include "engine/sources/resampler.h"

// A decoder played as a stream: folded to stereo (mono on both sides; the front pair of a
// multichannel file keeps its sides and the other channels go to both) and converted to the mixing
// rate when the file has another one. Samples that are not finite (NaN, infinities) are made
// silent as they come from the decoder, before anything else sees them. Plays once, or looping:
// the decoder goes back to its start at its end and its first frame follows its last with no gap
// (through the resampler, which runs on across the seam as across any other frame).
class DecodedStreamSource final : public AudioSource {
 public:
  // The source (never null) for `decoder` (not null) played at mixRateHz (Hz, > 0), described by
  // `tags` (its file's); a failure when the decoder's rate cannot be converted to it, saying which
  // rate and why.
  static Result<std::unique_ptr<DecodedStreamSource>> Create(std::unique_ptr<Decoder> decoder,
                                                             int mixRateHz, PieceTags tags = {});

  std::size_t Read(float* interleavedStereo, std::size_t frames) override;
  bool Rewind() override;
  bool CanSeek() const override { return true; }
  // Lands on the decoder frame at or before `frame`. Sample-exact at the file's own rate; when it
  // is converted, the resampler starts afresh there, as at the beginning.
  std::int64_t SeekTo(std::int64_t frame) override;
  std::int64_t LengthMs() const override { return lengthMs_; }
  void SetLooping(bool looping) override { looping_.store(looping, std::memory_order_relaxed); }
  PieceTags Tags() const override { return tags_; }

 private:
  DecodedStreamSource(std::unique_ptr<Decoder> decoder, std::unique_ptr<Resampler> resampler,
                      int mixRateHz, PieceTags tags);
  std::size_t ReadDecoder(float* interleaved, std::size_t frames);

  std::size_t ReadStereo(float* interleavedStereo, std::size_t frames);
  std::size_t ReadResampled(float* interleavedStereo, std::size_t frames);
  static void ZeroNonFinite(float* samples, std::size_t count);
  void FoldToStereo(const float* interleaved, std::size_t frames, float* stereo) const;

  // Owned by whichever thread may call Read (see AudioSource); buffers sized at construction.
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<Resampler> resampler_;  // null when the rates match
  const int mixRateHz_;
  std::int64_t lengthMs_ = 0;
  std::atomic<bool> looping_{false};  // UI stores, Read applies
  bool readSinceRewind_ = false;      // Read's side: a file that gives nothing does not loop
  const PieceTags tags_;              // immutable after construction
  std::vector<float> decoded_;        // kMaxReadFrames frames of the decoder's channels
  std::vector<float> pending_;        // stereo frames decoded but not yet resampled
  std::size_t pendingOffset_ = 0;     // first unused frame in pending_
  std::size_t pendingFrames_ = 0;     // frames in pending_
  bool inputEnded_ = false;
  bool outputEnded_ = false;
};
