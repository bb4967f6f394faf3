/*
 * Plays sines of known pitch and height through the engine and checks what GetSpectrum returns for
 * them: scale, silence, the unit switched off, the newest frames and output latency. Tests move
 * time on with RenderMs or Render, so each one can count the frames played and knows which 1024 of
 * them the window covers. PlaySine has to come before rendering, and rendering before the read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "fixtures.h"
#include "pulled_engine.h"

namespace {

constexpr double kBinHz = 44100.0 / 1024.0;

class Spectrum : public ::testing::Test {
 protected:
  StreamHandle PlaySine(double hz, double amplitude, double seconds = 1.0) {
    const auto file = dir_ / "sine.wav";
    fixtures::SineSpec spec{hz, 44100, 2, fixtures::SampleFormat::Float, seconds, amplitude};
    if (!fixtures::WriteSineWav(file, spec)) return StreamHandle::None;
    const StreamHandle stream = pe_->OpenStream(file.string(), SE_2D, 0);
    pe_->PlayStream(SE_FREE, stream);
    return stream;
  }
  // Members are destroyed in reverse order, so the engine goes while the directory holding its
  // open file still exists.
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

struct ScaleCase {
  int bin;
  double amplitude;
};

class SpectrumScale : public Spectrum, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(SpectrumScale, SineCentredOnABinReadsItsAmplitudeThere) {
  const ScaleCase c = GetParam();
  // A whole bin number gives a whole number of cycles in 1024 frames: bin 93 is about 4005 Hz.
  ASSERT_NE(PlaySine(c.bin * kBinHz, c.amplitude), StreamHandle::None);
  pe_.RenderMs(300);
  const SpectrumArray& spectrum = pe_->GetSpectrum();
  EXPECT_NEAR(spectrum[c.bin], c.amplitude, 0.01 * c.amplitude);
  // The Hann window spreads a centred sine over its two neighbours (half height) and no further.
  EXPECT_NEAR(spectrum[c.bin + 1], c.amplitude / 2, 0.01 * c.amplitude);
  EXPECT_LT(spectrum[c.bin + 3], 0.001 * c.amplitude);
  EXPECT_EQ(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin(), c.bin);
}

// Bin 93 at 1.0 and at 0.25 must each read its own amplitude, which shows that the scale is
// linear.
INSTANTIATE_TEST_SUITE_P(Bins, SpectrumScale,
                         ::testing::Values(ScaleCase{5, 1.0}, ScaleCase{93, 1.0},
                                           ScaleCase{400, 1.0}, ScaleCase{93, 0.25}));

TEST_F(Spectrum, SilenceReadsZeroEverywhere) {
  pe_.RenderMs(100);
  const SpectrumArray& spectrum = pe_->GetSpectrum();
  EXPECT_TRUE(std::all_of(spectrum.begin(), spectrum.end(), [](float m) { return m == 0.0f; }));
}

TEST_F(Spectrum, ReadsZeroWhileTheUnitIsOff) {
  ASSERT_NE(PlaySine(1000, 0.5), StreamHandle::None);
  pe_.RenderMs(100);
  ASSERT_TRUE(pe_->SetUnitActive(pe_->GetAnalyzerUnit(), false));
  const SpectrumArray& off = pe_->GetSpectrum();
  EXPECT_TRUE(std::all_of(off.begin(), off.end(), [](float m) { return m == 0.0f; }));
  ASSERT_TRUE(pe_->SetUnitActive(pe_->GetAnalyzerUnit(), true));
  ASSERT_TRUE(pe_->SetUnitActive(pe_->GetAnalyzerUnit(), true));  // again: harmless
  // Nothing was rendered since the unit went off, so this reading has to come from the frames
  // mixed before.
  EXPECT_GT(pe_->GetSpectrum()[PulledEngine::BinOf(1000)], 0.4f);
}

TEST_F(Spectrum, FollowsTheNewestFrames) {
  ASSERT_NE(PlaySine(1000, 0.5, 0.5), StreamHandle::None);
  pe_.RenderMs(480);
  EXPECT_GT(pe_->GetSpectrum()[PulledEngine::BinOf(1000)], 0.4f);
  pe_.RenderMs(32);  // the sine ended 529 frames ago: the newer half of the window is silent
  const float fading = pe_->GetSpectrum()[PulledEngine::BinOf(1000)];
  EXPECT_GT(fading, 0.1f);
  EXPECT_LT(fading, 0.35f);
  // Now about 1852 frames past the end, more than the window's 1024, so no sine is left and the
  // zero is exact.
  pe_.RenderMs(30);
  EXPECT_EQ(pe_->GetSpectrum()[PulledEngine::BinOf(1000)], 0.0f);
}

TEST(SpectrumLatency, LeavesOutFramesStillInTheOutputBuffer) {
  constexpr std::int64_t kBuffered = 4096;
  PulledEngine pe(PulledEngine::Options{.latencyFrames = kBuffered, .blockFrames = 1024});
  fixtures::TempDir dir;
  fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Float, 0.5, 0.5};
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "sine.wav", spec));
  const StreamHandle stream = pe->OpenStream((dir / "sine.wav").string(), SE_2D, 0);
  ASSERT_GE(pe->PlayStream(SE_FREE, stream), 0);

  // 24576 frames less the 4096 buffered leave 20480 heard, within the sine's 22050.
  pe.Render(24 * 1024);  // ends 2526 frames after the sine
  // What is heard now ended 4096 frames ago, so the sine still fills the whole window.
  EXPECT_NEAR(pe->GetSpectrum()[PulledEngine::BinOf(1000)], 0.5f, 0.05f);
}

}  // namespace
