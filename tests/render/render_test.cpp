// mirelune --render, as a user runs it (the program, without a display or sound device), and the
// videos it writes decoded back with libavcodec: in step with the sound, the sound itself, the
// length, the picture, and what bad input does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "decoded_video.h"
#include "engine/audio_engine.h"
#include "engine/output/offline_output.h"
#include "fixtures.h"
#include "pulled_engine.h"
#include "render/video_renderer.h"
#include "view/spectrum_history.h"
#include "view/waterfall_raster.h"

extern char** environ;

namespace {

constexpr int kRateHz = 44100;

// A click track: silence with short full-scale bursts of a 1 kHz tone (50 ms each) at known
// times, far enough apart that the waterfall is dark again (31 rows) before the next one.
struct ClickTrack {
  std::vector<double> clicks;  // seconds
  double seconds;
};

bool WriteClickTrack(const std::filesystem::path& file, const ClickTrack& track) {
  const auto frames = static_cast<std::size_t>(std::lround(track.seconds * kRateHz));
  std::vector<float> samples(2 * frames, 0.0f);
  for (double click : track.clicks) {
    const auto first = static_cast<std::size_t>(std::lround(click * kRateHz));
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.05 * kRateHz); ++i) {
      const float value = static_cast<float>(0.9 * std::sin(2 * M_PI * 1000.0 * i / kRateHz));
      samples[2 * (first + i)] = samples[2 * (first + i) + 1] = value;
    }
  }
  return fixtures::WriteFloatWav(file, kRateHz, 2, samples);
}

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string errors;
};

