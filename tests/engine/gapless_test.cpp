// Gapless joins, pulled through the engine by hand: the next piece on the frame after the last one
// of the piece before, whatever their formats, rates and kinds, and the moment the join is heard.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mpg123_reference.h"
#include "pulled_engine.h"

namespace {

constexpr int kRate = PulledEngine::kRateHz;
constexpr double kMaxSeconds = 30.0;
constexpr double kSineHz = 997.0;
constexpr double kAmplitude = 0.5;

// ---- Pieces of either kind --------------------------------------------------------------------

PieceHandle Open(PulledEngine& pe, const std::filesystem::path& file, bool module) {
  if (module) return pe->LoadModule(file.string());
  return pe->OpenStream(file.string(), SE_2D, 0);
}

bool Start(PulledEngine& pe, PieceHandle piece) {
  if (piece.isModule) return pe->PlayModule(static_cast<ModuleHandle>(piece.id));
  return pe->PlayStream(SE_FREE, static_cast<StreamHandle>(piece.id)) >= 0;
}

// As the player tells the end: a module once its last frame is mixed, a stream once heard.
bool Done(PulledEngine& pe, PieceHandle piece) {
  if (piece.isModule) return pe->IsModuleFinished(static_cast<ModuleHandle>(piece.id));
  const auto stream = static_cast<StreamHandle>(piece.id);
  return pe->GetStreamTime(stream) >= pe->GetStreamLengthMs(stream);
}

void Release(PulledEngine& pe, PieceHandle piece) {
  if (piece.isModule) {
    pe->FreeModule(static_cast<ModuleHandle>(piece.id));
  } else {
    pe->CloseStream(static_cast<StreamHandle>(piece.id));
  }
}

// Every sample mixed from the start of `piece` until it has ended (the last block runs past it),
// and in `frames` how many of them were the piece's.
std::vector<float> PlayAlone(PulledEngine& pe, const std::filesystem::path& file, bool module,
                             std::int64_t& frames) {
  const PieceHandle piece = Open(pe, file, module);
  std::vector<float> samples;
  if (piece.id != 0 && Start(pe, piece)) {
    samples = pe.Record([&] { return Done(pe, piece); }, kMaxSeconds);
  }
  frames = pe->GetFramesMixed(piece);
  if (piece.id != 0) Release(pe, piece);
  return samples;
}

// `first`, and `second` queued to follow it: every sample mixed until the second has ended.
std::vector<float> PlayJoined(PulledEngine& pe, const std::filesystem::path& first,
                              bool firstIsModule, const std::filesystem::path& second,
                              bool secondIsModule) {
  pe->SetGapless(true);
  const PieceHandle a = Open(pe, first, firstIsModule);
  const PieceHandle b = Open(pe, second, secondIsModule);
  std::vector<float> samples;
  if (a.id != 0 && b.id != 0 && Start(pe, a) && pe->QueueNext(a, b)) {
    samples = pe.Record([&] { return Done(pe, b); }, kMaxSeconds);
  }
  if (a.id != 0) Release(pe, a);
  if (b.id != 0) Release(pe, b);
  return samples;
}

// ---- Signals ----------------------------------------------------------------------------------

double SineAt(double frame, int rateHz) {
  return kAmplitude * std::sin(2.0 * std::numbers::pi * kSineHz * frame / rateHz);
}

// `frames` stereo frames of the sine from frame `from` on, at rateHz.
std::vector<float> StereoSine(long from, long frames, int rateHz) {
  std::vector<float> samples;
  for (long i = from; i < from + frames; ++i) {
    const auto value = static_cast<float>(SineAt(static_cast<double>(i), rateHz));
    samples.insert(samples.end(), {value, value});
  }
  return samples;
}

float LargestDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from,
                        std::size_t count) {
  float largest = 0.0f;
  for (std::size_t i = from; i < from + count && i < a.size() && i < b.size(); ++i) {
    largest = std::max(largest, std::abs(a[i] - b[i]));
  }
  return largest;
}

