/*
 * Plays the part of a sound device whose callback runs only when someone calls Render. Open stores
 * the callback, and StartLocked does the common work of Open, Reopen, Resume and Restart; it
 * expects mutex_ to be held. running_ decides whether Render reaches the callback, while alive_ is
 * what IsAlive reports, and the two part ways after LoseDevice.
 */
#include "testing/manual_output.h"

#include <algorithm>
#include <utility>

// Needs both a callback and an available device. The name, device and buffer size are taken over
// only on success, so after a failed start they still show the last one that worked.
Result<void> ManualOutput::StartLocked() {
  running_ = alive_ = render_ != nullptr && deviceAvailable_;
  if (alive_) {
    nameOnDevice_ = streamName_;
    deviceOpened_ = chosenDevice_;
    bufferFramesOpened_ = chosenBufferFrames_;
  }
  if (alive_) return {};
  return Failure{deviceAvailable_ ? "not opened" : "no device here"};
}

Result<void> ManualOutput::Open(int rateHz, RenderCallback render, void* context) {
  // Refused before anything is stored, so an earlier callback stays in place.
  if (rateHz <= 0 || render == nullptr) return Failure{"no rate or no render callback"};
  std::lock_guard lock(mutex_);
  render_ = render;
  context_ = context;
  // If the device is absent the callback is kept all the same, and a later Reopen can succeed once
  // the device is available.
  return StartLocked();
}

void ManualOutput::Close() {
  std::lock_guard lock(mutex_);
  render_ = nullptr;
  context_ = nullptr;
  running_ = alive_ = false;
}

bool ManualOutput::IsAlive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

Result<void> ManualOutput::Reopen() {
  std::lock_guard lock(mutex_);
  // Counts attempts, including those that fail.
  ++reopens_;
  return StartLocked();
}

void ManualOutput::Suspend() {
  std::lock_guard lock(mutex_);
  ++suspends_;
  running_ = alive_ = false;
}

Result<void> ManualOutput::Resume() {
  std::lock_guard lock(mutex_);
  ++resumes_;
  return StartLocked();
}

Result<void> ManualOutput::Restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
  return StartLocked();
}

void ManualOutput::SetStreamName(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Reaches nameOnDevice_ only at the next successful start.
  streamName_ = name;
}

std::int64_t ManualOutput::CallbackPeriodFrames() const {
  std::lock_guard lock(mutex_);
  return running_ ? periodFrames_ : 0;
}

void ManualOutput::Render(float* interleavedStereo, std::size_t frames) {
  std::lock_guard lock(mutex_);
  // Cleared first, so an output that is not running yields silence.
  std::fill(interleavedStereo, interleavedStereo + 2 * frames, 0.0f);
  // Called with mutex_ held: a Close on another thread waits for the callback to finish, and
  // context_ is not used by it afterwards.
  if (running_) render_(context_, interleavedStereo, frames);
}

void ManualOutput::LoseDevice(bool comesBack) {
  std::lock_guard lock(mutex_);
  // running_ stays set, so Render goes on calling the callback although IsAlive is false.
  // comesBack decides whether the next start can succeed.
  alive_ = false;
  deviceAvailable_ = comesBack;
}

void ManualOutput::SetDeviceAvailable(bool available) {
  std::lock_guard lock(mutex_);
  deviceAvailable_ = available;
}

void ManualOutput::SetCallbackPeriod(std::int64_t frames) {
  std::lock_guard lock(mutex_);
  periodFrames_ = frames;
}

int ManualOutput::reopens() const {
  std::lock_guard lock(mutex_);
  return reopens_;
}

int ManualOutput::suspends() const {
  std::lock_guard lock(mutex_);
  return suspends_;
}

int ManualOutput::resumes() const {
  std::lock_guard lock(mutex_);
  return resumes_;
}

bool ManualOutput::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::string ManualOutput::nameOnDevice() const {
  std::lock_guard lock(mutex_);
  return nameOnDevice_;
}

int ManualOutput::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

// Takes effect at the next successful start; until then deviceOpened and bufferFramesOpened keep
// the previous choice.
void ManualOutput::ChooseDevice(const std::string& device, int bufferFrames) {
  std::lock_guard lock(mutex_);
  chosenDevice_ = device;
  chosenBufferFrames_ = bufferFrames;
}

std::vector<std::string> ManualOutput::DeviceNames() {
  std::lock_guard lock(mutex_);
  return deviceNames_;
}

void ManualOutput::SetDeviceNames(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  deviceNames_ = std::move(names);
}

std::string ManualOutput::deviceOpened() const {
  std::lock_guard lock(mutex_);
  return deviceOpened_;
}

int ManualOutput::bufferFramesOpened() const {
  std::lock_guard lock(mutex_);
  return bufferFramesOpened_;
}