// The program with `args`, no shell, without a display or sound server in its environment; its
// stderr collected. `whileRunning` (optional) gets the pid and the stderr file's path.
ProgramRun RunProgram(
    const std::vector<std::string>& args, const std::filesystem::path& folder,
    const std::function<void(pid_t, const std::filesystem::path&)>& whileRunning = {},
    bool inFolder = false) {
  const std::filesystem::path errors = folder / "stderr.txt";
  std::vector<std::string> all = {MIRELUNE_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"HOME=" + folder.string(),
                                  "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                  "SDL_AUDIODRIVER=none-at-all", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (inFolder) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  ProgramRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  if (whileRunning) whileRunning(pid, errors);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(errors);
  run.errors.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

std::set<std::string> Listing(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// How much of a picture is lit: the share of pixels brighter than the compression's noise on black.
double LitShare(const std::vector<std::uint8_t>& rgb) {
  std::size_t lit = 0;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    if (rgb[i] + rgb[i + 1] + rgb[i + 2] > 96) ++lit;
  }
  return static_cast<double>(lit) / static_cast<double>(rgb.size() / 3);
}

// How much of a picture shows loud bins: the share of pixels with a strong red (the palette's
// upper half, yellow to red; a silent linear spectrum lies flat in the palette's green, red 0).
double LoudShare(const std::vector<std::uint8_t>& rgb) {
  std::size_t loud = 0;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    if (rgb[i] > 160) ++loud;
  }
  return static_cast<double>(loud) / static_cast<double>(rgb.size() / 3);
}

class RenderTest : public ::testing::Test {
 protected:
  fixtures::TempDir dir;
};

// Each burst's first lit frame: the frame of its moment, within one.
TEST_F(RenderTest, EachClickLightsTheFrontRowInItsOwnFrame) {
  const ClickTrack track{{0.5, 1.9, 3.3}, 4.5};
  ASSERT_TRUE(WriteClickTrack(dir / "clicks.wav", track));
  for (const int fps : {30, 60}) {
    const std::filesystem::path out = dir / ("clicks" + std::to_string(fps) + ".mkv");
    const ProgramRun run =
        RunProgram({"--render", out.string(), "--size", "160x90", "--fps", std::to_string(fps),
                    "--axis", "linear", (dir / "clicks.wav").string()},
                   dir.path());
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::optional<DecodedVideo> video = DecodeVideo(out);
    ASSERT_TRUE(video);
    std::vector<int> firstLit;
    bool dark = true;
    for (std::size_t n = 0; n < video->pictures.size(); ++n) {
      const bool lit = LoudShare(video->pictures[n]) > 0.001;
      if (lit && dark) firstLit.push_back(static_cast<int>(n));
      dark = !lit;
    }
    ASSERT_EQ(firstLit.size(), track.clicks.size()) << fps << " fps";
    for (std::size_t i = 0; i < firstLit.size(); ++i) {
      EXPECT_NEAR(firstLit[i], track.clicks[i] * fps, 1.0) << fps << " fps, click " << i;
    }
  }
}

// The .mkv's FLAC is the engine's own render at 24 bits, sample for sample, and as long as the
// piece; the .mp4's frames and duration follow the length and the rate, its index at the front.
TEST_F(RenderTest, TheSoundIsTheEnginesRenderAndTheLengthIsThePieces) {
  const std::filesystem::path song = dir / "song.mod";
  const std::optional<fixtures::ToneFile> tone = fixtures::WriteSineMod(song, 2.0);
  ASSERT_TRUE(tone);
  for (const char* name : {"song.mkv", "song.mp4"}) {
    const ProgramRun run = RunProgram(
        {"--render", (dir / name).string(), "--size", "128x72", "--fps", "25", song.string()},
        dir.path());
    ASSERT_EQ(run.status, 0) << run.errors;
  }

  // The engine's render of the same module, pulled the way the tests pull it.
  PulledEngine rig;
  ASSERT_TRUE(rig.ready());
  const ModuleHandle module = rig->LoadModule(song.string());
  ASSERT_TRUE(rig->SetModuleLooping(module, false) && rig->PlayModule(module));
  const std::int32_t lengthMs = rig->GetModuleLengthMs(module);
  const std::vector<float> reference =
      rig.Record([&] { return rig->IsModuleFinished(module); }, 30.0);
  const std::size_t pieceFrames = static_cast<std::size_t>(lengthMs) * kRateHz / 1000;
  ASSERT_GE(reference.size(), 2 * pieceFrames);

  const std::optional<DecodedVideo> mkv = DecodeVideo(dir / "song.mkv");
  ASSERT_TRUE(mkv);
  EXPECT_EQ(mkv->audioCodec, "flac");
  EXPECT_EQ(mkv->videoCodec, "h264");
  EXPECT_EQ(mkv->sampleRateHz, kRateHz);
  ASSERT_EQ(mkv->pcm.size(), 2 * pieceFrames);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < mkv->pcm.size(); ++i) {
    const double expected =
        std::clamp(std::nearbyint(reference[i] * 8388608.0), -8388608.0, 8388607.0);
    if (mkv->pcm[i] / 256 != static_cast<std::int32_t>(expected)) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  double loudest = 0;
  for (std::int32_t s : mkv->pcm) loudest = std::max(loudest, std::abs(s / 2147483648.0));
  EXPECT_GT(loudest, 0.1) << "the tone is there";

  const std::optional<DecodedVideo> mp4 = DecodeVideo(dir / "song.mp4");
  ASSERT_TRUE(mp4);
  EXPECT_EQ(mp4->audioCodec, "aac");
  EXPECT_EQ(mp4->width, 128);
  EXPECT_EQ(mp4->height, 72);
  EXPECT_DOUBLE_EQ(mp4->fps, 25.0);
  const double lengthSeconds = lengthMs / 1000.0;
  EXPECT_NEAR(static_cast<double>(mp4->pictures.size()), lengthSeconds * 25, 1.0);
  EXPECT_NEAR(mp4->durationSeconds, lengthSeconds, 1.0 / 25);
  const std::vector<std::string> boxes = Mp4Boxes(dir / "song.mp4");
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat) << "the index comes first, so the video streams";
}

