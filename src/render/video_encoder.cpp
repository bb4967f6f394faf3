#include "render/video_encoder.h"

#include "render/colour_conversion.h"
#include "render/thread_clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr int kAacBitRate = 192'000;  // bits a second: transparent for stereo
constexpr int kFlacBits = 24;
// Converted pictures that may wait for the sending thread: one being sent, one converted behind
// it and one more for the moments x264 holds the sender up (at 1920 x 1080, 3 MB each).
constexpr int kPictures = 3;

std::string ErrorText(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

Failure LibraryFailure(const char* what, int code) {
  return Failure{std::string(what) + ": " + ErrorText(code)};
}

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// 24-bit sample, left-justified in 32 bits as FFmpeg's FLAC encoder takes it.
std::int32_t Flac24(float sample) {
  constexpr float kFull = 8388608.0f;  // 2^23
  const float scaled = std::nearbyint(std::clamp(sample, -1.0f, 1.0f) * kFull);
  const auto value = static_cast<std::int32_t>(std::clamp(scaled, -kFull, kFull - 1.0f));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 8);
}

}  // namespace

// Threads: the caller's thread converts each picture into a free one of Pictures and queues it;
// the sending thread (Sender, started by Open) hands the queued pictures and sound to the codecs
// and writes the file, in the order they were added, so that the caller draws the next frame
// while x264 takes this one (avcodec_send_frame waits whenever x264's own threads are all busy).
// Between Open and Finish the sending thread alone touches the codecs, Format, Packet, Sound,
// Queued and the counts; the caller alone converts, into pictures that are not in Jobs and not
// being sent. Jobs, Incoming, Free, Busy, Error and Quit are shared under Mutex. Finish and the
// destructor join the thread before anything else; after that the caller owns everything again.
struct TVideoEncoder::TState {
  TEncoderSettings Settings;
  AVFormatContext* Format = nullptr;  // owns its streams; the file is open while Format->pb is set
  CodecPtr Video;
  CodecPtr Audio;
  AVStream* VideoStream = nullptr;
  AVStream* AudioStream = nullptr;
  std::array<FramePtr, kPictures> Pictures;  // YUV 4:2:0
  FramePtr Sound;                            // one audio codec frame
  std::unique_ptr<AVPacket, PacketDeleter> Packet;
  std::vector<float> Queued;  // interleaved sound not yet a whole codec frame
  std::int64_t PictureCount = 0;
  std::int64_t SoundFrames = 0;  // sound frames handed to the codec
  bool HeaderWritten = false;
  double ConversionSeconds = 0;            // the caller's
  std::atomic<double> EncodingSeconds{0};  // the sending thread's (the caller's after Finish)

  // What the sending thread is to do next: a picture (its index in Pictures) or `SoundFrames`
  // interleaved frames from the front of Incoming.
  struct TJob {
    int Picture = -1;
    std::size_t SoundFrames = 0;
  };
  std::mutex Mutex;
  std::condition_variable Wake;      // the sending thread: a job or Quit
  std::condition_variable Progress;  // the caller: a picture freed, the queue emptied, an error
  std::deque<TJob> Jobs;
  std::vector<float> Incoming;  // sound added and not yet taken by the sending thread
  std::array<bool, kPictures> Free{};
  bool Busy = false;                 // the sending thread is working on a job it took
  std::optional<std::string> Error;  // the first failure of the sending thread; it stops there
  bool Quit = false;
  std::thread Sender;

  ~TState() {
    StopSender();
    if (Format != nullptr) {
      if (Format->pb != nullptr) avio_closep(&Format->pb);
      avformat_free_context(Format);
    }
  }

  Result<void> OpenVideo();
  Result<void> OpenAudio();
  Result<void> OpenFile(const std::filesystem::path& path);
  Result<void> Drain(AVCodecContext* codec, AVStream* stream);
  Result<void> Send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
  Result<void> SendSound(int frames);
  Result<void> TakeSound(const float* interleavedStereo, std::size_t frames);
  void Convert(const std::uint32_t* columns, AVFrame& f);
  void StartSender();
  void StopSender();
  void SendJobs();
  Result<void> Failed();
};

void TVideoEncoder::TState::StartSender() {
  Free.fill(true);
  Sender = std::thread([this] { SendJobs(); });
}

// Ends the sending thread at once (what is still queued is dropped) and waits for it.
void TVideoEncoder::TState::StopSender() {
  if (!Sender.joinable()) return;
  {
    std::lock_guard lock(Mutex);
    Quit = true;
  }
  Wake.notify_one();
  Sender.join();
}

