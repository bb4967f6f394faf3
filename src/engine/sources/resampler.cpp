#include "engine/sources/resampler.h"

#include <soxr.h>

#include <string>

namespace {
constexpr unsigned kStereo = 2;
// The highest rate real recordings use (8x 96 kHz). soxr's filter grows with the down-sampling
// ratio: flushing a 2^31 Hz file at 44.1 kHz took 1.9 s inside one audio callback, so a header
// claiming more than this is treated as broken.
constexpr int kMaxInputRateHz = 768000;
}  // namespace

Result<std::unique_ptr<Resampler>> Resampler::Create(int inputRateHz, int outputRateHz) {
  if (inputRateHz <= 0 || outputRateHz <= 0 || inputRateHz > kMaxInputRateHz) {
    return Failure{"a rate outside 1 Hz to 768 kHz"};
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no threads of its own
  soxr_error_t error = nullptr;
  soxr_t handle = soxr_create(inputRateHz, outputRateHz, kStereo, &error, &io, &quality, &runtime);
  if (error != nullptr || handle == nullptr) {
    soxr_delete(handle);
    return Failure{std::string("soxr: ") + (error != nullptr ? error : "no converter")};
  }
  return std::unique_ptr<Resampler>(new Resampler(handle));
}

Resampler::~Resampler() {
  soxr_delete(handle_);
}

bool Resampler::Process(const float* input, std::size_t inputFrames, std::size_t& inputUsed,
                        float* output, std::size_t outputFrames, std::size_t& outputWritten) {
  inputUsed = 0;
  outputWritten = 0;
  const soxr_error_t error = soxr_process(handle_, input, input == nullptr ? 0 : inputFrames,
                                          &inputUsed, output, outputFrames, &outputWritten);
  return error == nullptr;
}

void Resampler::Clear() {
  soxr_clear(handle_);
}