// The history the window would show at frame n of a render at `fps`, drawn by the CPU's raster:
// each row the spectrum centred on its frame's moment.
std::vector<std::uint8_t> RasterPicture(const std::filesystem::path& music, int fps, int frame,
                                        int width, int height, TFrequencyAxis axis) {
  auto owned = std::make_unique<OfflineOutput>();
  OfflineOutput& output = *owned;
  AudioEngine engine(std::move(owned));
  engine.Init(kRateHz, 32, 0);
  engine.SetUnitActive(engine.GetAnalyzerUnit(), true);
  const StreamHandle stream = engine.OpenStream(music.string(), SE_2D, 0);
  engine.PlayStream(SE_FREE, stream);
  TSpectrumHistory history(engine);
  history.FFrequencyAxis = axis;
  std::vector<float> block(2 * 512);
  for (int n = 0; n <= frame; ++n) {
    const std::int64_t moment = (static_cast<std::int64_t>(n) * kRateHz + fps / 2) / fps;
    while (output.pulled() < moment + 8192) output.Pull(block.data(), 512);
    history.CaptureSpectrum(axis == faMusical ? engine.GetMusicalSpectrumCentredOn(moment)
                                              : engine.GetSpectrumCentredOn(moment));
  }
  TWaterfallRaster raster;
  raster.SetupProjection(width, height, 1.0);
  raster.Draw(history, TWaterfallLook{});
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* pixel = raster.Columns() + 4 * (static_cast<std::size_t>(x) * height + y);
      std::copy(pixel, pixel + 3,
                rgb.data() + 3 * ((static_cast<std::size_t>(height - 1 - y)) * width + x));
    }
  }
  return rgb;
}

// A frame decoded back is the CPU's picture of the same history, after compression; the same
// picture upside down is not (so the likeness is not the black background's).
TEST_F(RenderTest, AFrameDecodedBackIsTheRastersPictureOfTheSameHistory) {
  const std::filesystem::path noise = dir / "noise.wav";
  ASSERT_TRUE(fixtures::WriteBrownNoiseWav(noise, 2.0, 7));
  constexpr int kWidth = 320, kHeight = 180, kFps = 30, kFrame = 40;
  for (const TFrequencyAxis axis : {faLinear, faMusical}) {
    const char* axisName = axis == faMusical ? "musical" : "linear";
    const std::filesystem::path out = dir / (std::string(axisName) + ".mp4");
    const ProgramRun run = RunProgram({"--render", out.string(), "--size", "320x180", "--fps", "30",
                                       "--axis", axisName, noise.string()},
                                      dir.path());
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::optional<DecodedVideo> video = DecodeVideo(out);
    ASSERT_TRUE(video);
    ASSERT_GT(video->pictures.size(), static_cast<std::size_t>(kFrame));
    const std::vector<std::uint8_t> expected =
        RasterPicture(noise, kFps, kFrame, kWidth, kHeight, axis);
    EXPECT_GT(LitShare(expected), 0.1) << axisName << ": the relief fills the picture";
    EXPECT_GE(LumaSsim(video->pictures[kFrame], expected, kWidth, kHeight), 0.95) << axisName;
    std::vector<std::uint8_t> flipped(expected.size());
    for (int y = 0; y < kHeight; ++y) {
      std::copy_n(expected.begin() + static_cast<std::ptrdiff_t>(y) * kWidth * 3, kWidth * 3,
                  flipped.begin() + static_cast<std::ptrdiff_t>(kHeight - 1 - y) * kWidth * 3);
    }
    EXPECT_LT(LumaSsim(video->pictures[kFrame], flipped, kWidth, kHeight), 0.8) << axisName;
  }
}

