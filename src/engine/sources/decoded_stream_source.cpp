/*
 * Turns a decoder's output, whatever its channel count and rate, into interleaved stereo floats at
 * the mix rate. Read pulls through ReadStereo, which cleans and folds what ReadDecoder delivers;
 * when the rates differ, ReadResampled sits on top and keeps unconsumed stereo input in pending_
 * between calls. Looping happens at the bottom, in ReadDecoder, so the layers above see one
 * unbroken stream. SeekTo resets the state of all the layers together.
 */
#include "engine/sources/decoded_stream_source.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "engine/core/time_units.h"

Result<std::unique_ptr<DecodedStreamSource>> DecodedStreamSource::Create(
    std::unique_ptr<Decoder> decoder, int mixRateHz, PieceTags tags) {
  // Stays null when the rates already match, which is how Read chooses its path.
  std::unique_ptr<Resampler> resampler;
  if (decoder->rateHz() != mixRateHz) {
    auto made = Resampler::Create(decoder->rateHz(), mixRateHz);
    if (!made) {
      return Failure{"its rate of " + std::to_string(decoder->rateHz()) +
                     " Hz cannot be converted (" + made.why() + ")"};
    }
    resampler = std::move(*made);
  }
  return std::unique_ptr<DecodedStreamSource>(new DecodedStreamSource(
      std::move(decoder), std::move(resampler), mixRateHz, std::move(tags)));
}

// The length and the buffer size are taken from decoder_, since the parameter has been moved from;
// decoder_ must therefore be declared before those members.
DecodedStreamSource::DecodedStreamSource(std::unique_ptr<Decoder> decoder,
                                         std::unique_ptr<Resampler> resampler, int mixRateHz,
                                         PieceTags tags)
    : decoder_(std::move(decoder)),
      resampler_(std::move(resampler)),
      mixRateHz_(mixRateHz),
      lengthMs_(FramesToMs(decoder_->lengthFrames(), decoder_->rateHz())),
      tags_(std::move(tags)),
      decoded_(kMaxReadFrames * static_cast<std::size_t>(decoder_->channels())),
      pending_(2 * kMaxReadFrames) {}

std::size_t DecodedStreamSource::Read(float* interleavedStereo, std::size_t frames) {
  // decoded_ and pending_ are sized for kMaxReadFrames, so a larger request is cut short; a short
  // count alone does not mean the end.
  frames = std::min(frames, kMaxReadFrames);
  return resampler_ ? ReadResampled(interleavedStereo, frames)
                    : ReadStereo(interleavedStereo, frames);
}

std::size_t DecodedStreamSource::ReadStereo(float* interleavedStereo, std::size_t frames) {
  const bool stereo = decoder_->channels() == 2;  // decodes straight into place, no fold
  std::size_t filled = 0;
  // A decoder may return fewer frames than asked, so only a read of 0 stops the filling.
  while (filled < frames) {
    float* out = interleavedStereo + 2 * filled;
    float* decoded = stereo ? out : decoded_.data();
    const std::size_t got = ReadDecoder(decoded, frames - filled);
    if (got == 0) break;
    // Must precede the fold, where one NaN in an extra channel would spoil both sides.
    ZeroNonFinite(decoded, got * static_cast<std::size_t>(decoder_->channels()));
    if (!stereo) FoldToStereo(decoded, got, out);
    filled += got;
  }
  return filled;
}

std::size_t DecodedStreamSource::ReadResampled(float* interleavedStereo, std::size_t frames) {
  std::size_t filled = 0;
  while (filled < frames && !outputEnded_) {
    // Refill only when every pending frame is used, as the new read overwrites the buffer from its
    // start.
    if (pendingOffset_ == pendingFrames_ && !inputEnded_) {
      pendingFrames_ = ReadStereo(pending_.data(), kMaxReadFrames);
      pendingOffset_ = 0;
      inputEnded_ = pendingFrames_ == 0;
    }
    // A null input tells the resampler that no more is coming, so it flushes the tail held in its
    // filter.
    const float* input = inputEnded_ ? nullptr : pending_.data() + 2 * pendingOffset_;
    std::size_t used = 0;
    std::size_t written = 0;
    const bool ok = resampler_->Process(input, pendingFrames_ - pendingOffset_, used,
                                        interleavedStereo + 2 * filled, frames - filled, written);
    pendingOffset_ += used;
    filled += written;
    // Once the input has ended, a flush that yields nothing means the tail is out too.
    if (!ok || (inputEnded_ && written == 0)) outputEnded_ = true;
  }
  return filled;
}

// The decoder's frames; looping, its end goes on from its start in the same call.
std::size_t DecodedStreamSource::ReadDecoder(float* interleaved, std::size_t frames) {
  std::size_t got = decoder_->Read(interleaved, frames);
  // Rewinding needs at least one frame read since the last rewind, so an empty stream cannot loop
  // forever. The resampler is not cleared here, which carries its filter across the seam.
  if (got == 0 && readSinceRewind_ && looping_.load(std::memory_order_relaxed) &&
      decoder_->Rewind()) {
    readSinceRewind_ = false;
    got = decoder_->Read(interleaved, frames);
  }
  readSinceRewind_ = readSinceRewind_ || got > 0;
  return got;
}

// A float file may hold NaN or infinities. Passed on, one such sample becomes a full-scale click
// in the mix, and soxr's filter spreads it over tens of milliseconds of full-scale DC; as silence
// it is one inaudible sample.
void DecodedStreamSource::ZeroNonFinite(float* samples, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (!std::isfinite(samples[k])) samples[k] = 0.0f;
  }
}

void DecodedStreamSource::FoldToStereo(const float* interleaved, std::size_t frames,
                                       float* stereo) const {
  const int channels = decoder_->channels();
  for (std::size_t i = 0; i < frames; ++i) {
    const float* in = interleaved + i * channels;
    if (channels == 1) {
      stereo[2 * i] = stereo[2 * i + 1] = in[0];
      continue;
    }
    float left = in[0];
    float right = in[1];
    if (channels > 2) {
      float rest = 0.0f;
      for (int c = 2; c < channels; ++c) rest += in[c];
      // Averaging keeps the result within the input's range: with left 0.8 and four extra channels
      // summing to 0.8, rest is 0.2 and left becomes 0.5.
      rest /= static_cast<float>(channels - 2);
      left = 0.5f * (left + rest);
      right = 0.5f * (right + rest);
    }
    stereo[2 * i] = left;
    stereo[2 * i + 1] = right;
  }
}

bool DecodedStreamSource::Rewind() {
  return SeekTo(0) == 0;
}

std::int64_t DecodedStreamSource::SeekTo(std::int64_t frame) {
  pendingOffset_ = pendingFrames_ = 0;
  // Without this reset, a source that had played to its end would stay silent after a seek.
  inputEnded_ = outputEnded_ = false;
  readSinceRewind_ = false;
  if (resampler_) resampler_->Clear();
  const std::int64_t rate = decoder_->rateHz();
  // Both divisions round down, so the returned position can fall just before the request: at a
  // 48000 Hz mix and a 44100 Hz decoder, frame 1000 seeks to 918 and returns 999.
  const std::int64_t decoderFrame = std::max<std::int64_t>(0, frame) * rate / mixRateHz_;
  if (!decoder_->Seek(decoderFrame)) return -1;
  return decoderFrame * mixRateHz_ / rate;
}
