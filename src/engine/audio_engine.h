#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/audio_output.h"
#include "engine/sound_engine.h"

class Mixer;
class Playback;
class SoundFont;
class SpectrumAnalyzer;

// The real sound engine: tracker modules (libopenmpt), MIDI (FluidSynth), MP3 (mpg123) and the
// libsndfile formats, mixed on `channels` stream channels plus one voice per loaded module, sent to
// an AudioOutput, with a spectrum analyzer on the mix.
//
// Threads: every public call comes from the UI thread. The output's callback mixes on its own
// thread; it only reads sources the UI has attached and only touches atomics shared with the UI. A
// source is destroyed on the UI thread after the callback has let go of it.
//
// A lost output (the sound server restarted, the device unplugged) is noticed by the calls the UI
// makes while something plays (the spectrum, the end-of-piece polls) and by every Play: the engine
// reopens the default output at once and then at intervals, on the UI thread. Meanwhile the pieces
// hold their place and the spectrum is silent; what plays carries on once an output is back. A
// piece that has had no output for a few seconds ends as if it had played to its end, and Play
// fails while no output opens (see SetOutputRecovery).
class AudioEngine final : public SoundEngine {
 public:
  explicit AudioEngine(std::unique_ptr<AudioOutput> output);
  ~AudioEngine() override;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Where a General MIDI SoundFont is looked for, in order: FluidSynth's default setting, Debian's
  // default-GM.sf2, then the other usual folders.
  static std::vector<std::filesystem::path> DefaultSoundFontCandidates();
  // Replaces the SoundFont search list; takes effect for the first MIDI load after it. UI thread.
  void SetSoundFontCandidates(std::vector<std::filesystem::path> candidates);

  // Length of a loaded module in ms as libopenmpt computes it; -1 for MIDI or an unknown handle.
  // Not part of SoundEngine: for tools that report how long a piece is.
  std::int32_t GetModuleLengthMs(ModuleHandle module);

  // How a lost output is recovered: tried again every `retryEvery`, and a piece that has had no
  // output for `giveUpAfter` ends. Defaults 500 ms and 5 s. UI thread.
  void SetOutputRecovery(std::chrono::milliseconds retryEvery,
                         std::chrono::milliseconds giveUpAfter);

  bool Init(int mixRateHz, int channels, unsigned flags) override;
  void Close() override;

  AnalyzerUnit GetAnalyzerUnit() override;
  bool SetUnitActive(AnalyzerUnit unit, bool active) override;
  const SpectrumArray& GetSpectrum() override;

  ModuleHandle LoadModule(const std::string& fileName) override;
  bool PlayModule(ModuleHandle module) override;
  bool StopModule(ModuleHandle module) override;
  bool SetModuleLooping(ModuleHandle module, bool looping) override;
  bool SetModuleVolume(ModuleHandle module, int volume) override;
  bool IsModuleFinished(ModuleHandle module) override;
  void FreeModule(ModuleHandle module) override;

  StreamHandle OpenStream(const std::string& fileName, unsigned mode, int flags) override;
  int PlayStream(int channel, StreamHandle stream) override;
  bool StopStream(StreamHandle stream) override;
  std::int32_t GetStreamTime(StreamHandle stream) override;
  std::int32_t GetStreamLengthMs(StreamHandle stream) override;
  void CloseStream(StreamHandle stream) override;

  bool SetChannelVolume(int channel, int volume) override;

 private:
  struct ModuleEntry;
  struct StreamEntry;

  static void RenderThunk(void* context, float* interleavedStereo, std::size_t frames);
  bool KeepOutputAlive(bool reopenNow);
  void EndAttachedPieces();
  ModuleEntry* FindModule(ModuleHandle module);
  StreamEntry* FindStream(StreamHandle stream);
  int FindFreeChannel();
  void DetachStream(StreamEntry& entry);
  const SoundFont* EnsureSoundFont();
  std::uint32_t NextId();

  // Members belong to the UI thread. The exceptions: mixer_ and analyzer_ are made before the
  // output opens and destroyed after it has closed, and the callback uses them in between; their
  // classes say which of their parts are shared.
  std::unique_ptr<AudioOutput> output_;
  std::unique_ptr<Mixer> mixer_;
  std::unique_ptr<SpectrumAnalyzer> analyzer_;
  std::unique_ptr<SoundFont> soundFont_;  // loaded by the first MIDI load, kept until Close
  bool soundFontTried_ = false;           // a failed search is not repeated on every load
  std::vector<std::filesystem::path> soundFontCandidates_;
  std::unordered_map<std::uint32_t, std::unique_ptr<ModuleEntry>> modules_;
  std::unordered_map<std::uint32_t, std::unique_ptr<StreamEntry>> streams_;
  std::vector<std::uint32_t> channelOwner_;  // stream id per stream channel, 0 when free
  std::vector<std::uint32_t> voiceOwner_;    // module id per module voice, 0 when free
  std::uint32_t lastId_ = 0;
  int mixRateHz_ = 0;
  bool ready_ = false;
  bool analyzerActive_ = false;
  // Output health, see KeepOutputAlive. Steady-clock ns; outputLostAtNs_ is 0 while the output is
  // alive.
  std::int64_t outputLostAtNs_ = 0;
  std::int64_t nextReopenAtNs_ = 0;
  std::int64_t reopenIntervalNs_;
  std::int64_t giveUpAfterNs_;
};