// --scale on: the same frame with grey ticks and labels added in the black under the front edge,
// drawn without a display (the program runs on Qt's offscreen platform for the font).
TEST_F(RenderTest, TheScaleIsLaidOverTheFramesInGrey) {
  const std::filesystem::path noise = dir / "noise.wav";
  ASSERT_TRUE(fixtures::WriteBrownNoiseWav(noise, 2.0, 7));
  constexpr int kFrame = 40;
  std::vector<std::vector<std::uint8_t>> frames;
  for (const char* scale : {"off", "on"}) {
    const std::filesystem::path out = dir / (std::string("scale-") + scale + ".mkv");
    const ProgramRun run =
        RunProgram({"--render", out.string(), "--size", "640x360", "--fps", "30", "--axis",
                    "musical", "--scale", scale, noise.string()},
                   dir.path());
    ASSERT_EQ(run.status, 0) << scale << ": " << run.errors;
    const std::optional<DecodedVideo> video = DecodeVideo(out);
    ASSERT_TRUE(video);
    ASSERT_GT(video->pictures.size(), static_cast<std::size_t>(kFrame));
    frames.push_back(video->pictures[kFrame]);
  }
  const std::vector<std::uint8_t>& plain = frames[0];
  const std::vector<std::uint8_t>& scaled = frames[1];
  ASSERT_EQ(plain.size(), scaled.size());
  std::size_t added = 0;
  std::size_t grey = 0;
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    const int before = plain[i] + plain[i + 1] + plain[i + 2];
    const int after = scaled[i] + scaled[i + 1] + scaled[i + 2];
    if (before > 96 || after - before < 150) continue;  // only what lights up on black
    ++added;
    const int r = scaled[i], g = scaled[i + 1], b = scaled[i + 2];
    if (std::abs(r - g) < 40 && std::abs(g - b) < 40) ++grey;
  }
  EXPECT_GT(added, 300u) << "the ticks and labels show";
  EXPECT_GT(grey, added * 9 / 10) << "in grey";
}

// Bad input: one line on stderr saying why, a non-zero exit, and nothing new in the folder.
TEST_F(RenderTest, BadInputSaysWhyInOneLineAndLeavesNoFile) {
  const std::filesystem::path music = dir / "tone.wav";
  ASSERT_TRUE(fixtures::WriteSineWav(music, {.seconds = 0.5}));
  std::filesystem::create_directory(dir / "folder");
  { std::ofstream(dir / "not-a-folder") << "x"; }
  { std::ofstream(dir / "garbage.wav") << "this is not a sound file"; }
  const std::string out = (dir / "out.mp4").string();
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--render", out, (dir / "missing.wav").string()}, "cannot open"},
      {{"--render", out, (dir / "garbage.wav").string()}, "cannot open"},
      {{"--render", out, (dir / "folder").string()}, "cannot open"},
      {{"--render", (dir / "out.avi").string(), music.string()}, ".mp4 or .mkv"},
      {{"--render", (dir / "not-a-folder" / "out.mp4").string(), music.string()},
       "cannot write in"},
      {{"--render", (dir / "no-such-folder" / "out.mkv").string(), music.string()},
       "cannot write in"},
      {{"--render", (dir / "folder").string() + "/", music.string()}, "mp4 or .mkv"},
      {{"--render", music.string() + ".mp4", "--size", "32x32", music.string()}, "64 to 7680"},
      {{"--render", out, "--size", "1281x720", music.string()}, "even"},
      {{"--render", out, "--size", "8000x720", music.string()}, "64 to 7680"},
      {{"--render", out, "--size", "640x5000", music.string()}, "64 to 4320"},
      {{"--render", out, "--size", "big", music.string()}, "WIDTHxHEIGHT"},
      {{"--render", out, "--fps", "0", music.string()}, "10 to 240"},
      {{"--render", out, "--fps", "1000", music.string()}, "10 to 240"},
      {{"--render", out, "--axis", "sideways", music.string()}, "linear or musical"},
      {{"--render", out, music.string(), music.string()}, "exactly one FILE"},
      {{"--size", "640x360", music.string()}, "--size needs --render"},
  };
  const std::set<std::string> before = Listing(dir.path());
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const ProgramRun run = RunProgram(c.args, dir.path());
    EXPECT_NE(run.status, 0) << shown;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << shown << run.errors;
    EXPECT_TRUE(run.errors.starts_with("mirelune: ")) << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << shown << run.errors;
    std::set<std::string> after = Listing(dir.path());
    after.erase("stderr.txt");
    std::set<std::string> expected = before;
    expected.erase("stderr.txt");
    EXPECT_EQ(after, expected) << shown;
  }
  EXPECT_TRUE(Listing(dir / "folder").empty());
}

