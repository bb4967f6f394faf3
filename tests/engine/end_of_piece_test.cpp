// How pieces end: a module as the module library's own player ends it, a MIDI file once its tail
// has died away, and a stream's reported time against its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <libopenmpt/libopenmpt.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pulled_engine.h"

namespace {

constexpr double kMaxSeconds = 30.0;

// The module rendered by libopenmpt with its own defaults (what openmpt123 plays), once, at the
// engine's rate: interleaved stereo up to the library's end.
std::vector<float> LibraryRender(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  openmpt::module module(in);
  module.set_repeat_count(0);
  std::vector<float> samples;
  std::array<float, 2 * 1024> block{};
  while (const std::size_t got =
             module.read_interleaved_stereo(PulledEngine::kRateHz, 1024, block.data())) {
    samples.insert(samples.end(), block.begin(), block.begin() + 2 * got);
  }
  return samples;
}

float PeakOf(const std::vector<float>& samples, std::size_t first, std::size_t last) {
  float peak = 0.0f;
  for (std::size_t i = first; i < last && i < samples.size(); ++i) {
    peak = std::max(peak, std::abs(samples[i]));
  }
  return peak;
}

class ModuleEnd : public ::testing::TestWithParam<double> {
 protected:
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// The module library's player lets the last row fade out; the engine plays exactly that, ends
// where its length says, and does so again on the next Play.
TEST_P(ModuleEnd, FadesOutAsTheLibraryPlayerDoesAndEndsAtItsLength) {
  const auto file = dir_ / "tone.mod";
  ASSERT_TRUE(fixtures::WriteSineMod(file, GetParam()).has_value());
  const std::vector<float> reference = LibraryRender(file);
  ASSERT_GT(reference.size(), 2u * PulledEngine::kRateHz / 10);
  const std::size_t referenceFrames = reference.size() / 2;

  const ModuleHandle module = pe_->LoadModule(file.string());
  ASSERT_NE(module, ModuleHandle::None);
  const double lengthMs = pe_->GetModuleLengthMs(module);
  EXPECT_NEAR(lengthMs, referenceFrames * 1000.0 / PulledEngine::kRateHz, 1.0);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(pe_->SetModuleLooping(module, false));
    ASSERT_TRUE(pe_->PlayModule(module));
    const std::vector<float> played =
        pe_.Record([&] { return pe_->IsModuleFinished(module); }, kMaxSeconds);
    ASSERT_GE(played.size(), reference.size()) << "finished before the library's end";
    // Finished within the block that held the last frame.
    EXPECT_LT(played.size() - reference.size(), 2 * PulledEngine::kBlockFrames);
    float difference = 0.0f;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      difference = std::max(difference, std::abs(played[i] - reference[i]));
    }
    EXPECT_LT(difference, 1e-6f) << "differs from the library's own render";
    EXPECT_EQ(PeakOf(played, reference.size(), played.size()), 0.0f) << "sound after its end";
    // No click: the tone (0.5) has faded to nearly nothing by the last millisecond.
    const std::size_t lastMs = reference.size() - 2 * PulledEngine::kRateHz / 1000;
    EXPECT_GT(PeakOf(played, 0, lastMs), 0.3f);
    EXPECT_LT(PeakOf(played, lastMs, reference.size()), 0.01f) << "cut off at the end";
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ModuleEnd, ::testing::Values(0.48, 2.0));

}  // namespace
