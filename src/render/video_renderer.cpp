#include "render/video_renderer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <QImage>
#include <QPainter>

#include "engine/audio_engine.h"
#include "engine/output/offline_output.h"
#include "player/music_player.h"
#include "render/thread_clock.h"
#include "view/scale_painter.h"
#include "view/spectrum_history.h"
#include "view/waterfall_raster.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRateHz = 44100;
constexpr int kStreamChannels = 32;
constexpr std::size_t kBlockFrames = 1024;  // frames mixed per pull
// Frames mixed past a picture's moment before its spectrum is taken: half the linear window (512)
// and half the musical analysis' longest window with its filters' delay (about 4,300), with room
// to spare; well within the analyzer's ring (16,384).
constexpr std::int64_t kLeadFrames = 8192;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TRenderOutcome Failed(std::string reason, bool said = false) {
  TRenderOutcome outcome;
  outcome.End = TRenderEnd::reFailed;
  outcome.Reason = std::move(reason);
  outcome.ReasonSaid = said;
  return outcome;
}

// A file of the output's folder under a name of its own, made here (so that it is ours and new),
// removed when this goes unless Keep moved it to the output.
class TTemporaryFile {
 public:
  // Empty path and the system's reason when the folder cannot be written.
  static std::pair<std::unique_ptr<TTemporaryFile>, std::string> MakeBeside(
      const std::filesystem::path& output) {
    const std::filesystem::path folder = std::filesystem::absolute(output).parent_path();
    const std::string stem =
        "." + output.filename().string() + ".render-" + std::to_string(::getpid()) + "-";
    std::string reason;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path path = folder / (stem + std::to_string(attempt) + ".part");
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        return {std::unique_ptr<TTemporaryFile>(new TTemporaryFile(std::move(path))),
                std::string()};
      }
      reason = std::strerror(errno);
      if (errno != EEXIST) break;
    }
    return {nullptr, reason};
  }
  ~TTemporaryFile() {
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  const std::filesystem::path& path() const { return path_; }
  // Moves the file to `output` (replacing what was there); the system's reason when it cannot.
  std::string Keep(const std::filesystem::path& output) {
    std::error_code error;
    std::filesystem::rename(path_, output, error);
    if (error) return error.message();
    kept_ = true;
    return {};
  }

 private:
  explicit TTemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool kept_ = false;
};

// The piece loaded as the player loads it (a module by its name's extension, a stream otherwise)
// and started from its beginning.
class TPiece {
 public:
  TPiece(AudioEngine& engine, const TVideoRequest& request) : engine_(engine) {
    const std::string file = request.Music.string();
    asModule_ = TMusicPlayer::IsModuleExt(TMusicPlayer::ExtractFileExt(file));
    if (asModule_) {
      module_ = engine.LoadModule(file);
      if (module_ == ModuleHandle::None) return;
      if (request.Subsong >= 0 && !engine.SelectModuleSubsong(module_, request.Subsong)) {
        badSubsong_ = true;
        return;
      }
      started_ = engine.SetModuleLooping(module_, false) && engine.PlayModule(module_);
      lengthMs_ = engine.GetModuleLengthMs(module_);
    } else {
      stream_ = engine.OpenStream(file, SE_2D, 0);
      if (stream_ == StreamHandle::None) return;
      started_ = engine.PlayStream(SE_FREE, stream_) >= 0;
      lengthMs_ = engine.GetStreamLengthMs(stream_);
    }
  }
  ~TPiece() {
    if (module_ != ModuleHandle::None) engine_.FreeModule(module_);
    if (stream_ != StreamHandle::None) engine_.CloseStream(stream_);
  }
  bool opened() const { return module_ != ModuleHandle::None || stream_ != StreamHandle::None; }
  bool started() const { return started_; }
  bool badSubsong() const { return badSubsong_; }
  std::int32_t lengthMs() const { return lengthMs_; }

 private:
  AudioEngine& engine_;
  bool asModule_ = false;
  ModuleHandle module_ = ModuleHandle::None;
  StreamHandle stream_ = StreamHandle::None;
  bool started_ = false;
  bool badSubsong_ = false;
  std::int32_t lengthMs_ = -1;
};

// The engine, the history, the raster and the encoder, driven one video frame at a time.
class TFrameLoop {
 public:
  TFrameLoop(const TVideoRequest& request, AudioEngine& engine, OfflineOutput& output,
             TVideoEncoder& encoder, std::int64_t soundFrames)
      : request_(request),
        engine_(engine),
        output_(output),
        encoder_(encoder),
        history_(engine),
        soundFrames_(soundFrames),
        block_(2 * kBlockFrames) {
    ApplyPictureChoices(request.Picture, history_, look_);
    // Every frame in two halves, on this thread and the raster's worker: x264's threads and this
    // one rarely keep both cores busy between them, and the render waits on the drawing.
    raster_.SetOneThreadPixels(0);
    raster_.SetupProjection(request.Width, request.Height, 1.0);
    if (request.Picture.ShowScale) PaintScale();
  }

