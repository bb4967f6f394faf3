#include "testing/manual_output.h"

#include <algorithm>

bool ManualOutput::Open(int rateHz, RenderCallback render, void* context) {
  if (rateHz <= 0 || render == nullptr) return false;
  std::lock_guard lock(mutex_);
  render_ = render;
  context_ = context;
  return true;
}

void ManualOutput::Close() {
  std::lock_guard lock(mutex_);
  render_ = nullptr;
  context_ = nullptr;
}

bool ManualOutput::IsAlive() const {
  std::lock_guard lock(mutex_);
  return render_ != nullptr;
}

void ManualOutput::Render(float* interleavedStereo, std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (render_ == nullptr) {
    std::fill(interleavedStereo, interleavedStereo + 2 * frames, 0.0f);
    return;
  }
  render_(context_, interleavedStereo, frames);
}