// The frame after the last one that is not silent.
std::size_t LastSound(const std::vector<float>& samples) {
  const auto last =
      std::find_if(samples.rbegin(), samples.rend(), [](float s) { return s != 0.0f; });
  return static_cast<std::size_t>(samples.rend() - last + 1) / 2;
}

float Peak(const std::vector<float>& samples, std::size_t from) {
  float peak = 0.0f;
  for (std::size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::abs(samples[i]));
  return peak;
}

// The shift (frames, within +-range) at which the left channel of `played` around `centre` best
// matches the sine at the mixing rate: 0 when no frame was inserted or lost before it.
int BestShift(const std::vector<float>& played, long from, long to, int range) {
  int best = 0;
  double bestError = std::numeric_limits<double>::max();
  for (int shift = -range; shift <= range; ++shift) {
    double error = 0.0;
    for (long i = from; i < to; ++i) {
      const double d = played[2 * static_cast<std::size_t>(i)] - SineAt(i + shift, kRate);
      error += d * d;
    }
    if (error < bestError) {
      bestError = error;
      best = shift;
    }
  }
  return best;
}

// ---- Reference decoders: each file alone, by the library that made or reads it ----------------

std::vector<float> SndfileDecode(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
  if (handle == nullptr || info.channels != 2) return {};
  std::vector<float> samples(2 * static_cast<std::size_t>(info.frames));
  samples.resize(2 * static_cast<std::size_t>(sf_readf_float(handle, samples.data(), info.frames)));
  sf_close(handle);
  return samples;
}

std::vector<float> VorbisfileDecode(const std::filesystem::path& file) {
  OggVorbis_File vf;
  if (ov_fopen(file.c_str(), &vf) != 0) return {};
  std::vector<float> samples;
  if (ov_info(&vf, -1)->channels == 2) {
    float** pcm = nullptr;
    int link = 0;
    for (long got; (got = ov_read_float(&vf, &pcm, 4096, &link)) > 0;) {
      for (long i = 0; i < got; ++i) samples.insert(samples.end(), {pcm[0][i], pcm[1][i]});
    }
  }
  ov_clear(&vf);
  return samples;
}

std::vector<float> LibraryDecode(const std::filesystem::path& file, fixtures::Coding coding) {
  switch (coding) {
    case fixtures::Coding::Mp3:
      return Mpg123Reference(file, kRate);
    case fixtures::Coding::OggVorbis:
      return VorbisfileDecode(file);
    case fixtures::Coding::Wav16:
    case fixtures::Coding::Flac16:
    case fixtures::Coding::OggOpus:
      break;
  }
  return SndfileDecode(file);
}

// ---- A sine cut into two files ----------------------------------------------------------------

struct SeamCase {
  const char* name;
  fixtures::Coding coding;
  const char* extension;
  // Largest difference allowed from the sine itself around the seam: 16-bit rounding for the
  // lossless ones, the codec's own error for the lossy ones.
  float fromSine;
};

void PrintTo(const SeamCase& c, std::ostream* os) {
  *os << c.name;
}

