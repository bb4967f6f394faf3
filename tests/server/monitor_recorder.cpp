/*
 * Captures what a sink plays, through its monitor source, into timestamped chunks, and measures
 * the level and pitch of such samples. The constructor opens a blocking record stream and starts a
 * thread that loops on it. That thread appends chunks under the mutex and the accessors copy them
 * out under the same mutex, so a test can poll while recording goes on. The two free functions
 * work on plain interleaved stereo vectors and need no recorder.
 */
#include "monitor_recorder.h"

#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/core/time_units.h"

MonitorRecorder::MonitorRecorder(const std::string& server, const std::string& source, int rateHz,
                                 int chunkMs)
    : rateHz_(rateHz), chunkFrames_(static_cast<std::size_t>(rateHz * chunkMs / 1000)) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = static_cast<std::uint32_t>(rateHz);
  spec.channels = 2;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // One fragment is one chunk in bytes: at 44100 Hz and 5 ms, 220 frames (220.5 cut down) of two
  // 4-byte floats, 1760 bytes.
  attr.fragsize = static_cast<std::uint32_t>(chunkFrames_ * 2 * sizeof(float));
  int error = 0;
  stream_ = pa_simple_new(server.c_str(), "mirelune-tests", PA_STREAM_RECORD, source.c_str(),
                          "monitor", &spec, nullptr, &attr, &error);
  if (stream_ == nullptr) return;
  // Set before the thread exists, so that the false Run stores at its end cannot be overwritten.
  recording_.store(true);
  thread_ = std::thread([this] { Run(); });
}

MonitorRecorder::~MonitorRecorder() {
  stop_.store(true);
  // The thread uses stream_ until it ends, so it is joined before the stream is freed. It checks
  // stop_ between reads, so a read under way finishes first.
  if (thread_.joinable()) thread_.join();
  if (stream_ != nullptr) pa_simple_free(stream_);
}

void MonitorRecorder::Run() {
  std::vector<float> buffer(2 * chunkFrames_);
  while (!stop_.load()) {
    int error = 0;
    if (pa_simple_read(stream_, buffer.data(), buffer.size() * sizeof(float), &error) < 0) break;
    const std::int64_t arrived = NowNs();
    // PulseAudio gives the latency in microseconds, hence the 1000. A chunk arriving at 500 ms
    // with 7000 us of latency was played at 493 ms.
    const auto queuedNs = static_cast<std::int64_t>(pa_simple_get_latency(stream_, &error)) * 1000;
    // Taken only after the blocking read, so that readers of chunks_ do not wait for audio to
    // arrive.
    std::lock_guard lock(mutex_);
    chunks_.push_back({arrived - queuedNs, queuedNs, buffer});
  }
  recording_.store(false);
}

bool MonitorRecorder::WaitUntilLive(std::chrono::milliseconds timeout) const {
  // Live: a chunk waits little longer than it lasts (15 ms of slack).
  const std::int64_t kLiveQueueNs =
      static_cast<std::int64_t>(chunkFrames_) * 1'000'000'000 / rateHz_ + 15'000'000;
  for (auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    std::lock_guard lock(mutex_);
    // For 20 ms chunks the limit is 35 ms. The lock ends with this loop body, before the sleep in
    // the loop header, so Run can append between polls.
    if (!chunks_.empty() && chunks_.back().queuedNs < kLiveQueueNs) return true;
  }
  return false;
}

std::vector<MonitorRecorder::Chunk> MonitorRecorder::Chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

std::vector<float> MonitorRecorder::Samples() const {
  std::lock_guard lock(mutex_);
  std::vector<float> all;
  for (const Chunk& chunk : chunks_)
    all.insert(all.end(), chunk.samples.begin(), chunk.samples.end());
  return all;
}

namespace monitor {

float SidePeak(const std::vector<float>& samples, std::size_t first, std::size_t count, int side) {
  float peak = 0.0f;
  // A window reaching past the recording is cut short; one wholly past it yields 0.
  const std::size_t end = std::min(samples.size() / 2, first + count);
  for (std::size_t i = first; i < end; ++i) peak = std::max(peak, std::abs(samples[2 * i + side]));
  return peak;
}

double ZeroCrossingHz(const std::vector<float>& samples, std::size_t first, std::size_t count,
                      int rateHz) {
  const std::size_t end = std::min(samples.size() / 2, first + count);
  std::size_t firstCrossing = 0;
  std::size_t lastCrossing = 0;
  int crossings = 0;
  for (std::size_t i = first + 1; i < end; ++i) {
    // The earlier sample must be strictly negative, so silence has no crossings and a sample of
    // exactly zero is not counted twice.
    if (samples[2 * (i - 1)] < 0.0f && samples[2 * i] >= 0.0f) {
      if (crossings == 0) firstCrossing = i;
      lastCrossing = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  // n crossings span n - 1 periods: crossings at frames 10, 157 and 304 at 44100 Hz give 2 * 44100
  // / 294 = 300 Hz.
  return (crossings - 1) * static_cast<double>(rateHz) /
         static_cast<double>(lastCrossing - firstCrossing);
}

}  // namespace monitor
