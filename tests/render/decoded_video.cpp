/*
 * Turns a media file back into pictures and samples through libavformat, libavcodec and
 * libswscale, and offers two separate checks, one on the box layout of an MP4 and one on the
 * likeness of two pictures. DecodeVideo opens the container, sets up one decoder for the video
 * stream and one for the audio stream, then hands each packet to the decoder its stream index
 * names. Frames leave the decoder inside Decode, which appends them to the one result as RGB
 * pictures or interleaved samples. Both decoders must be drained after the last packet, or the end
 * of the video could be missing.
 */
#include "decoded_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <fstream>
#include <memory>

namespace {

// Owns the codec context, so an early return from DecodeVideo frees it too; freeing a context that
// is still null does nothing.
struct Decoder {
  AVCodecContext* context = nullptr;
  int stream = -1;
  ~Decoder() { avcodec_free_context(&context); }
};

// On false the decoder may already hold a context, which its destructor releases.
bool OpenDecoder(AVFormatContext* format, AVMediaType type, Decoder& decoder) {
  decoder.stream = av_find_best_stream(format, type, -1, -1, nullptr, 0);
  if (decoder.stream < 0) return false;
  const AVCodecParameters* parameters = format->streams[decoder.stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  decoder.context = avcodec_alloc_context3(codec);
  return decoder.context != nullptr &&
         avcodec_parameters_to_context(decoder.context, parameters) >= 0 &&
         avcodec_open2(decoder.context, codec, nullptr) >= 0;
}

std::vector<std::uint8_t> ToRgb(const AVFrame& frame) {
  SwsContext* scale = sws_getContext(
      frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
      frame.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  // The source is read as limited range (0) and written as full range (1), so luma 16 becomes
  // black 0 and 235 becomes white 255. Brightness 0 with contrast and saturation at 1 << 16, which
  // is 1.0 in 16.16 fixed point, changes nothing else.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(scale, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame.width) * frame.height * 3);
  std::uint8_t* out[1] = {rgb.data()};
  // Rows are packed without padding, as LumaSsim's indexing expects: 320 pixels take 960 bytes.
  const int stride[1] = {frame.width * 3};
  sws_scale(scale, frame.data, frame.linesize, 0, frame.height, out, stride);
  sws_freeContext(scale);
  return rgb;
}

// Planar formats keep one array per channel, packed ones a single interleaved array; both end up
// interleaved. In packed stereo, sample 3 of channel 1 is at 3 * 2 + 1 = 7.
void TakeSound(const AVFrame& frame, DecodedVideo& video) {
  const int channels = frame.ch_layout.nb_channels;
  for (int i = 0; i < frame.nb_samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      switch (frame.format) {
        case AV_SAMPLE_FMT_FLTP:
          video.sound.push_back(reinterpret_cast<const float*>(frame.data[c])[i]);
          break;
        case AV_SAMPLE_FMT_FLT:
          video.sound.push_back(reinterpret_cast<const float*>(frame.data[0])[i * channels + c]);
          break;
        case AV_SAMPLE_FMT_S32:
          video.pcm.push_back(
              reinterpret_cast<const std::int32_t*>(frame.data[0])[i * channels + c]);
          break;
        case AV_SAMPLE_FMT_S32P:
          video.pcm.push_back(reinterpret_cast<const std::int32_t*>(frame.data[c])[i]);
          break;
        default:
          break;
      }
    }
  }
}

// Sends one packet (null: the end) and takes every frame that comes out.
void Decode(Decoder& decoder, const AVPacket* packet, AVFrame* frame, DecodedVideo& video,
            bool picture) {
  if (avcodec_send_packet(decoder.context, packet) < 0) return;
  // One packet may give no frame or several, so the loop runs until the decoder has none left,
  // which also makes room for the next packet.
  while (avcodec_receive_frame(decoder.context, frame) >= 0) {
    if (picture) {
      video.pictures.push_back(ToRgb(*frame));
    } else {
      TakeSound(*frame, video);
    }
    av_frame_unref(frame);
  }
}

}  // namespace

std::optional<DecodedVideo> DecodeVideo(const std::filesystem::path& file) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    return std::nullopt;
  }
  // Made only once the open has succeeded. It is declared before the decoders, so they are
  // destroyed first and the container is closed last.
  std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&format,
                                                                        avformat_close_input);
  if (avformat_find_stream_info(format, nullptr) < 0) return std::nullopt;
  Decoder video;
  Decoder audio;
  if (!OpenDecoder(format, AVMEDIA_TYPE_VIDEO, video) ||
      !OpenDecoder(format, AVMEDIA_TYPE_AUDIO, audio)) {
    std::fprintf(stderr, "%s lacks a stream or its decoder\n", file.c_str());
    return std::nullopt;
  }
  DecodedVideo decoded;
  decoded.containerName = format->iformat->name;
  decoded.videoCodec = avcodec_get_name(video.context->codec_id);
  decoded.audioCodec = avcodec_get_name(audio.context->codec_id);
  decoded.width = video.context->width;
  decoded.height = video.context->height;
  decoded.fps = av_q2d(format->streams[video.stream]->avg_frame_rate);
  decoded.durationSeconds = static_cast<double>(format->duration) / AV_TIME_BASE;
  decoded.sampleRateHz = audio.context->sample_rate;
  decoded.channels = audio.context->ch_layout.nb_channels;
  decoded.bitsPerRawSample = audio.context->bits_per_raw_sample;

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video.stream) Decode(video, packet, frame, decoded, true);
    if (packet->stream_index == audio.stream) Decode(audio, packet, frame, decoded, false);
    av_packet_unref(packet);
  }
  // A decoder can hold frames back, for instance to reorder them; the null packet makes it give up
  // the rest.
  Decode(video, nullptr, frame, decoded, true);
  Decode(audio, nullptr, frame, decoded, false);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return decoded;
}