// The sending thread: the jobs in order until Quit or a failure (after which it only waits).
void TVideoEncoder::TState::SendJobs() {
  std::vector<float> sound;
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(Mutex);
      Wake.wait(lock, [&] { return Quit || (!Jobs.empty() && !Error); });
      if (Quit) return;
      job = Jobs.front();
      Jobs.pop_front();
      Busy = true;
      const auto samples = static_cast<std::ptrdiff_t>(job.SoundFrames * kChannels);
      sound.assign(Incoming.begin(), Incoming.begin() + samples);
      Incoming.erase(Incoming.begin(), Incoming.begin() + samples);
    }
    const Result<void> done = job.Picture >= 0
                                  ? Send(Video.get(), VideoStream, Pictures[job.Picture].get())
                                  : TakeSound(sound.data(), job.SoundFrames);
    {
      std::lock_guard lock(Mutex);
      Busy = false;
      if (job.Picture >= 0) Free[job.Picture] = true;
      if (!done && !Error) Error = done.why();
    }
    Progress.notify_one();
  }
}

// The sending thread's failure, if it had one (call with Mutex held).
Result<void> TVideoEncoder::TState::Failed() {
  if (Error) return Failure{*Error};
  return {};
}

Result<void> TVideoEncoder::TState::OpenVideo() {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return Failure{"this FFmpeg has no H.264 encoder (libx264)"};
  VideoStream = avformat_new_stream(Format, nullptr);
  Video.reset(avcodec_alloc_context3(codec));
  if (VideoStream == nullptr || !Video) return Failure{"out of memory"};
  AVCodecContext& c = *Video;
  c.width = Settings.Width;
  c.height = Settings.Height;
  c.time_base = AVRational{1, Settings.Fps};
  c.framerate = AVRational{Settings.Fps, 1};
  c.pix_fmt = AV_PIX_FMT_YUV420P;
  c.color_range = AVCOL_RANGE_MPEG;
  c.colorspace = AVCOL_SPC_BT709;
  c.color_primaries = AVCOL_PRI_BT709;
  c.color_trc = AVCOL_TRC_BT709;
  c.thread_count = 0;  // as many as x264 finds useful
  if ((Format->oformat->flags & AVFMT_GLOBALHEADER) != 0) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", Settings.Preset.c_str(), 0);
  av_dict_set_int(&options, "crf", Settings.Crf, 0);
  if (!Settings.X264Params.empty()) av_dict_set(&options, "x264-params", Settings.X264Params.c_str(), 0);
  const int opened = avcodec_open2(&c, codec, &options);
  av_dict_free(&options);
  if (opened < 0) return LibraryFailure("cannot start the H.264 encoder", opened);
  if (const int e = avcodec_parameters_from_context(VideoStream->codecpar, &c); e < 0)
    return LibraryFailure("H.264 stream", e);
  VideoStream->time_base = c.time_base;
  VideoStream->avg_frame_rate = c.framerate;

  for (FramePtr& picture : Pictures) {
    picture.reset(av_frame_alloc());
    if (!picture) return Failure{"out of memory"};
    picture->format = c.pix_fmt;
    picture->width = c.width;
    picture->height = c.height;
    if (const int e = av_frame_get_buffer(picture.get(), 0); e < 0)
      return LibraryFailure("picture buffer", e);
  }
  return {};
}

