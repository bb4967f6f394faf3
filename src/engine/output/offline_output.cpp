/*
 * Pull runs the callback stored by Open directly into the caller's buffer, until Close drops it
 * and Reopen starts to fail.
 */
#include "engine/output/offline_output.h"

#include <algorithm>

Result<void> OfflineOutput::Open(int rateHz, RenderCallback render, void* context) {
  if (rateHz <= 0 || render == nullptr) return Failure{"no rate or no render callback"};
  render_ = render;
  context_ = context;
  pulled_ = 0;
  return {};
}

// Leaves pulled_ alone, so the count stays readable until the next successful Open zeroes it.
void OfflineOutput::Close() {
  render_ = nullptr;
  context_ = nullptr;
}

Result<void> OfflineOutput::Reopen() {
  if (render_ == nullptr) return Failure{"not opened"};
  return {};
}

void OfflineOutput::Pull(float* interleavedStereo, std::size_t frames) {
  // Cleared before the null check, so a closed output still yields silence; 512 frames clear 1024
  // floats.
  std::fill(interleavedStereo, interleavedStereo + 2 * frames, 0.0f);
  if (render_ == nullptr) return;
  render_(context_, interleavedStereo, frames);
  pulled_ += static_cast<std::int64_t>(frames);
}
