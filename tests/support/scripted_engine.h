#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sound_engine.h"

// A sound engine for tests that plays nothing: it keeps which handles are live and which are
// sounding, records every call by name, and answers as the test scripts it. It reaches states a
// real engine cannot produce on demand: a stop that fails, a start that fails, a length of 0 ms,
// a spectrum of the test's making. Shared by the player, view and window tests and benchmarks.
class ScriptedEngine : public SoundEngine {
 public:
  struct Module {
    std::string fileName;
    bool sounding = false;
    bool looping = true;
    bool finished = false;
    int volume = 255;
    bool paused = false;
    std::int32_t timeMs = 0;
    std::int32_t lengthMs = 0;
    std::int32_t subsongCount = 1;
    std::int32_t subsong = 0;  // selected; 0 after loading
    PieceTags tags;
    bool failed = false;  // its end, once finished, was a decoding failure; a start clears it
  };
  struct Stream {
    std::string fileName;
    bool sounding = false;
    std::int32_t timeMs = 0;
    std::int32_t lengthMs = 0;
    PieceTags tags;
    bool paused = false;
    bool looping = false;
    bool failed = false;  // its end, once its time reaches its length, was a decoding failure
  };

  // Script: what the next calls answer.
  bool initSucceeds = true;
  bool loadSucceeds = true;
  bool startSucceeds = true;  // PlayModule and PlayStream
  bool stopSucceeds = true;   // StopModule and StopStream
  std::int32_t nextStreamLengthMs = 1000;
  // What GetModuleEndsInMs and GetStreamEndsInMs answer (not recorded in `calls`: they ask only).
  std::int32_t endsInMs = 0;
  std::int32_t nextModuleLengthMs = 1000;
  std::int32_t nextSubsongCount = 1;  // of the next loaded module
  bool canPause = true;               // SetModulePaused and SetStreamPaused
  bool canSeek = true;                // SeekModule and SeekStream
  bool canLoopStreams = true;         // SetStreamLooping
  // A stop leaves a paused piece paused, so that the next start is silent until it is unpaused
  // (an engine may keep the pause with the handle); by default a stop ends the pause.
  bool stopKeepsPause = false;
  PieceTags nextTags;               // what the next loaded module or stream says about itself
  SpectrumArray spectrum{};         // what GetSpectrum hands out
  SpectrumArray musicalSpectrum{};  // what GetMusicalSpectrum hands out
  void SetSpectrum(float magnitude) { spectrum.fill(magnitude); }

  // Observation.
  std::vector<std::string> calls;           // names of the engine calls, in order
  std::map<std::uint32_t, Module> modules;  // live modules by handle
  std::map<std::uint32_t, Stream> streams;  // live streams by handle
  std::vector<int> channelVolumes;          // every SetChannelVolume value, in order
  bool initialised = false;  // the FFT unit exists only while initialised, as on the real engine
  bool unitActive = false;
  float masterGain = 1.0f;  // as SetMasterGain left it
  // As the Set...Settings calls left them (which `calls` leaves out: the window hands them over
  // at start, and the specified calls stay in their order); GetOutputDevices answers
  // outputDevices.
  int settingsCalls = 0;
  bool outputSettingsBeforeInit = false;  // the last SetOutputSettings came before Init
  ModuleSettings moduleSettings;
  MidiSettings midiSettings;
  OutputSettings outputSettings;
  std::vector<std::string> outputDevices;
  int unitSwitchedOn = 0;   // SetUnitActive(unit, true) calls with the engine's unit
  int unitSwitchedOff = 0;  // SetUnitActive(unit, false) calls with the engine's unit
  int closeCount = 0;

  bool AnySounding() const;
  bool AnyLive() const { return !modules.empty() || !streams.empty(); }
  Module& OnlyModule();
  Stream& OnlyStream();
  int CountCalls(const std::string& name) const;