Result<void> TVideoEncoder::TState::OpenAudio() {
  const bool flac = Settings.Container == TContainer::ctMkv;
  const AVCodec* codec = avcodec_find_encoder(flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
  if (codec == nullptr)
    return Failure{flac ? "this FFmpeg has no FLAC encoder" : "this FFmpeg has no AAC encoder"};
  AudioStream = avformat_new_stream(Format, nullptr);
  Audio.reset(avcodec_alloc_context3(codec));
  if (AudioStream == nullptr || !Audio) return Failure{"out of memory"};
  AVCodecContext& c = *Audio;
  c.sample_rate = Settings.SampleRateHz;
  av_channel_layout_default(&c.ch_layout, kChannels);
  c.time_base = AVRational{1, Settings.SampleRateHz};
  if (flac) {
    c.sample_fmt = AV_SAMPLE_FMT_S32;
    c.bits_per_raw_sample = kFlacBits;
  } else {
    c.sample_fmt = AV_SAMPLE_FMT_FLTP;
    c.bit_rate = kAacBitRate;
  }
  if ((Format->oformat->flags & AVFMT_GLOBALHEADER) != 0) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (const int e = avcodec_open2(&c, codec, nullptr); e < 0)
    return LibraryFailure(flac ? "cannot start the FLAC encoder" : "cannot start the AAC encoder",
                          e);
  if (const int e = avcodec_parameters_from_context(AudioStream->codecpar, &c); e < 0)
    return LibraryFailure("sound stream", e);
  AudioStream->time_base = c.time_base;

  Sound.reset(av_frame_alloc());
  if (!Sound) return Failure{"out of memory"};
  Sound->format = c.sample_fmt;
  Sound->sample_rate = c.sample_rate;
  Sound->nb_samples = c.frame_size > 0 ? c.frame_size : 4096;
  if (const int e = av_channel_layout_copy(&Sound->ch_layout, &c.ch_layout); e < 0)
    return LibraryFailure("sound frame", e);
  if (const int e = av_frame_get_buffer(Sound.get(), 0); e < 0)
    return LibraryFailure("sound frame", e);
  Queued.reserve(static_cast<std::size_t>(Sound->nb_samples) * kChannels * 4);
  return {};
}

Result<void> TVideoEncoder::TState::OpenFile(const std::filesystem::path& path) {
  // Only the file protocol, and the path marked as a file's: a name such as "pipe:1" or
  // "http://..." stays a name in the folder.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + std::filesystem::absolute(path).string();
  // The MP4 muxer opens the file again by this name to move its index to the front.
  Format->url = av_strdup(url.c_str());
  Format->protocol_whitelist = av_strdup("file");
  if (Format->url == nullptr || Format->protocol_whitelist == nullptr)
    return Failure{"out of memory"};
  const int opened = avio_open2(&Format->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return LibraryFailure("cannot create the file", opened);
  AVDictionary* header = nullptr;
  if (Settings.Container == TContainer::ctMp4) av_dict_set(&header, "movflags", "+faststart", 0);
  const int written = avformat_write_header(Format, &header);
  av_dict_free(&header);
  if (written < 0) return LibraryFailure("cannot write the file's header", written);
  HeaderWritten = true;
  return {};
}

TVideoEncoder::TVideoEncoder() = default;
TVideoEncoder::~TVideoEncoder() = default;

Result<void> TVideoEncoder::Open(const std::filesystem::path& path,
                                 const TEncoderSettings& settings) {
  // The libraries' own log stays quiet: every failure comes back as a result, and the caller
  // says it once, on one line.
  av_log_set_level(AV_LOG_QUIET);
  F = std::make_unique<TState>();
  F->Settings = settings;
  const char* format = settings.Container == TContainer::ctMp4 ? "mp4" : "matroska";
  if (const int e = avformat_alloc_output_context2(&F->Format, nullptr, format, nullptr); e < 0)
    return LibraryFailure("this FFmpeg cannot write the container", e);
  F->Packet.reset(av_packet_alloc());
  if (!F->Packet) return Failure{"out of memory"};
  if (Result<void> video = F->OpenVideo(); !video) return video;
  if (Result<void> audio = F->OpenAudio(); !audio) return audio;
  if (Result<void> file = F->OpenFile(path); !file) return file;
  F->StartSender();
  return {};
}

// Every packet the codec has ready, into the file.
Result<void> TVideoEncoder::TState::Drain(AVCodecContext* codec, AVStream* stream) {
  for (;;) {
    const int received = avcodec_receive_packet(codec, Packet.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
    if (received < 0) return LibraryFailure("encoding failed", received);
    av_packet_rescale_ts(Packet.get(), codec->time_base, stream->time_base);
    Packet->stream_index = stream->index;
    const int written = av_interleaved_write_frame(Format, Packet.get());
    if (written < 0) return LibraryFailure("cannot write the file", written);
  }
}

Result<void> TVideoEncoder::TState::Send(AVCodecContext* codec, AVStream* stream,
                                         const AVFrame* frame) {
  const double start = ThreadCpuSeconds();
  const int sent = avcodec_send_frame(codec, frame);
  Result<void> drained =
      sent < 0 ? Result<void>(LibraryFailure("encoding failed", sent)) : Drain(codec, stream);
  EncodingSeconds.store(EncodingSeconds.load() + ThreadCpuSeconds() - start);
  return drained;
}

// The raster's columns straight into the 4:2:0 planes, without a copy in between.
void TVideoEncoder::TState::Convert(const std::uint32_t* columns, AVFrame& f) {
  colour_conversion::ColumnsToYuv420(
      columns, Settings.Width, Settings.Height,
      {f.data[0], f.data[1], f.data[2], f.linesize[0], f.linesize[1], f.linesize[2]});
}

Result<void> TVideoEncoder::AddPicture(const std::uint8_t* columns) {
  int index = -1;
  {
    std::unique_lock lock(F->Mutex);
    F->Progress.wait(lock, [&] {
      return F->Error || std::find(F->Free.begin(), F->Free.end(), true) != F->Free.end();
    });
    if (F->Error) return F->Failed();
    index = static_cast<int>(std::find(F->Free.begin(), F->Free.end(), true) - F->Free.begin());
    F->Free[index] = false;
  }
  // Not in Jobs and not being sent: the sending thread leaves it alone until it is queued.
  AVFrame& picture = *F->Pictures[index];
  const double start = ThreadCpuSeconds();
  if (const int e = av_frame_make_writable(&picture); e < 0) {
    std::lock_guard lock(F->Mutex);
    F->Free[index] = true;
    return LibraryFailure("picture buffer", e);
  }
  F->Convert(reinterpret_cast<const std::uint32_t*>(columns), picture);
  picture.pts = F->PictureCount++;
  F->ConversionSeconds += ThreadCpuSeconds() - start;
  {
    std::lock_guard lock(F->Mutex);
    F->Jobs.push_back({index, 0});
  }
  F->Wake.notify_one();
  return {};
}

// The first `frames` queued sound frames as one codec frame.
Result<void> TVideoEncoder::TState::SendSound(int frames) {
  if (const int e = av_frame_make_writable(Sound.get()); e < 0)
    return LibraryFailure("sound frame", e);
  Sound->nb_samples = frames;
  if (Settings.Container == TContainer::ctMkv) {
    auto* out = reinterpret_cast<std::int32_t*>(Sound->data[0]);
    for (int i = 0; i < frames * kChannels; ++i) out[i] = Flac24(Queued[i]);
  } else {
    auto* left = reinterpret_cast<float*>(Sound->data[0]);
    auto* right = reinterpret_cast<float*>(Sound->data[1]);
    for (int i = 0; i < frames; ++i) {
      left[i] = std::clamp(Queued[2 * i], -1.0f, 1.0f);
      right[i] = std::clamp(Queued[2 * i + 1], -1.0f, 1.0f);
    }
  }
  Sound->pts = SoundFrames;
  SoundFrames += frames;
  Queued.erase(Queued.begin(), Queued.begin() + static_cast<std::ptrdiff_t>(frames) * kChannels);
  return Send(Audio.get(), AudioStream, Sound.get());
}

// The sound into the queue and every whole codec frame of it to the codec.
Result<void> TVideoEncoder::TState::TakeSound(const float* interleavedStereo, std::size_t frames) {
  Queued.insert(Queued.end(), interleavedStereo, interleavedStereo + frames * kChannels);
  const int whole = Audio->frame_size > 0 ? Audio->frame_size : 4096;
  while (Queued.size() >= static_cast<std::size_t>(whole) * kChannels) {
    if (Result<void> sent = SendSound(whole); !sent) return sent;
  }
  return {};
}

Result<void> TVideoEncoder::AddSound(const float* interleavedStereo, std::size_t frames) {
  {
    std::lock_guard lock(F->Mutex);
    if (F->Error) return F->Failed();
    F->Incoming.insert(F->Incoming.end(), interleavedStereo,
                       interleavedStereo + frames * kChannels);
    F->Jobs.push_back({-1, frames});
  }
  F->Wake.notify_one();
  return {};
}

Result<void> TVideoEncoder::Finish() {
  // Whatever is queued sent, then the thread ended: from here on this thread owns it all.
  {
    std::unique_lock lock(F->Mutex);
    F->Progress.wait(lock, [&] { return F->Error || (F->Jobs.empty() && !F->Busy); });
    if (F->Error) return F->Failed();
  }
  F->StopSender();
  if (!F->Queued.empty()) {
    if (Result<void> sent = F->SendSound(static_cast<int>(F->Queued.size() / kChannels)); !sent)
      return sent;
  }
  if (Result<void> r = F->Send(F->Audio.get(), F->AudioStream, nullptr); !r) return r;
  if (Result<void> r = F->Send(F->Video.get(), F->VideoStream, nullptr); !r) return r;
  if (const int e = av_write_trailer(F->Format); e < 0)
    return LibraryFailure("cannot finish the file", e);
  if (const int e = avio_closep(&F->Format->pb); e < 0)
    return LibraryFailure("cannot close the file", e);
  return {};
}

double TVideoEncoder::ConversionSeconds() const {
  return F ? F->ConversionSeconds : 0.0;
}

double TVideoEncoder::EncodingSeconds() const {
  return F ? F->EncodingSeconds.load() : 0.0;
}
