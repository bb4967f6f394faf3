// Broken and hostile files given to the player with the real engine behind it. Each ends in a clean
// failure (Load false, player empty) or in success (loaded, plays, its end is noticed within
// kMaxPlaySeconds of sound and the player is back to psLoaded); either way the engine still plays a
// good file afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fixture_shop.h"
#include "pulled_player.h"

namespace {

namespace fs = std::filesystem;
using Bytes = FixtureShop::Bytes;

// Every fixture is one second long; a piece that is still playing after this much sound has lost
// its end.
constexpr double kMaxPlaySeconds = 30.0;
constexpr double kFixtureSeconds = 1.0;
constexpr float kAudible = 0.1f;  // the good WAV peaks at 0.5

// RIFF/WAV fmt chunk fields, counted from the "fmt " tag.
constexpr std::size_t kFmtChannels = 10;
constexpr std::size_t kFmtRate = 12;
constexpr std::size_t kFmtBits = 22;
// A ProTracker header: title, 31 sample headers, order table and the "M.K." tag.
constexpr std::size_t kModHeaderBytes = 1084;
constexpr std::size_t kModSampleHeaders = 20;
constexpr std::size_t kModSampleHeaderBytes = 30;
constexpr std::size_t kModSampleLength = 22;  // within a sample header, big-endian words
// Standard MIDI file: "MThd", 6, format, tracks, division, then "MTrk" and its length.
constexpr std::size_t kMidiTracks = 10;
constexpr std::size_t kMidiDivision = 12;
constexpr std::size_t kMidiHeaderBytes = 14;

enum class Outcome { Refused, Plays, Either };

struct HostileCase {
  std::string name;
  std::function<fs::path(const FixtureShop&)> make;
  Outcome expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const HostileCase& hostile, std::ostream* out) {
  *out << hostile.name;
}

const FixtureShop& Shop() {
  static const FixtureShop shop(kFixtureSeconds);
  return shop;
}

// A case that writes `data(shop)` under `file`.
HostileCase Written(std::string name, std::string file,
                    std::function<Bytes(const FixtureShop&)> data, Outcome expected) {
  return {std::move(name),
          [file, data](const FixtureShop& shop) { return shop.Write(file, data(shop)); }, expected};
}

std::size_t Mp3FirstFrame(const Bytes& mp3) {
  for (std::size_t i = 0; i + 1 < mp3.size(); ++i) {
    if (mp3[i] == 0xFF && (mp3[i + 1] & 0xE0) == 0xE0) return i;
  }
  return mp3.size();
}

void AddTruncations(std::vector<HostileCase>& cases) {
  struct Cut {
    const char* what;
    std::function<std::size_t(const FixtureShop&)> at;
    Outcome expected;
  };
  const auto fmt = [](const FixtureShop& s) { return bytes::Find(s.wav(), "fmt "); };
  const auto data = [](const FixtureShop& s) { return bytes::Find(s.wav(), "data"); };
  const std::vector<std::pair<std::string, std::vector<Cut>>> families = {
      {".wav",
       {{"MidHeader", [&](const FixtureShop& s) { return fmt(s) + kFmtRate; }, Outcome::Refused},
        {"HeaderOnly", [&](const FixtureShop& s) { return data(s) + 8; }, Outcome::Refused},
        {"MidData", [](const FixtureShop& s) { return s.wav().size() / 2; }, Outcome::Plays}}},
      {".mp3",
       {{"MidHeader", [](const FixtureShop& s) { return Mp3FirstFrame(s.mp3()) + 2; },
         Outcome::Refused},
        {"HeaderOnly", [](const FixtureShop& s) { return Mp3FirstFrame(s.mp3()) + 4; },
         Outcome::Refused},
        {"MidData", [](const FixtureShop& s) { return s.mp3().size() / 2; }, Outcome::Plays}}},
      {".mod",
       {{"MidHeader", [](const FixtureShop&) { return kModHeaderBytes / 2; }, Outcome::Refused},
        // The header alone names a pattern that is not there: libopenmpt may play it as silence.
        {"HeaderOnly", [](const FixtureShop&) { return kModHeaderBytes; }, Outcome::Either},
        {"MidData", [](const FixtureShop& s) { return s.mod().size() / 2; }, Outcome::Plays}}},
      {".mid",
       {{"MidHeader", [](const FixtureShop&) { return kMidiHeaderBytes / 2; }, Outcome::Refused},
        {"HeaderOnly", [](const FixtureShop&) { return kMidiHeaderBytes; }, Outcome::Refused},
        {"MidData", [](const FixtureShop& s) { return s.mid().size() / 2; }, Outcome::Either}}},
  };
  for (const auto& [ext, cuts] : families) {
    for (const Cut& cut : cuts) {
      const auto source = [ext = ext](const FixtureShop& s) -> const Bytes& {
        return ext == ".wav"   ? s.wav()
               : ext == ".mp3" ? s.mp3()
               : ext == ".mod" ? s.mod()
                               : s.mid();
      };
      const std::string name = "Truncated" + ext.substr(1) + cut.what;
      cases.push_back(Written(
          name, name + ext,
          [source, at = cut.at](const FixtureShop& s) { return bytes::Cut(source(s), at(s)); },
          cut.expected));
    }
  }
}

void AddHugeClaims(std::vector<HostileCase>& cases) {
  const auto wavField = [](std::size_t offset, std::uint32_t value, int width) {
    return [=](const FixtureShop& s) {
      const std::size_t at = bytes::Find(s.wav(), "fmt ") + offset;
      return width == 2 ? bytes::WithLe16(s.wav(), at, static_cast<std::uint16_t>(value))
                        : bytes::WithLe32(s.wav(), at, value);
    };
  };
  cases.push_back(Written(
      "WavDataSizeClaims4GiB", "huge-data.wav",
      [](const FixtureShop& s) {
        Bytes b = bytes::WithLe32(s.wav(), 4, 0xFFFFFFF8u);
        return bytes::WithLe32(std::move(b), bytes::Find(b, "data") + 4, 0xFFFFFFF0u);
      },
      Outcome::Plays));
  cases.push_back(Written("Wav1000Channels", "channels1000.wav", wavField(kFmtChannels, 1000, 2),
                          Outcome::Refused));
  cases.push_back(Written("Wav65535Channels", "channels65535.wav", wavField(kFmtChannels, 65535, 2),
                          Outcome::Refused));
  cases.push_back(
      Written("WavZeroChannels", "channels0.wav", wavField(kFmtChannels, 0, 2), Outcome::Refused));
  cases.push_back(Written("WavRateZero", "rate0.wav", wavField(kFmtRate, 0, 4), Outcome::Refused));
  cases.push_back(Written("WavRateAbove2Pow31", "rate-negative.wav",
                          wavField(kFmtRate, 0xFFFFFFFFu, 4), Outcome::Refused));
  // Converting a rate this high stalled the audio callback for about 2 s; such a header is broken.
  cases.push_back(Written("WavRate2Pow31Minus1", "rate-max.wav", wavField(kFmtRate, 0x7FFFFFFFu, 4),
                          Outcome::Refused));
  cases.push_back(
      Written("WavRate768kHz", "rate768k.wav", wavField(kFmtRate, 768000, 4), Outcome::Plays));
  cases.push_back(
      Written("WavBitsPerSample65535", "bits.wav", wavField(kFmtBits, 65535, 2), Outcome::Refused));
  cases.push_back(Written(
      "MidiTrackLengthClaims2GiB", "huge-track.mid",
      [](const FixtureShop& s) {
        return bytes::WithBe32(s.mid(), kMidiHeaderBytes + 4, 0x7FFFFFFFu);
      },
      Outcome::Either));
  cases.push_back(Written(
      "Midi65535Tracks", "tracks.mid",
      [](const FixtureShop& s) { return bytes::WithBe16(s.mid(), kMidiTracks, 0xFFFF); },
      Outcome::Either));
  cases.push_back(Written(
      "MidiDivisionZero", "division0.mid",
      [](const FixtureShop& s) { return bytes::WithBe16(s.mid(), kMidiDivision, 0); },
      Outcome::Either));
  cases.push_back(Written(
      "ModSampleLengthsClaim128KiB", "huge-samples.mod",
      [](const FixtureShop& s) {
        Bytes b = s.mod();
        for (std::size_t i = 0; i < 31; ++i) {
          b = bytes::WithBe16(std::move(b),
                              kModSampleHeaders + i * kModSampleHeaderBytes + kModSampleLength,
                              0xFFFF);
        }
        return b;
      },
      Outcome::Either));
  cases.push_back(Written(
      "Mp3Id3TagClaims256MiB", "huge-tag.mp3",
      [](const FixtureShop& s) {
        // ID3v2.4 header, its syncsafe size at the largest value.
        Bytes b = s.mp3();
        const Bytes tag = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
        b.insert(b.begin(), tag.begin(), tag.end());
        return b;
      },
      Outcome::Either));
}

void AddEmptyAndRandom(std::vector<HostileCase>& cases) {
  for (const char* ext : {".mod", ".s3m", ".xm", ".it", ".mid", ".mp3", ".wav", ".ogg"}) {
    const std::string stem = std::string(ext + 1);
    cases.push_back(Written(
        "Empty" + stem, "empty" + std::string(ext), [](const FixtureShop&) { return Bytes{}; },
        Outcome::Refused));
  }
  unsigned seed = 1;
  for (const char* ext : {".mod", ".xm", ".it", ".mid", ".mp3", ".wav", ".flac"}) {
    const std::string stem = std::string(ext + 1);
    cases.push_back(Written(
        "Random" + stem, "random" + std::string(ext),
        [seed](const FixtureShop&) { return bytes::Random(4096, seed); }, Outcome::Either));
    ++seed;
  }
}

void AddRenames(std::vector<HostileCase>& cases) {
  // The content decides how a file is decoded: anything under a stream name plays as a stream,
  // while a module name takes only modules and MIDI.
  cases.push_back(Written(
      "ModuleNamedMp3", "module.mp3", [](const FixtureShop& s) { return s.mod(); },
      Outcome::Plays));
  cases.push_back(Written(
      "Mp3NamedXm", "song.xm", [](const FixtureShop& s) { return s.mp3(); }, Outcome::Refused));
  cases.push_back(Written(
      "WavNamedMid", "song.mid", [](const FixtureShop& s) { return s.wav(); }, Outcome::Refused));
  cases.push_back(Written(
      "MidiNamedWav", "song.wav", [](const FixtureShop& s) { return s.mid(); }, Outcome::Plays));
  cases.push_back(Written(
      "ModuleNamedMid", "song.mid", [](const FixtureShop& s) { return s.mod(); }, Outcome::Plays));
  cases.push_back(Written(
      "MidiNamedMod", "song.mod", [](const FixtureShop& s) { return s.mid(); }, Outcome::Plays));
  cases.push_back(Written(
      "WavNamedMp3", "wave.mp3", [](const FixtureShop& s) { return s.wav(); }, Outcome::Plays));
}

HostileCase Special(std::string name, std::function<fs::path(const FixtureShop&)> make,
                    Outcome expected) {
  return {std::move(name), std::move(make), expected};
}

void AddSpecialFiles(std::vector<HostileCase>& cases) {
  for (const char* name : {"x.mod", "x.wav"}) {
    cases.push_back(Special(
        std::string("DirectoryNamedX") + (name + 2),
        [name](const FixtureShop& s) {
          fs::create_directories(s.Path(std::string("dir-") + name));
          return s.Path(std::string("dir-") + name);
        },
        Outcome::Refused));
  }
  // A FIFO with no writer blocks an ordinary open for ever; the engine must refuse it at once.
  for (const char* name : {"x.wav", "x.mp3", "x.mod", "x.mid"}) {
    cases.push_back(Special(
        std::string("FifoNamedX") + (name + 2),
        [name](const FixtureShop& s) {
          const auto file = s.Path(std::string("fifo-") + name);
          ::mkfifo(file.c_str(), 0644);
          return file;
        },
        Outcome::Refused));
  }
  // Devices never end: reading one would fill memory (a module loader) or play for ever.
  struct DeviceLink {
    const char* caseName;
    const char* name;
    const char* device;
  };
  for (const auto& [caseName, name, device] :
       {DeviceLink{"ZeroDeviceAsWav", "zero.wav", "/dev/zero"},
        DeviceLink{"RandomDeviceAsMod", "urandom.mod", "/dev/urandom"},
        DeviceLink{"ZeroDeviceAsMid", "zero.mid", "/dev/zero"}}) {
    cases.push_back(Special(
        caseName,
        [name, device](const FixtureShop& s) {
          const auto link = s.Path(std::string("dev-") + name);
          std::error_code error;
          fs::create_symlink(device, link, error);
          return link;
        },
        Outcome::Refused));
  }
  cases.push_back(Special(
      "DanglingLink",
      [](const FixtureShop& s) {
        const auto link = s.Path("dangling.wav");
        std::error_code error;
        fs::create_symlink(s.Path("nowhere.wav"), link, error);
        return link;
      },
      Outcome::Refused));
  cases.push_back(Special(
      "LinkLoop",
      [](const FixtureShop& s) {
        const auto link = s.Path("loop.wav");
        std::error_code error;
        fs::create_symlink(link, link, error);
        return link;
      },
      Outcome::Refused));
  // Root reads every file, so there the unreadable file plays like any other.
  cases.push_back(Special(
      "Unreadable",
      [](const FixtureShop& s) {
        const auto file = s.Write("locked.wav", s.wav());
        fs::permissions(file, fs::perms::none);
        return file;
      },
      ::geteuid() == 0 ? Outcome::Plays : Outcome::Refused));
}

std::vector<HostileCase> AllCases() {
  std::vector<HostileCase> cases;
  AddTruncations(cases);
  AddHugeClaims(cases);
  AddEmptyAndRandom(cases);
  AddRenames(cases);
  AddSpecialFiles(cases);
  return cases;
}

// What the player takes a file for by its name, typed out for the names these cases use; the
// player's own tests check the rule for every name it knows.
TMusicKind KindByName(const fs::path& file) {
  static const std::set<std::string> kModuleNames = {".mod", ".s3m", ".xm", ".it", ".mid"};
  static const std::set<std::string> kStreamNames = {".wav", ".mp3", ".ogg", ".flac"};
  const std::string ext = file.extension().string();
  EXPECT_TRUE(kModuleNames.contains(ext) || kStreamNames.contains(ext)) << "a new name: " << ext;
  return kModuleNames.contains(ext) ? mkModule : mkStream;
}

class HostileFile : public ::testing::TestWithParam<HostileCase> {
 protected:
  // The player is empty, as a failed Load leaves it, and Play/Stop cannot change that.
  void ExpectCleanlyEmpty() {
    EXPECT_EQ(rig_->State(), psEmpty);
    EXPECT_EQ(rig_->Kind(), mkNone);
    EXPECT_TRUE(rig_->FileName().empty());
    EXPECT_TRUE(rig_->FileExt().empty());
    EXPECT_FALSE(rig_->Play());
    EXPECT_FALSE(rig_->Stop());
    EXPECT_EQ(rig_->State(), psEmpty);
  }