  bool Init(int mixRateHz, int channels, unsigned flags) override;
  void Close() override;
  AnalyzerUnit GetAnalyzerUnit() override;
  bool SetUnitActive(AnalyzerUnit unit, bool active) override;
  const SpectrumArray& GetSpectrum() override;
  const SpectrumArray& GetMusicalSpectrum() override;
  ModuleHandle LoadModule(const std::string& fileName) override;
  bool PlayModule(ModuleHandle module) override;
  bool StopModule(ModuleHandle module) override;
  bool SetModuleLooping(ModuleHandle module, bool looping) override;
  bool SetModuleVolume(ModuleHandle module, int volume) override;
  bool IsModuleFinished(ModuleHandle module) override;
  void FreeModule(ModuleHandle module) override;
  std::int32_t GetModuleTime(ModuleHandle module) override;
  std::int32_t GetModuleLengthMs(ModuleHandle module) override;
  StreamHandle OpenStream(const std::string& fileName, unsigned mode, int flags) override;
  int PlayStream(int channel, StreamHandle stream) override;
  bool StopStream(StreamHandle stream) override;
  std::int32_t GetStreamTime(StreamHandle stream) override;
  std::int32_t GetStreamLengthMs(StreamHandle stream) override;
  void CloseStream(StreamHandle stream) override;
  PieceTags GetModuleTags(ModuleHandle module) override;
  PieceTags GetStreamTags(StreamHandle stream) override;
  bool SetChannelVolume(int channel, int volume) override;
  std::int32_t GetModuleEndsInMs(ModuleHandle) override { return endsInMs; }
  std::int32_t GetStreamEndsInMs(StreamHandle) override { return endsInMs; }
  // Pause and seek act on the handle's record: a seek sets its time (clamped to its length), a
  // paused piece keeps its time. A piece that is not sounding cannot be paused.
  bool SetModulePaused(ModuleHandle module, bool paused) override;
  bool SetStreamPaused(StreamHandle stream, bool paused) override;
  bool SeekModule(ModuleHandle module, std::int32_t positionMs) override;
  bool SeekStream(StreamHandle stream, std::int32_t positionMs) override;
  // Not recorded in `calls`: it only asks.
  std::int32_t GetModuleSubsongCount(ModuleHandle module) override;
  bool SelectModuleSubsong(ModuleHandle module, std::int32_t subsong) override;
  bool SetStreamLooping(StreamHandle stream, bool looping) override;
  void SetMasterGain(float gain) override;
  void SetModuleSettings(const ModuleSettings& settings) override;
  void SetMidiSettings(const MidiSettings& settings) override;
  void SetOutputSettings(const OutputSettings& settings) override;
  std::vector<std::string> GetOutputDevices() override { return outputDevices; }
  // Not recorded in `calls`: they only ask.
  bool HasModuleFailed(ModuleHandle module) override;
  bool HasStreamFailed(StreamHandle stream) override;

  // DescribePiece runs on the caller's thread (the transport's describing worker), so its script
  // is kept apart from the rest, under its own lock, and it is not recorded in `calls`. It answers
  // what Describe set for the file and subsong, none for anything else. While descriptions are
  // held, each call waits (up to 10 s, so that a test that forgets cannot hang) until they are let
  // go: a test changes the queue while a description is under way.
  std::optional<PieceSummary> DescribePiece(const std::string& fileName,
                                            std::int32_t subsong) const override;
  void Describe(const std::string& fileName, std::int32_t subsong, const PieceSummary& summary);
  void HoldDescriptions();
  void LetDescriptionsGo();
  // How many DescribePiece calls have begun (waiting ones included), and for what, in order.
  int DescriptionsBegun() const;
  std::vector<std::pair<std::string, std::int32_t>> DescriptionsAsked() const;

 private:
  AnalyzerUnit GetAnalyzerUnitQuietly() const;  // without recording a call
  Module* FindModule(ModuleHandle module);
  Stream* FindStream(StreamHandle stream);

  std::uint32_t nextHandle_ = 1;

  mutable std::mutex describeLock_;
  mutable std::condition_variable describeLetGo_;
  std::map<std::pair<std::string, std::int32_t>, PieceSummary> descriptions_;
  bool descriptionsHeld_ = false;
  mutable std::vector<std::pair<std::string, std::int32_t>> describeAsked_;
};