class SineCutInTwo : public ::testing::TestWithParam<SeamCase> {
 protected:
  // The cut lies where the sine is far from zero, so a frame lost or doubled there is a step.
  static constexpr long kCutFrame = 30000;
  static constexpr long kTotalFrames = 61000;
  static constexpr long kSeamWindow = 1024;  // frames either side of the cut compared with the sine

  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// The two files, joined by the engine, play as the recording they were cut from: the first file's
// last frame is followed by the second's first, the whole as long as the two decoded alone (their
// encoder's delay and padding removed), and equal to them, concatenated, sample for sample.
TEST_P(SineCutInTwo, PlaysBackAsTheRecordingItWasCutFrom) {
  const SeamCase& c = GetParam();
  ASSERT_GT(std::abs(SineAt(kCutFrame, kRate)), 0.3)
      << "the cut should not be near a zero crossing";
  const auto first = dir_ / (std::string("first.") + c.extension);
  const auto second = dir_ / (std::string("second.") + c.extension);
  ASSERT_TRUE(fixtures::WriteSamples(first, kRate, 2, StereoSine(0, kCutFrame, kRate), c.coding));
  ASSERT_TRUE(fixtures::WriteSamples(
      second, kRate, 2, StereoSine(kCutFrame, kTotalFrames - kCutFrame, kRate), c.coding));

  std::vector<float> reference = LibraryDecode(first, c.coding);
  const std::vector<float> secondAlone = LibraryDecode(second, c.coding);
  EXPECT_EQ(reference.size(), 2u * kCutFrame) << "the first file's delay or padding stayed in";
  EXPECT_EQ(secondAlone.size(), 2u * (kTotalFrames - kCutFrame))
      << "the second file's delay or padding stayed in";
  reference.insert(reference.end(), secondAlone.begin(), secondAlone.end());

  const std::vector<float> joined = PlayJoined(pe_, first, false, second, false);
  ASSERT_GE(joined.size(), reference.size()) << "the second file did not follow the first";
  const float fromFiles = LargestDifference(joined, reference, 0, reference.size());
  EXPECT_LT(fromFiles, 1e-6f) << "differs from the files decoded alone, end to end";
  EXPECT_EQ(Peak(joined, reference.size()), 0.0f) << "sound after the second file's end";

  const std::size_t seamFrom = 2 * (kCutFrame - kSeamWindow);
  const float fromSine =
      LargestDifference(joined, StereoSine(0, kTotalFrames, kRate), seamFrom, 4 * kSeamWindow);
  EXPECT_LT(fromSine, c.fromSine) << "the seam is not the sine's";
  const std::vector<float> sine = StereoSine(0, kTotalFrames, kRate);
  const float middle = LargestDifference(joined, sine, 2 * (kCutFrame / 2), 4 * kSeamWindow);
  const int before = BestShift(joined, kCutFrame - kSeamWindow, kCutFrame, 8);
  const int after = BestShift(joined, kCutFrame, kCutFrame + kSeamWindow, 8);
  EXPECT_EQ(before, 0) << "the first file is not where the sine is";
  EXPECT_EQ(after, 0) << "frames were inserted or lost at the seam";
  std::printf(
      "seam %s: %zu + %zu frames decoded alone (cut %ld + %ld); joined vs alone, "
      "concatenated: max |d| %.3g; vs the sine within %ld frames of the seam: max |d| %.3g "
      "(in the first file's middle: %.3g); best shift before/after the seam: %d/%d "
      "frames\n",
      c.name, reference.size() / 2 - secondAlone.size() / 2, secondAlone.size() / 2, kCutFrame,
      kTotalFrames - kCutFrame, fromFiles, kSeamWindow, fromSine, middle, before, after);
}

const SeamCase kSeamCases[] = {
    {"wav", fixtures::Coding::Wav16, "wav", 1e-4f},
    {"flac", fixtures::Coding::Flac16, "flac", 1e-4f},
    // Each file's own edge, cut from the sine, is coded with more error than its middle.
    {"mp3_lame_tagged", fixtures::Coding::Mp3, "mp3", 0.15f},
    {"ogg_vorbis", fixtures::Coding::OggVorbis, "ogg", 0.05f},
};

INSTANTIATE_TEST_SUITE_P(Formats, SineCutInTwo, ::testing::ValuesIn(kSeamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file at 48 kHz in stereo followed by one at 22.05 kHz in mono, cut from one sine: the mixer
// takes both to its rate and to stereo and the join has no gap. What the resampler does at each
// file's edge is all that differs from the sine; nothing is inserted or lost.
TEST(GaplessRates, ARateAndChannelChangeJoinsWithoutAGap) {
  fixtures::TempDir dir;
  PulledEngine pe;
  constexpr double kFirstSeconds = 0.48;  // ends inside a pass
  constexpr double kSecondSeconds = 0.5;
  constexpr long kCut = static_cast<long>(kFirstSeconds * kRate);
  const auto first = dir / "first.wav";
  const auto second = dir / "second.wav";
  constexpr int kFirstRate = 48000;
  constexpr int kSecondRate = 22050;
  ASSERT_TRUE(fixtures::WriteSamples(
      first, kFirstRate, 2, StereoSine(0, std::lround(kFirstSeconds * kFirstRate), kFirstRate),
      fixtures::Coding::Wav16));
  std::vector<float> mono;
  const long secondStart = std::lround(kFirstSeconds * kSecondRate);
  for (long i = 0; i < std::lround(kSecondSeconds * kSecondRate); ++i) {
    mono.push_back(static_cast<float>(SineAt(static_cast<double>(secondStart + i), kSecondRate)));
  }
  ASSERT_TRUE(fixtures::WriteSamples(second, kSecondRate, 1, mono, fixtures::Coding::Wav16));

  const std::vector<float> joined = PlayJoined(pe, first, false, second, false);
  const long total = std::lround((kFirstSeconds + kSecondSeconds) * kRate);
  ASSERT_GE(joined.size(), 2u * static_cast<std::size_t>(total));
  EXPECT_EQ(Peak(joined, 2 * static_cast<std::size_t>(total)), 0.0f) << "longer than both";
  EXPECT_GT(Peak(joined, 2 * static_cast<std::size_t>(total - 16)), 0.1f) << "shorter than both";
  // No gap: every half period (22 frames at 997 Hz) around the seam holds a loud sample.
  constexpr long kHalfPeriod = 22;
  float quietest = 1.0f;
  for (long from = kCut - 2048; from < kCut + 2048; ++from) {
    float peak = 0.0f;
    for (long i = from; i < from + kHalfPeriod; ++i) {
      peak = std::max(peak, std::abs(joined[2 * static_cast<std::size_t>(i)]));
    }
    quietest = std::min(quietest, peak);
  }
  EXPECT_GT(quietest, 0.3f) << "a gap at the seam";
  // Away from the resampler's edges, each side is the sine where it should be.
  constexpr long kEdge = 64;
  EXPECT_EQ(BestShift(joined, kCut - 2048, kCut - kEdge, 4), 0);
  EXPECT_EQ(BestShift(joined, kCut + kEdge, kCut + 2048, 4), 0);
  const std::vector<float> sine = StereoSine(0, total, kRate);
  const float away =
      std::max(LargestDifference(joined, sine, 2 * (kCut - 2048), 2 * (2048 - kEdge)),
               LargestDifference(joined, sine, 2 * (kCut + kEdge), 2 * (2048 - kEdge)));
  EXPECT_LT(away, 0.01f);
  std::printf(
      "seam 48k stereo -> 22.05k mono: vs the sine beyond %ld frames of the seam: "
      "max |d| %.3g; within them: max |d| %.3g\n",
      kEdge, away, LargestDifference(joined, sine, 2 * (kCut - kEdge), 4 * kEdge));
}

// Opus is coded at 48 kHz only: two Opus files cut from one sine decode to the frames written
// (their pre-skip and end padding left out), and joined at the mixing rate they are, sample for
// sample, each played alone, one after the other, with the sine in place on both sides of the seam.
// libsndfile's Opus writer leaves the last few milliseconds of each file coarse (the error below is
// in the file itself, decoded alone at 48 kHz).
TEST(GaplessOpus, TwoOpusFilesCutFromOneSineJoinAsEachPlaysAlone) {
  fixtures::TempDir dir;
  PulledEngine pe;
  constexpr int kOpusRate = 48000;
  constexpr long kFirstFrames = 23040;  // 0.48 s: the seam falls inside a pass
  constexpr long kSecondFrames = 24000;
  const auto first = dir / "first.opus";
  const auto second = dir / "second.opus";
  ASSERT_TRUE(fixtures::WriteSamples(first, kOpusRate, 2, StereoSine(0, kFirstFrames, kOpusRate),
                                     fixtures::Coding::OggOpus));
  ASSERT_TRUE(fixtures::WriteSamples(second, kOpusRate, 2,
                                     StereoSine(kFirstFrames, kSecondFrames, kOpusRate),
                                     fixtures::Coding::OggOpus));
  const std::vector<float> firstAt48k = SndfileDecode(first);
  EXPECT_EQ(firstAt48k.size(), 2u * kFirstFrames) << "pre-skip or padding stayed in";
  EXPECT_EQ(SndfileDecode(second).size(), 2u * kSecondFrames) << "pre-skip or padding stayed in";

  std::int64_t firstFrames = 0;
  std::int64_t secondFrames = 0;
  std::vector<float> alone = PlayAlone(pe, first, false, firstFrames);
  alone.resize(2 * static_cast<std::size_t>(firstFrames));
  const std::vector<float> secondAlone = PlayAlone(pe, second, false, secondFrames);
  alone.insert(alone.end(), secondAlone.begin(), secondAlone.begin() + 2 * secondFrames);
  const long cut = kFirstFrames * kRate / kOpusRate;
  EXPECT_EQ(firstFrames, cut);
  EXPECT_EQ(secondFrames, kSecondFrames * kRate / kOpusRate);

  const std::vector<float> joined = PlayJoined(pe, first, false, second, false);
  ASSERT_GE(joined.size(), alone.size());
  EXPECT_EQ(LargestDifference(joined, alone, 0, alone.size()), 0.0f)
      << "differs from the files played alone, end to end";
  EXPECT_EQ(Peak(joined, alone.size()), 0.0f) << "sound after the second file's end";
  constexpr long kEdge = 512;  // beyond the coarse end of the first file
  const int before = BestShift(joined, cut - 4096, cut - kEdge, 8);
  const int after = BestShift(joined, cut, cut + 2048, 8);
  EXPECT_EQ(before, 0) << "the first file's pre-skip stayed in";
  EXPECT_EQ(after, 0) << "frames inserted or lost at the seam";
  const std::vector<float> sine = StereoSine(0, cut + 2048, kRate);
  const std::vector<float> sineAt48k = StereoSine(0, kFirstFrames, kOpusRate);
  std::printf(
      "seam opus (48k, played at 44.1k): joined vs alone, concatenated: max |d| %.3g; vs "
      "the sine within 1024 frames of the seam: max |d| %.3g (in the first file's "
      "middle: %.3g; the first file's last 1024 frames decoded alone at 48 kHz: %.3g); "
      "best shift before/after the seam: %d/%d frames\n",
      LargestDifference(joined, alone, 0, alone.size()),
      LargestDifference(joined, sine, 2 * (cut - 1024), 4 * 1024),
      LargestDifference(joined, sine, 2 * (cut / 2), 4 * 1024),
      LargestDifference(firstAt48k, sineAt48k, 2 * (kFirstFrames - 1024), 2 * 1024), before, after);
}

// ---- Modules, MIDI and streams after one another ----------------------------------------------

enum class Kind { kMod, kMidi, kWav };

struct KindsCase {
  const char* name;
  Kind first;
  Kind second;
};

void PrintTo(const KindsCase& c, std::ostream* os) {
  *os << c.name;
}

class KindsJoined : public ::testing::TestWithParam<KindsCase> {
 protected:
  std::filesystem::path Make(Kind kind, const std::string& name, double seconds) {
    static constexpr const char* kExtensions[] = {".mod", ".mid", ".wav"};
    const auto file = dir_ / (name + kExtensions[static_cast<int>(kind)]);
    bool made = false;
    switch (kind) {
      case Kind::kMod:
        made = fixtures::WriteSineMod(file, seconds).has_value();
        break;
      case Kind::kMidi:
        made = fixtures::WriteMidi(file, 69, seconds).has_value();
        break;
      case Kind::kWav:
        made = fixtures::WriteSineWav(file, {.freqHz = kSineHz, .seconds = seconds});
        break;
    }
    return made ? file : std::filesystem::path{};
  }
  static bool IsModule(Kind kind) { return kind != Kind::kWav; }

  fixtures::TempDir dir_;
  PulledEngine pe_;
};

// Each piece sounds as it does alone, the second from the frame after the first one's last: no
// silence comes between them beyond what the first one ends with itself (a MIDI file's release, a
// module's fade).
TEST_P(KindsJoined, EachSoundsAsAloneAndTheSecondFollowsTheFirstsLastFrame) {
  const KindsCase& c = GetParam();
  const auto first = Make(c.first, "a", 1.0);
  const auto second = Make(c.second, "b", 0.7);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  std::int64_t firstFrames = 0;
  std::int64_t secondFrames = 0;
  const std::vector<float> firstAlone = PlayAlone(pe_, first, IsModule(c.first), firstFrames);
  const std::vector<float> secondAlone = PlayAlone(pe_, second, IsModule(c.second), secondFrames);
  ASSERT_FALSE(firstAlone.empty());
  ASSERT_FALSE(secondAlone.empty());
  const std::vector<float> joined =
      PlayJoined(pe_, first, IsModule(c.first), second, IsModule(c.second));
  ASSERT_FALSE(joined.empty()) << "not joined";

  // Where the second begins in the joined output: the first frame from which it sounds as alone,
  // looked for from a little before the first one's last sound (the two may begin alike).
  constexpr std::size_t kProbe = 256;  // frames compared to find it
  const std::size_t frames = joined.size() / 2;
  std::size_t start = LastSound(firstAlone);
  start -= std::min(start, static_cast<std::size_t>(kRate / 10));
  while (start + kProbe < frames &&
         !std::equal(secondAlone.begin(), secondAlone.begin() + 2 * kProbe,
                     joined.begin() + 2 * static_cast<long>(start))) {
    ++start;
  }
  ASSERT_LT(start + kProbe, frames) << "the second piece is not in the joined output";
  EXPECT_EQ(static_cast<std::int64_t>(start), firstFrames)
      << "the second piece does not start on the frame after the first one's last";
  // Up to there, the first piece as alone; after there in its lone render, only the mixer's silence
  // (nothing of it was lost).
  EXPECT_EQ(LargestDifference(joined, firstAlone, 0, 2 * start), 0.0f);
  EXPECT_EQ(Peak(firstAlone, 2 * start), 0.0f) << "the first piece was cut short";
  // From there on, the second as alone.
  const std::vector<float> rest(joined.begin() + 2 * static_cast<long>(start), joined.end());
  const std::size_t common = std::min(rest.size(), secondAlone.size());
  EXPECT_EQ(LargestDifference(rest, secondAlone, 0, common), 0.0f);
  EXPECT_EQ(Peak(rest, common), 0.0f);
  EXPECT_EQ(Peak(secondAlone, common), 0.0f);
}

const KindsCase kKindsCases[] = {
    {"mod_then_mod", Kind::kMod, Kind::kMod},   {"midi_then_mod", Kind::kMidi, Kind::kMod},
    {"mod_then_midi", Kind::kMod, Kind::kMidi}, {"wav_then_mod", Kind::kWav, Kind::kMod},
    {"midi_then_wav", Kind::kMidi, Kind::kWav},
};

INSTANTIATE_TEST_SUITE_P(Pairs, KindsJoined, ::testing::ValuesIn(kKindsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The queue itself -------------------------------------------------------------------------

class GaplessQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "a.wav", {.freqHz = kSineHz, .seconds = 0.5}));
    ASSERT_TRUE(fixtures::WriteSineWav(dir_ / "b.wav", {.freqHz = 440.0, .seconds = 0.5}));
  }
  StreamHandle Stream(PulledEngine& pe, const char* name) {
    return pe->OpenStream((dir_ / name).string(), SE_2D, 0);
  }

  fixtures::TempDir dir_;
};

// Off (the default) nothing joins; a looping piece never ends, so nothing can follow it.
TEST_F(GaplessQueue, RefusedWhileOffAndAfterALoopingPiece) {
  PulledEngine pe;
  const StreamHandle a = Stream(pe, "a.wav");
  const StreamHandle b = Stream(pe, "b.wav");
  ASSERT_GE(pe->PlayStream(SE_FREE, a), 0);
  EXPECT_FALSE(pe->QueueNext(a, b));
  EXPECT_EQ(pe->GetNextState(a), FollowState::kNone);
  pe->SetGapless(true);
  ASSERT_TRUE(pe->SetStreamLooping(a, true));
  EXPECT_FALSE(pe->QueueNext(a, b));
  ASSERT_TRUE(pe->SetStreamLooping(a, false));
  EXPECT_FALSE(pe->QueueNext(a, a));
  EXPECT_TRUE(pe->QueueNext(a, b));
  EXPECT_FALSE(pe->QueueNext(a, b)) << "queued twice";
  EXPECT_EQ(pe->GetNextState(a), FollowState::kWaiting);
}

// Stopped before its end, the first piece takes its follower back: nothing more sounds, and the
// follower, loaded and stopped, plays from its beginning when asked.
TEST_F(GaplessQueue, StoppingTheFirstTakesTheFollowerBack) {
  PulledEngine pe;
  pe->SetGapless(true);
  const StreamHandle a = Stream(pe, "a.wav");
  const StreamHandle b = Stream(pe, "b.wav");
  ASSERT_GE(pe->PlayStream(SE_FREE, a), 0);
  ASSERT_TRUE(pe->QueueNext(a, b));
  pe.RenderMs(200);
  ASSERT_TRUE(pe->StopStream(a));
  EXPECT_EQ(pe->GetNextState(a), FollowState::kNone);
  EXPECT_EQ(pe.RenderMs(1000), 0.0f) << "the follower sounded after the first was stopped";
  ASSERT_GE(pe->PlayStream(SE_FREE, b), 0);
  EXPECT_GT(pe.RenderMs(50), 0.4f);
  EXPECT_LT(pe->GetStreamTime(b), 100);
}

// Released while it waits, the follower is forgotten: the first piece ends alone.
TEST_F(GaplessQueue, ReleasingTheFollowerLeavesTheFirstToEndAlone) {
  PulledEngine pe;
  pe->SetGapless(true);
  const StreamHandle a = Stream(pe, "a.wav");
  const StreamHandle b = Stream(pe, "b.wav");
  ASSERT_GE(pe->PlayStream(SE_FREE, a), 0);
  ASSERT_TRUE(pe->QueueNext(a, b));
  pe->CloseStream(b);
  EXPECT_EQ(pe->GetNextState(a), FollowState::kNone);
  const long frames =
      pe.RenderUntil([&] { return pe->GetStreamTime(a) >= pe->GetStreamLengthMs(a); }, kMaxSeconds);
  EXPECT_GT(frames, 0);
  EXPECT_EQ(pe.RenderMs(200), 0.0f);
}

// With an output that holds 4096 frames before they are heard, the follower is mixed that long
// before it is heard; heard exactly when the first piece's time reaches its length, at its start.
TEST_F(GaplessQueue, HeardWhenTheFirstPiecesTimeReachesItsLength) {
  PulledEngine pe(PulledEngine::Options{.latencyFrames = 4096, .blockFrames = 256});
  pe->SetGapless(true);
  const StreamHandle a = Stream(pe, "a.wav");
  const StreamHandle b = Stream(pe, "b.wav");
  ASSERT_GE(pe->PlayStream(SE_FREE, a), 0);
  ASSERT_TRUE(pe->QueueNext(a, b));
  ASSERT_GT(
      pe.RenderUntil([&] { return pe->GetNextState(a) != FollowState::kWaiting; }, kMaxSeconds), 0);
  EXPECT_EQ(pe->GetNextState(a), FollowState::kMixed);
  EXPECT_LT(pe->GetStreamTime(a), pe->GetStreamLengthMs(a))
      << "the first piece's end is not heard yet";
  EXPECT_EQ(pe->GetStreamTime(b), 0);
  const long mixedAhead =
      pe.RenderUntil([&] { return pe->GetNextState(a) == FollowState::kHeard; }, kMaxSeconds);
  EXPECT_GE(mixedAhead, 4096 - 256);
  EXPECT_LE(mixedAhead, 4096 + 256);
  EXPECT_GE(pe->GetStreamTime(a), pe->GetStreamLengthMs(a));
  EXPECT_LT(pe->GetStreamTime(b), 10) << "heard late";
}

}  // namespace
