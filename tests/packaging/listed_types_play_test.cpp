// Every kind of file the desktop entry offers Mirelune for really plays: a file of each listed type
// that we can make here is recognised as that type by shared-mime-info from its content and name,
// and the player opens it and makes sound.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QMimeDatabase>
#include <cmath>
#include <functional>
#include <vector>

#include "desktop_entry.h"
#include "fixtures.h"
#include "pulled_player.h"

namespace {

constexpr double kSeconds = 1.0;
constexpr double kToneHz = 440.0;
constexpr float kHeard = 0.05f;  // a peak above this counts as sound

// Half a full-scale stereo sine written by libsndfile in `format` at `rateHz`.
bool WriteSine(const std::filesystem::path& file, int format, int rateHz) {
  SF_INFO info{};
  info.samplerate = rateHz;
  info.channels = 2;
  info.format = format;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return false;
  const auto frames = static_cast<sf_count_t>(kSeconds * rateHz);
  std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
  for (sf_count_t i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(0.5 * std::sin(2.0 * M_PI * kToneHz * i / rateHz));
    samples[2 * i] = samples[2 * i + 1] = value;
  }
  const bool written = sf_writef_float(out, samples.data(), frames) == frames;
  return sf_close(out) == 0 && written;
}

struct ListedType {
  const char* mimeType;
  const char* fileName;
  std::function<bool(const std::filesystem::path&)> write;
};

std::vector<ListedType> Table() {
  using fixtures::SineSpec;
  return {
      {"audio/x-mod", "tune.mod",
       [](auto& f) { return fixtures::WriteSineMod(f, 1.0).has_value(); }},
      {"audio/midi", "tune.mid",
       [](auto& f) { return fixtures::WriteMidi(f, 69, 1.0).has_value(); }},
      {"audio/mpeg", "tune.mp3",
       [](auto& f) { return fixtures::WriteSineMp3(f, SineSpec{}, false, false); }},
      {"audio/x-wav", "tune.wav", [](auto& f) { return fixtures::WriteSineWav(f, SineSpec{}); }},
      {"audio/flac", "tune.flac",
       [](auto& f) { return WriteSine(f, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100); }},
      {"audio/x-vorbis+ogg", "tune.ogg",
       [](auto& f) { return WriteSine(f, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100); }},
      // Opus runs at 48 kHz; the engine converts it to the mixing rate.
      {"audio/x-opus+ogg", "tune.opus",
       [](auto& f) { return WriteSine(f, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000); }},
      {"audio/x-aiff", "tune.aiff",
       [](auto& f) { return WriteSine(f, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100); }},
      // libsndfile writes floating-point AIFF as AIFF-C.
      {"audio/x-aifc", "tune.aifc",
       [](auto& f) { return WriteSine(f, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 44100); }},
  };
}

TEST(ListedTypes, EveryTypeWeCanMakePlays) {
  const auto entry = DesktopEntry::Read(
      QStringLiteral(MIRELUNE_SOURCE_DIR "/packaging/" MIRELUNE_APP_ID ".desktop"));
  ASSERT_TRUE(entry);
  const QStringList listed = entry->List("MimeType");
  const QMimeDatabase db;
  fixtures::TempDir dir;
  PulledPlayer rig;

  for (const ListedType& row : Table()) {
    SCOPED_TRACE(row.fileName);
    const auto file = dir / row.fileName;
    ASSERT_TRUE(row.write(file)) << "could not make the fixture";
    EXPECT_EQ(db.mimeTypeForFile(QString::fromStdString(file.string())).name().toStdString(),
              row.mimeType)
        << "the fixture is not the type it stands for";
    EXPECT_TRUE(listed.contains(row.mimeType)) << "the desktop entry does not list it";
    EXPECT_GT(rig.PlayBriefly(file, kSeconds / 2), kHeard) << "it does not play";
  }
}

}  // namespace