  // Loaded: it plays, its end is noticed, and it plays to its end again after that.
  void ExpectPlaysToItsEnd(const fs::path& file, bool mustStart) {
    EXPECT_EQ(rig_->State(), psLoaded);
    EXPECT_EQ(rig_->FileName(), file.string());
    EXPECT_EQ(rig_->Kind(), KindByName(file));
    for (int run = 1; run <= 2; ++run) {
      const bool started = rig_->Play();
      if (mustStart) {
        EXPECT_TRUE(started) << "run " << run;
      }
      if (!started) {
        EXPECT_EQ(rig_->State(), psLoaded);
        break;
      }
      EXPECT_EQ(rig_->State(), psPlaying);
      EXPECT_GE(rig_.PlayUntilStopped(kMaxPlaySeconds), 0.0)
          << "still playing after " << kMaxPlaySeconds << " s of sound, run " << run;
      EXPECT_EQ(rig_->State(), psLoaded);
    }
    EXPECT_TRUE(rig_->Stop());
    EXPECT_EQ(rig_->State(), psLoaded);
    rig_->Unload();
    EXPECT_EQ(rig_->State(), psEmpty);
  }

  PulledPlayer rig_;
};

TEST_P(HostileFile, EndsInSuccessOrCleanFailure) {
  ASSERT_TRUE(Shop().complete());
  const HostileCase& hostile = GetParam();
  const fs::path file = hostile.make(Shop());

  const bool loaded = rig_->Load(file.string());
  RecordProperty("loaded", loaded ? "yes" : "no");
  if (hostile.expected == Outcome::Refused) {
    EXPECT_FALSE(loaded) << file;
  } else if (hostile.expected == Outcome::Plays) {
    EXPECT_TRUE(loaded) << file;
  }
  if (loaded) {
    ExpectPlaysToItsEnd(file, hostile.expected == Outcome::Plays);
  } else {
    ExpectCleanlyEmpty();
  }
  EXPECT_GT(rig_.PlayBriefly(Shop().goodWav(), 0.2), kAudible)
      << "the engine no longer plays a good file";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFile, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