// The output is the music file itself: refused before anything is written, the music kept.
TEST_F(RenderTest, TheMusicFileIsNeverTheOutput) {
  const std::filesystem::path music = dir / "tone.mkv";
  ASSERT_TRUE(fixtures::WriteSineWav(music, {.seconds = 0.5}));
  const auto size = std::filesystem::file_size(music);
  const ProgramRun run = RunProgram({"--render", music.string(), music.string()}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("is the music file itself"), std::string::npos) << run.errors;
  EXPECT_EQ(std::filesystem::file_size(music), size);
}

// The output's name is a file's name and nothing else: names that FFmpeg would read as a protocol
// or a device make files of those names in the current folder.
TEST_F(RenderTest, TheOutputNameIsOnlyAPath) {
  ASSERT_TRUE(fixtures::WriteSineWav(dir / "tone.wav", {.seconds = 0.3}));
  for (const char* name : {"pipe:1.mkv", "file:x.mp4", "http:x.mkv"}) {
    const ProgramRun run = RunProgram(
        {"--render", name, "--size", "64x64", "--fps", "10", "tone.wav"}, dir.path(), {}, true);
    EXPECT_EQ(run.status, 0) << name << ": " << run.errors;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
    EXPECT_TRUE(DecodeVideo(dir / name)) << name;
  }
}

// Ctrl+C stops the render at the next frame: exit 130, one line, and no file under either name.
TEST_F(RenderTest, CtrlCStopsAndLeavesNoFile) {
  const std::filesystem::path music = dir / "long.wav";
  ASSERT_TRUE(fixtures::WriteBrownNoiseWav(music, 120.0, 3));
  const std::filesystem::path out = dir / "long.mp4";
  const ProgramRun run =
      RunProgram({"--render", out.string(), "--size", "320x180", "--fps", "30", music.string()},
                 dir.path(), [](pid_t pid, const std::filesystem::path& errors) {
                   // The first progress line (a tenth of the piece) says the render runs.
                   for (int i = 0; i < 6000; ++i) {
                     std::ifstream in(errors);
                     const std::string text(std::istreambuf_iterator<char>(in), {});
                     if (text.find("rendering") != std::string::npos) break;
                     usleep(10'000);
                   }
                   kill(pid, SIGINT);
                 });
  EXPECT_EQ(run.status, 130) << run.errors;
  EXPECT_NE(run.errors.find("render stopped"), std::string::npos) << run.errors;
  std::set<std::string> left = Listing(dir.path());
  EXPECT_EQ(left.count("long.mp4"), 0u);
  for (const std::string& name : left) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// In the library too: a stop asked from the progress leaves no file, and a complete render
// replaces an earlier file of the same name only at its end.
TEST_F(RenderTest, AStoppedRenderKeepsWhatWasThere) {
  const std::filesystem::path music = dir / "tone.wav";
  ASSERT_TRUE(fixtures::WriteSineWav(music, {.seconds = 2.0}));
  const std::filesystem::path out = dir / "tone.mp4";
  { std::ofstream(out) << "an earlier video"; }
  TVideoRequest request;
  request.Music = music;
  request.Output = out;
  request.Width = 128;
  request.Height = 72;
  request.Fps = 30;
  std::atomic<bool> stop{false};
  const TRenderOutcome stopped = RenderVideo(
      request, [&stop](const TRenderProgress& p) { stop = p.Frame >= 10; }, stop);
  EXPECT_EQ(stopped.End, TRenderEnd::reStopped);
  EXPECT_EQ(stopped.Frames, 10);
  EXPECT_EQ(std::filesystem::file_size(out), std::string("an earlier video").size());
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"tone.mp4", "tone.wav"}));

  stop = false;
  const TRenderOutcome done = RenderVideo(request, {}, stop);
  EXPECT_EQ(done.End, TRenderEnd::reDone) << done.Reason;
  EXPECT_EQ(done.Frames, 60);
  const std::optional<DecodedVideo> video = DecodeVideo(out);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->pictures.size(), 60u);
}

}  // namespace
