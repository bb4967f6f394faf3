#include "engine/sources/vorbis_decoder.h"

// The header's static callback tables are unused here (the file is read through kFileCallbacks).
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Whole links are all there is to play; the last link's index for ov_info and ov_comment.
constexpr int kWholeFile = -1;
// Reads in a row that gave a hole (a damaged page, garbage between pages) and no frame: a broken
// file must not keep the worker here.
constexpr int kMaxHolesInARow = 8;

std::size_t ReadBytes(void* into, std::size_t size, std::size_t count, void* file) {
  return std::fread(into, size, count, static_cast<std::FILE*>(file));
}

int SeekBytes(void* file, ogg_int64_t offset, int whence) {
  return fseeko(static_cast<std::FILE*>(file), static_cast<off_t>(offset), whence);
}

int CloseFile(void* file) {
  return std::fclose(static_cast<std::FILE*>(file));
}

long TellBytes(void* file) {
  return static_cast<long>(ftello(static_cast<std::FILE*>(file)));
}

constexpr ov_callbacks kFileCallbacks{ReadBytes, SeekBytes, CloseFile, TellBytes};

// libvorbisfile's error codes in words (it has no strerror of its own).
std::string ErrorText(int code) {
  switch (code) {
    case OV_EREAD:
      return "a read from the file failed";
    case OV_ENOTVORBIS:
      return "not Vorbis data";
    case OV_EVERSION:
      return "a Vorbis version this decoder does not know";
    case OV_EBADHEADER:
      return "a damaged Vorbis header";
    case OV_EFAULT:
      return "an internal fault in the decoder";
    case OV_ENOSEEK:
      return "the file cannot be searched";
    default:
      return "libvorbisfile error " + std::to_string(code);
  }
}

}  // namespace

VorbisDecoder::VorbisDecoder() : file_(std::make_unique<OggVorbis_File>()) {}

VorbisDecoder::~VorbisDecoder() {
  if (open_) ov_clear(file_.get());  // closes the FILE through CloseFile
}

Result<std::unique_ptr<VorbisDecoder>> VorbisDecoder::Open(const std::filesystem::path& file) {
  std::FILE* stream = std::fopen(file.c_str(), "rbe");
  if (stream == nullptr) return Failure{std::strerror(errno)};
  std::unique_ptr<VorbisDecoder> decoder(new VorbisDecoder());
  const int opened = ov_open_callbacks(stream, decoder->file_.get(), nullptr, 0, kFileCallbacks);
  if (opened != 0) {
    std::fclose(stream);  // a failed open leaves the file to its caller
    return Failure{ErrorText(opened)};
  }
  decoder->open_ = true;
  if (Result<void> format = decoder->ReadFormat(); !format) return format.failure();
  return decoder;
}

// Channels, rate and length, the same for every link.
Result<void> VorbisDecoder::ReadFormat() {
  if (ov_seekable(file_.get()) == 0) return Failure{ErrorText(OV_ENOSEEK)};
  const vorbis_info* first = ov_info(file_.get(), 0);
  if (first == nullptr) return Failure{ErrorText(OV_EBADHEADER)};
  if (first->channels < 1 || first->channels > kMaxChannels || first->rate <= 0) {
    return Failure{std::to_string(first->channels) + " channels at " + std::to_string(first->rate) +
                   " Hz is more than this player takes"};
  }
  for (long link = 1; link < ov_streams(file_.get()); ++link) {
    const vorbis_info* info = ov_info(file_.get(), static_cast<int>(link));
    if (info == nullptr || info->channels != first->channels || info->rate != first->rate) {
      return Failure{"its chained links differ in channels or rate"};
    }
  }
  const ogg_int64_t frames = ov_pcm_total(file_.get(), kWholeFile);
  if (frames <= 0) return Failure{"no audio frames"};
  channels_ = first->channels;
  rateHz_ = static_cast<int>(first->rate);
  lengthFrames_ = static_cast<std::int64_t>(frames);
  return {};
}

std::size_t VorbisDecoder::Read(float* interleaved, std::size_t frames) {
  std::size_t filled = 0;
  int holes = 0;
  while (filled < frames && !atEnd_) {
    float** pcm = nullptr;
    int link = 0;
    const int wanted = static_cast<int>(std::min<std::size_t>(frames - filled, INT32_MAX));
    const long got = ov_read_float(file_.get(), &pcm, wanted, &link);
    if (got == OV_HOLE && ++holes <= kMaxHolesInARow) continue;
    if (got <= 0) {
      atEnd_ = true;  // the end, an error, or hole after hole: what decoded so far is all
      break;
    }
    holes = 0;
    float* out = interleaved + filled * static_cast<std::size_t>(channels_);
    for (long i = 0; i < got; ++i) {
      for (int c = 0; c < channels_; ++c) *out++ = pcm[c][i];
    }
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

bool VorbisDecoder::Rewind() {
  return Seek(0);
}

// Past the end lands at the end, where the next Read gives nothing.
bool VorbisDecoder::Seek(std::int64_t frame) {
  atEnd_ = false;
  const std::int64_t target = std::clamp<std::int64_t>(frame, 0, lengthFrames_);
  return ov_pcm_seek(file_.get(), static_cast<ogg_int64_t>(target)) == 0;
}