std::vector<std::string> Mp4Boxes(const std::filesystem::path& file) {
  std::vector<std::string> boxes;
  std::ifstream in(file, std::ios::binary);
  for (;;) {
    unsigned char header[8];
    if (!in.read(reinterpret_cast<char*>(header), 8)) break;
    // The size is big-endian. The top byte is widened first, since shifting a value of 0x80 or
    // more by 24 would overflow an int.
    std::uint64_t size =
        (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    boxes.emplace_back(reinterpret_cast<const char*>(header + 4), 4);
    std::uint64_t headerSize = 8;
    // A size of 1 means the real size follows in 64 bits, which makes the header 16 bytes long.
    if (size == 1) {
      unsigned char large[8];
      if (!in.read(reinterpret_cast<char*>(large), 8)) break;
      size = 0;
      for (unsigned char byte : large) size = (size << 8) | byte;
      headerSize = 16;
    }
    // Also ends the walk at size 0, a box that runs to the end of the file; its type is already in
    // the list.
    if (size < headerSize) break;
    // The size counts the header, so a box of 24 bytes has 16 left to skip.
    in.seekg(static_cast<std::streamoff>(size - headerSize), std::ios::cur);
  }
  return boxes;
}

// Both pictures must hold width * height * 3 bytes. Windows do not overlap, and edges that do not
// fill one are left out: 320x180 gives 40 x 22 windows, without the last 4 rows.
double LumaSsim(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width,
                int height) {
  const auto luma = [width](const std::vector<std::uint8_t>& rgb, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return 0.2126 * rgb[i] + 0.7152 * rgb[i + 1] + 0.0722 * rgb[i + 2];
  };
  constexpr int kWindow = 8;
  // These constants keep the quotient defined on flat windows: two black ones give c1 * c2 / (c1 *
  // c2) = 1, not 0 / 0.
  constexpr double c1 = (0.01 * 255) * (0.01 * 255);
  constexpr double c2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  int windows = 0;
  for (int y0 = 0; y0 + kWindow <= height; y0 += kWindow) {
    for (int x0 = 0; x0 + kWindow <= width; x0 += kWindow) {
      double ma = 0, mb = 0, va = 0, vb = 0, cov = 0;
      for (int y = y0; y < y0 + kWindow; ++y) {
        for (int x = x0; x < x0 + kWindow; ++x) {
          ma += luma(a, x, y);
          mb += luma(b, x, y);
        }
      }
      constexpr double n = kWindow * kWindow;
      ma /= n;
      mb /= n;
      for (int y = y0; y < y0 + kWindow; ++y) {
        for (int x = x0; x < x0 + kWindow; ++x) {
          const double da = luma(a, x, y) - ma;
          const double db = luma(b, x, y) - mb;
          va += da * da;
          vb += db * db;
          cov += da * db;
        }
      }
      va /= n - 1;
      vb /= n - 1;
      cov /= n - 1;
      sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  }
  return windows > 0 ? sum / windows : 0.0;
}