  // Frame n: the sound mixed far enough past its moment, the spectrum centred on the moment into
  // the history, the waterfall drawn and encoded.
  Result<void> Frame(std::int64_t n) {
    const std::int64_t moment = (n * kRateHz + request_.Fps / 2) / request_.Fps;
    if (Result<void> mixed = MixUntil(moment + kLeadFrames); !mixed) return mixed;
    double start = ThreadCpuSeconds();
    history_.CaptureSpectrum(history_.FFrequencyAxis == faMusical
                                 ? engine_.GetMusicalSpectrumCentredOn(moment)
                                 : engine_.GetSpectrumCentredOn(moment));
    times_.Spectra += ThreadCpuSeconds() - start;
    start = ThreadCpuSeconds();
    raster_.Draw(history_, look_);
    LayScale();
    times_.Drawing += ThreadCpuSeconds() - start;
    return encoder_.AddPicture(FramePixels());
  }

  // The scale along the front edge, as the window paints it (scale_painter), painted once: the
  // camera and the axis stay as they are for the whole video. Kept as the pixels it covers.
  void PaintScale() {
    QImage layer(request_.Width, request_.Height, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    const QRect painted =
        scale_painter::PaintScale(painter, layer.size(), 1.0,
                                  waterfall_scene::ViewProjection(request_.Width, request_.Height,
                                                                  look_.FCamera),
                                  request_.Picture.Axis);
    painter.end();
    for (int y = painted.top(); y <= painted.bottom(); ++y) {
      for (int x = painted.left(); x <= painted.right(); ++x) {
        const QRgb pixel = layer.pixel(x, y);
        if (qAlpha(pixel) == 0) continue;
        scale_.push_back({x, request_.Height - 1 - y, pixel});
      }
    }
    if (!scale_.empty()) frame_.resize(static_cast<std::size_t>(request_.Width) * request_.Height);
  }

  // The scale laid over the drawn frame (in the black under the front edge; blended by its own
  // alpha).
  void LayScale() {
    if (scale_.empty()) return;
    const auto* drawn = reinterpret_cast<const std::uint32_t*>(raster_.Columns());
    std::copy(drawn, drawn + frame_.size(), frame_.begin());
    auto* bytes = reinterpret_cast<std::uint8_t*>(frame_.data());
    for (const TScalePixel& p : scale_) {
      std::uint8_t* at = bytes + 4 * (static_cast<std::size_t>(p.X) * request_.Height + p.Row);
      const int keep = 255 - qAlpha(p.Colour);  // premultiplied: add the colour, keep the rest
      at[0] = static_cast<std::uint8_t>(qRed(p.Colour) + at[0] * keep / 255);
      at[1] = static_cast<std::uint8_t>(qGreen(p.Colour) + at[1] * keep / 255);
      at[2] = static_cast<std::uint8_t>(qBlue(p.Colour) + at[2] * keep / 255);
    }
  }

  const std::uint8_t* FramePixels() const {
    return scale_.empty() ? raster_.Columns() : reinterpret_cast<const std::uint8_t*>(frame_.data());
  }

  // The rest of the piece's sound, after the last picture.
  Result<void> MixToTheEnd() { return MixUntil(soundFrames_); }

  TRenderTimes Times() const {
    TRenderTimes times = times_;
    times.Conversion = encoder_.ConversionSeconds();
    times.Encoding = encoder_.EncodingSeconds();
    return times;
  }

 private:
  // Pulls whole blocks until `frame` has been mixed; what lies within the piece goes to the file.
  Result<void> MixUntil(std::int64_t frame) {
    while (output_.pulled() < frame) {
      const std::int64_t first = output_.pulled();
      const double start = ThreadCpuSeconds();
      output_.Pull(block_.data(), kBlockFrames);
      times_.Engine += ThreadCpuSeconds() - start;
      const std::int64_t wanted = std::clamp<std::int64_t>(soundFrames_ - first, 0,
                                                           static_cast<std::int64_t>(kBlockFrames));
      if (wanted > 0) {
        if (Result<void> added = encoder_.AddSound(block_.data(), static_cast<std::size_t>(wanted));
            !added)
          return added;
      }
    }
    return {};
  }

  const TVideoRequest& request_;
  AudioEngine& engine_;
  OfflineOutput& output_;
  TVideoEncoder& encoder_;
  TSpectrumHistory history_;
  TWaterfallLook look_;
  TWaterfallRaster raster_;
  // The scale's pixels (column, row from the bottom, premultiplied colour) and the frame with them
  // laid over it; both empty without a scale.
  struct TScalePixel {
    int X;
    int Row;
    QRgb Colour;
  };
  std::vector<TScalePixel> scale_;
  std::vector<std::uint32_t> frame_;
  const std::int64_t soundFrames_;
  std::vector<float> block_;
  TRenderTimes times_;
};

TEncoderSettings EncoderSettingsOf(const TVideoRequest& request) {
  TEncoderSettings settings;
  settings.Container = *ContainerOf(request.Output);
  settings.Width = request.Width;
  settings.Height = request.Height;
  settings.Fps = request.Fps;
  settings.SampleRateHz = kRateHz;
  settings.Preset = request.Preset;
  settings.Crf = request.Crf;
  settings.X264Params = request.X264Params;
  return settings;
}

std::string OpenReason(const std::filesystem::path& music) {
  std::error_code error;
  const auto status = std::filesystem::status(music, error);
  if (error) return error.message();
  if (std::filesystem::is_directory(status)) return "it is a folder";
  if (::access(music.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

}  // namespace

TRenderOutcome RenderVideo(const TVideoRequest& request,
                           const std::function<void(const TRenderProgress&)>& progress,
                           const std::atomic<bool>& stop) {
  const auto begun = Clock::now();
  if (std::string reason = CheckVideoRequest(request); !reason.empty()) return Failed(reason);
  if (std::string reason = OpenReason(request.Music); !reason.empty())
    return Failed("cannot open " + request.Music.string() + ": " + reason);

  auto owned = std::make_unique<OfflineOutput>();
  OfflineOutput& output = *owned;
  AudioEngine engine(std::move(owned));
  if (!engine.Init(kRateHz, kStreamChannels, 0)) return Failed("cannot start the sound engine");
  engine.SetUnitActive(engine.GetAnalyzerUnit(), true);
  std::optional<TPiece> piece(std::in_place, engine, request);
  if (!piece->opened()) return Failed("cannot open " + request.Music.string(), true);
  if (piece->badSubsong()) {
    return Failed("cannot render " + request.Music.string() + ": it has no subsong " +
                  std::to_string(request.Subsong + 1));
  }
  if (!piece->started()) return Failed("cannot play " + request.Music.string());
  if (piece->lengthMs() <= 0) {
    return Failed("cannot render " + request.Music.string() + ": its length is unknown or zero");
  }

  auto [temporary, folderReason] = TTemporaryFile::MakeBeside(request.Output);
  if (!temporary) {
    return Failed("cannot write in " +
                  std::filesystem::absolute(request.Output).parent_path().string() + ": " +
                  folderReason);
  }
  TVideoEncoder encoder;
  if (Result<void> opened = encoder.Open(temporary->path(), EncoderSettingsOf(request)); !opened)
    return Failed("cannot write " + request.Output.string() + ": " + opened.why());

  const std::int64_t soundFrames = std::int64_t{piece->lengthMs()} * kRateHz / 1000;
  // Enough pictures to cover the sound: the last one's moment lies within its final frame.
  const std::int64_t frames = (soundFrames * request.Fps + kRateHz - 1) / kRateHz;
  TFrameLoop loop(request, engine, output, encoder, soundFrames);
  TRenderProgress state;
  state.Frames = frames;
  state.TotalSeconds = static_cast<double>(soundFrames) / kRateHz;
  for (std::int64_t n = 0; n < frames; ++n) {
    if (stop.load(std::memory_order_relaxed)) {
      TRenderOutcome outcome;
      outcome.End = TRenderEnd::reStopped;
      outcome.Frames = n;
      outcome.Times = loop.Times();
      return outcome;
    }
    if (Result<void> done = loop.Frame(n); !done)
      return Failed("cannot write " + request.Output.string() + ": " + done.why());
    state.Frame = n + 1;
    state.RenderedSeconds = std::min(state.TotalSeconds, static_cast<double>(n + 1) / request.Fps);
    state.WallSeconds = SecondsSince(begun);
    if (progress) progress(state);
  }
  if (Result<void> mixed = loop.MixToTheEnd(); !mixed)
    return Failed("cannot write " + request.Output.string() + ": " + mixed.why());
  if (Result<void> finished = encoder.Finish(); !finished)
    return Failed("cannot write " + request.Output.string() + ": " + finished.why());
  if (std::string reason = temporary->Keep(request.Output); !reason.empty())
    return Failed("cannot write " + request.Output.string() + ": " + reason);

  TRenderOutcome outcome;
  outcome.End = TRenderEnd::reDone;
  outcome.Frames = frames;
  outcome.Times = loop.Times();
  return outcome;
}
