/*
 * Checks how the engine mixes streams and modules: volume scaling, clipping of the sum, the
 * handing out of its 32 channels, and what play, stop, loop, close and free do to sound, position
 * and handles. The Mixing fixture writes sine files into its own temporary directory and opens
 * them in its own engine. A test then starts playback, pulls output with RenderMs or Render, and
 * compares the returned level with one derived from the tone's amplitude or measured earlier.
 * State queries made before and after rendering tell what a call changes itself from what changes
 * as sound is pulled.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pulled_engine.h"

namespace {

constexpr int kChannels = 32;

class Mixing : public ::testing::Test {
 protected:
  // EXPECT is needed here because gtest's ASSERT macros return without a value and do not compile
  // in a function that returns one.
  std::string Sine(const std::string& name, double amplitude, double seconds = 1.0) {
    const auto file = dir_ / name;
    fixtures::SineSpec spec{1000, 44100, 2, fixtures::SampleFormat::Float, seconds, amplitude};
    EXPECT_TRUE(fixtures::WriteSineWav(file, spec));
    return file.string();
  }
  StreamHandle Open(const std::string& file) { return pe_->OpenStream(file, SE_2D, 0); }
  // The file name is fixed, so a second call in one test writes over the first module's file.
  ModuleHandle LoadMod(double seconds = 1.0) {
    const auto file = dir_ / "tone.mod";
    EXPECT_TRUE(fixtures::WriteSineMod(file, seconds).has_value());
    return pe_->LoadModule(file.string());
  }
  // Members are destroyed in reverse order, so the engine goes before the directory holding the
  // files it opened.
  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// Mixing already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ChannelVolume : public Mixing, public ::testing::WithParamInterface<int> {};

TEST_P(ChannelVolume, ScalesTheStreamLinearly) {
  const int volume = GetParam();
  const StreamHandle stream = Open(Sine("half.wav", 0.5));
  ASSERT_TRUE(pe_->SetChannelVolume(SE_ALL, volume));
  ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
  // Volume 51 gives 0.5 * 51 / 255 = 0.1, and 255 leaves the full 0.5.
  EXPECT_NEAR(pe_.RenderMs(100), 0.5 * volume / 255.0, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Volumes, ChannelVolume, ::testing::Values(0, 51, 128, 255));

TEST_F(Mixing, ModuleVolumeScalesTheModuleLinearly) {
  const ModuleHandle module = LoadMod();
  ASSERT_TRUE(pe_->PlayModule(module));
  // The module's own level is measured, not assumed; 51 / 255 = 0.2 of it is expected below.
  const float full = pe_.RenderMs(300);
  ASSERT_GT(full, 0.05f);
  ASSERT_TRUE(pe_->SetModuleVolume(module, 51));
  pe_.Render(PulledEngine::kBlockFrames);  // the block where the change lands
  EXPECT_NEAR(pe_.RenderMs(300), full * 0.2f, full * 0.02f);
  ASSERT_TRUE(pe_->SetModuleVolume(module, 0));
  pe_.Render(PulledEngine::kBlockFrames);
  EXPECT_EQ(pe_.RenderMs(100), 0.0f);
}

TEST_F(Mixing, SumIsClippedToFullScale) {
  const std::string loud = Sine("loud.wav", 0.8);
  const StreamHandle a = Open(loud);
  const StreamHandle b = Open(loud);
  // Both start before anything is rendered, which keeps the two sines in phase; offset starts
  // could partly cancel and stay under the limit.
  ASSERT_GE(pe_->PlayStream(SE_FREE, a), 0);
  ASSERT_GE(pe_->PlayStream(SE_FREE, b), 0);
  EXPECT_EQ(pe_.RenderMs(100), 1.0f);  // 1.6 in phase, held at 1.0
}

TEST_F(Mixing, EveryChannelTakenLeavesTheNextStreamWithout) {
  const std::string file = Sine("tone.wav", 0.01);
  std::set<int> channels;
  for (int i = 0; i < kChannels; ++i) {
    const int channel = pe_->PlayStream(SE_FREE, Open(file));
    ASSERT_GE(channel, 0);
    channels.insert(channel);
  }
  // The set drops duplicates, so 32 entries, none negative and the highest 31, are exactly
  // channels 0 to 31.
  EXPECT_EQ(channels.size(), static_cast<std::size_t>(kChannels));
  EXPECT_EQ(*channels.rbegin(), kChannels - 1);
  const StreamHandle extra = Open(file);
  EXPECT_EQ(pe_->PlayStream(SE_FREE, extra), -1);
}

TEST_F(Mixing, ChannelComesFreeWhenItsStreamIsClosedOrHasEnded) {
  const std::string shortTone = Sine("short.wav", 0.01, 0.1);
  std::vector<StreamHandle> streams;
  for (int i = 0; i < kChannels; ++i) {
    streams.push_back(Open(shortTone));
    ASSERT_GE(pe_->PlayStream(SE_FREE, streams.back()), 0);
  }
  const StreamHandle extra = Open(shortTone);
  ASSERT_EQ(pe_->PlayStream(SE_FREE, extra), -1);
  pe_->CloseStream(streams[7]);
  // Only one channel is free here, so getting 7 also shows that the eighth stream held channel 7.
  EXPECT_EQ(pe_->PlayStream(SE_FREE, extra), 7);
  pe_.RenderMs(200);  // every stream has played to its end
  // None of the ended 0.1 s streams was closed, so reaching the end is enough to release a
  // channel.
  EXPECT_GE(pe_->PlayStream(SE_FREE, Open(shortTone)), 0);
}

TEST_F(Mixing, UnknownOrClosedStreamGetsNoChannel) {
  EXPECT_EQ(pe_->PlayStream(SE_FREE, StreamHandle::None), -1);
  EXPECT_EQ(pe_->PlayStream(SE_FREE, static_cast<StreamHandle>(12345)), -1);
  const StreamHandle stream = Open(Sine("tone.wav", 0.5));
  pe_->CloseStream(stream);
  EXPECT_EQ(pe_->PlayStream(SE_FREE, stream), -1);
  EXPECT_FALSE(pe_->StopStream(stream));
  EXPECT_EQ(pe_->GetStreamLengthMs(stream), -1);
}

TEST_F(Mixing, StopSilencesAndPlayStartsTheStreamAgainFromItsBeginning) {
  const StreamHandle stream = Open(Sine("tone.wav", 0.5));
  ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
  pe_.RenderMs(600);
  EXPECT_GE(pe_->GetStreamTime(stream), 590);
  ASSERT_TRUE(pe_->StopStream(stream));
  EXPECT_EQ(pe_.RenderMs(50), 0.0f);
  ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
  EXPECT_GT(pe_.RenderMs(100), 0.45f);
  // About 100 ms, not 700, tells a restart from a resume; the level alone would be the same for
  // both.
  EXPECT_NEAR(pe_->GetStreamTime(stream), 100, 20);
}

TEST_F(Mixing, StreamPlaysAgainAfterItsNaturalEnd) {
  const StreamHandle stream = Open(Sine("tone.wav", 0.5, 0.2));
  ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
  pe_.RenderMs(300);
  ASSERT_GE(pe_->GetStreamTime(stream), pe_->GetStreamLengthMs(stream));
  ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
  // Nothing has been rendered since PlayStream, so the call itself must rewind the position.
  EXPECT_LT(pe_->GetStreamTime(stream), 50);
  EXPECT_GT(pe_.RenderMs(100), 0.45f);
}

TEST_F(Mixing, ModulePlaysAgainFromItsBeginningAfterItFinished) {
  const ModuleHandle module = LoadMod(0.5);
  ASSERT_TRUE(pe_->PlayModule(module));
  ASSERT_GE(pe_.RenderUntil([&] { return pe_->IsModuleFinished(module); }, 3), 0);
  ASSERT_TRUE(pe_->PlayModule(module));
  // Checked before rendering: PlayModule itself has to clear the finished state.
  EXPECT_FALSE(pe_->IsModuleFinished(module));
  EXPECT_GT(pe_.RenderMs(200), 0.05f);
}

TEST_F(Mixing, StoppedModuleIsSilentAndNotFinished) {
  const ModuleHandle module = LoadMod();
  ASSERT_TRUE(pe_->PlayModule(module));
  pe_.RenderMs(100);
  ASSERT_TRUE(pe_->StopModule(module));
  EXPECT_EQ(pe_.RenderMs(100), 0.0f);
  // Finished means played to the end, so a wait on it alone would not return after a stop.
  EXPECT_FALSE(pe_->IsModuleFinished(module));
}

TEST_F(Mixing, LoopingModuleNeverFinishes) {
  const ModuleHandle module = LoadMod(0.5);
  ASSERT_TRUE(pe_->SetModuleLooping(module, true));
  ASSERT_TRUE(pe_->PlayModule(module));
  // Three times the module's 0.5 s, well past the point where it would finish without looping.
  pe_.RenderMs(1500);
  EXPECT_FALSE(pe_->IsModuleFinished(module));
  EXPECT_GT(pe_.RenderMs(100), 0.05f);
}

TEST_F(Mixing, FreeAndCloseSilenceAtOnceAndForgetTheHandle) {
  const ModuleHandle module = LoadMod();
  const StreamHandle stream = Open(Sine("tone.wav", 0.5));
  ASSERT_TRUE(pe_->PlayModule(module));
  ASSERT_GE(pe_->PlayStream(SE_FREE, stream), 0);
  ASSERT_GT(pe_.RenderMs(50), 0.0f);
  pe_->FreeModule(module);
  pe_->CloseStream(stream);
  // A single block straight after the calls must be exactly zero, which leaves no room for a
  // fade-out.
  EXPECT_EQ(pe_.Render(PulledEngine::kBlockFrames), 0.0f);
  EXPECT_FALSE(pe_->PlayModule(module));
  // A freed handle reads as not finished, so false does not imply that the module still exists.
  EXPECT_FALSE(pe_->IsModuleFinished(module));
  EXPECT_EQ(pe_->GetStreamTime(stream), -1);
  pe_->FreeModule(module);  // twice: nothing happens
  pe_->CloseStream(stream);
}

}  // namespace
