#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/result.h"
#include "engine/output/audio_output.h"
#include "engine/output/output_keeper.h"
#include "engine/playback/retired_pieces.h"
#include "engine/sound_engine.h"

class AudioSource;
class DecodeWorkers;
class Mixer;
class Playback;
class SoundFontCache;
class SpectrumAnalyzer;

// The real sound engine: tracker modules (libopenmpt), MIDI (FluidSynth), MP3 (mpg123) and the
// libsndfile formats, mixed on `channels` stream channels plus one voice per loaded module, sent to
// an AudioOutput, with a spectrum analyzer on the mix.
//
// Threads: every public call comes from the UI thread. Each loaded piece is decoded ahead by a
// worker thread of its own (DecodeAhead: about 2 s for files, half a second for modules and MIDI);
// the output's callback mixes on its own thread and only copies what the workers buffered, touching
// nothing but atomics shared with the UI. Stop and release never wait for a worker's read: a piece
// is destroyed on the UI thread after the callback has let go of it and its worker has finished.
//
// A lost output (the sound server restarted, the device unplugged or silent) is noticed by the
// calls the UI makes while something plays (the spectrum, the end-of-piece polls) and by every
// Play: the engine reopens the default output at once and then at intervals, on the UI thread
// (OutputKeeper). Meanwhile the pieces hold their place and the spectrum is silent; what plays
// carries on once an output is back. A piece that has had no output for a few seconds ends as if
// it had played to its end, and Play fails while no output opens (see SetOutputRecovery). Init
// succeeds without an output (no sound server yet): StartedWithoutOutput says so, and the first
// Play that finds one opens it. While nothing plays for a few seconds the device is let go, so the
// sound server can suspend its stream; Play opens it again under the piece's name.
class AudioEngine final : public SoundEngine {
 public:
  explicit AudioEngine(std::unique_ptr<AudioOutput> output);
  ~AudioEngine() override;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Where a General MIDI SoundFont is looked for, in order: FluidSynth's default setting, Debian's
  // default-GM.sf2, then the other usual folders.
  static std::vector<std::filesystem::path> DefaultSoundFontCandidates();
  // Replaces the SoundFont search list (see SoundFontCache::SetCandidates). UI thread.
  void SetSoundFontCandidates(std::vector<std::filesystem::path> candidates);

  // Takes a source made elsewhere as a stream, as OpenStream does with a file. Not part of
  // SoundEngine: for tests and tools that play a source of their own (one that stalls, say).
  StreamHandle AddStream(std::unique_ptr<AudioSource> source);
  // Callback passes in which the stream's decode-ahead buffer ran dry; -1 for an unknown handle.
  std::int64_t GetStreamDryPasses(StreamHandle stream);
  // The same for a module (MIDI included); -1 for an unknown handle.
  std::int64_t GetModuleDryPasses(ModuleHandle module);
  // Frames of the piece mixed since it last started or moved (mixing rate): all of them once it has
  // played to its end; -1 for an unknown handle. For tests and tools that check what was played.
  std::int64_t GetFramesMixed(PieceHandle piece);

  // How a lost output is recovered: tried again every `retryEvery`, and a piece that has had no
  // output for `giveUpAfter` ends. Defaults 500 ms and 5 s. UI thread.
  void SetOutputRecovery(std::chrono::milliseconds retryEvery,
                         std::chrono::milliseconds giveUpAfter);
  // How long the output device stays open once nothing plays. Default 3 s. UI thread.
  void SetOutputIdleRelease(std::chrono::milliseconds idleAfter);

  bool Init(int mixRateHz, int channels, unsigned flags) override;
  bool StartedWithoutOutput() const override { return startedWithoutOutput_; }
  void Close() override;

  AnalyzerUnit GetAnalyzerUnit() override;
  bool SetUnitActive(AnalyzerUnit unit, bool active) override;
  const SpectrumArray& GetSpectrum() override;
  const SpectrumArray& GetMusicalSpectrum() override;
  // Not part of SoundEngine: for renders to a file on an output that is pulled (OfflineOutput),
  // where nothing is mixed ahead of what is heard. The spectrum and the musical spectrum with
  // every window centred on frame `moment`, counted in frames the output has rendered since Init
  // (0 the first). The caller renders half a window past the moment first (see
  // SpectrumAnalyzer::ComputeCentredOn); silence while the unit is off.
  const SpectrumArray& GetSpectrumCentredOn(std::int64_t moment);
  const SpectrumArray& GetMusicalSpectrumCentredOn(std::int64_t moment);

  ModuleHandle LoadModule(const std::string& fileName) override;
  bool PlayModule(ModuleHandle module) override;
  bool StopModule(ModuleHandle module) override;
  bool SetModuleLooping(ModuleHandle module, bool looping) override;
  bool SetModuleVolume(ModuleHandle module, int volume) override;
  bool IsModuleFinished(ModuleHandle module) override;
  void FreeModule(ModuleHandle module) override;
  std::int32_t GetModuleTime(ModuleHandle module) override;
  // A tracker module's length as libopenmpt computes it, with its 100 ms end fade; a MIDI file's
  // to its last event (its release sounds on after that).
  std::int32_t GetModuleLengthMs(ModuleHandle module) override;

  StreamHandle OpenStream(const std::string& fileName, unsigned mode, int flags) override;
  int PlayStream(int channel, StreamHandle stream) override;
  bool StopStream(StreamHandle stream) override;
  std::int32_t GetStreamTime(StreamHandle stream) override;
  std::int32_t GetStreamLengthMs(StreamHandle stream) override;
  void CloseStream(StreamHandle stream) override;

  PieceTags GetModuleTags(ModuleHandle module) override;
  PieceTags GetStreamTags(StreamHandle stream) override;
  std::optional<PieceSummary> DescribePiece(const std::string& fileName,
                                            std::int32_t subsong) const override;

  bool SetChannelVolume(int channel, int volume) override;

  bool SetModulePaused(ModuleHandle module, bool paused) override;
  bool SetStreamPaused(StreamHandle stream, bool paused) override;
  // A seek restarts the piece's decode-ahead at the target; a module lands on the start of the row
  // that holds it, and its time reads from there.
  bool SeekModule(ModuleHandle module, std::int32_t positionMs) override;
  bool SeekStream(StreamHandle stream, std::int32_t positionMs) override;
  std::int32_t GetModuleSubsongCount(ModuleHandle module) override;
  // Selecting another subsong while the module plays starts that one at once.
  bool SelectModuleSubsong(ModuleHandle module, std::int32_t subsong) override;
  bool SetStreamLooping(StreamHandle stream, bool looping) override;
  void SetMasterGain(float gain) override;
  void SetReplayGain(const ReplayGainSettings& settings) override;
  std::int32_t GetModuleEndsInMs(ModuleHandle module) override;
  std::int32_t GetStreamEndsInMs(StreamHandle stream) override;
  bool HasModuleFailed(ModuleHandle module) override;
  bool HasStreamFailed(StreamHandle stream) override;

  void SetModuleSettings(const ModuleSettings& settings) override;
  // A chosen SoundFont goes before the search list (DefaultSoundFontCandidates, or the one
  // SetSoundFontCandidates gave), which is what MIDI plays with when it cannot be loaded.
  void SetMidiSettings(const MidiSettings& settings) override;
  void SetOutputSettings(const OutputSettings& settings) override;
  std::vector<std::string> GetOutputDevices() override;

  // The follower is held, attached on a slot of its own (a free stream channel, a module's voice),
  // and decoded ahead; the callback starts it in the pass where the current piece ends, at the
  // frame after its last (Mixer). The heard moment is the position's: the mixer's frame count less
  // the output's latency.
  void SetGapless(bool gapless) override { gapless_ = gapless; }
  bool QueueNext(PieceHandle current, PieceHandle next) override;
  void DropNext(PieceHandle current) override;
  FollowState GetNextState(PieceHandle current) override;

 private:
  // Modules and streams are one kind of piece in one table; the kind is data. What differs between
  // them is said where it differs (a module's fixed voice, when each kind counts as ended).
  enum class Kind { kModule, kStream };
  struct Piece;

  static void RenderThunk(void* context, float* interleavedStereo, std::size_t frames);
  // True while the output plays; ends the attached pieces once it has been given up.
  bool OutputPlays(bool reopenNow);
  // Play: opens the output if it was let go or lost, or again while nothing is heard on it, under
  // the piece's name (OutputKeeper::Wake). True when it plays.
  bool WakeOutput(const std::string& title);
  // After a piece was detached: when none is left, the output may be let go.
  void NoteDetached();
  bool AnyAttached() const;
  bool AnyUnpaused() const;  // an attached piece that is not paused
  void EndAttachedPieces();
  // The piece `id` names when it is of `kind`; null otherwise (a module's handle given to a stream
  // call names nothing).
  Piece* Find(Kind kind, std::uint32_t id);
  Piece* Find(ModuleHandle module) {
    return Find(Kind::kModule, static_cast<std::uint32_t>(module));
  }
  Piece* Find(StreamHandle stream) {
    return Find(Kind::kStream, static_cast<std::uint32_t>(stream));
  }
  Piece* Find(PieceHandle piece) {
    return Find(piece.isModule ? Kind::kModule : Kind::kStream, piece.id);
  }
  Piece* FindAny(std::uint32_t id);
  // Unlinks a piece from its follower: one that has not started is taken off the mixer, one that
  // has plays on.
  void DropFollower(Piece& leader);
  // Unlinks a follower from the piece it waits for.
  void LeaveLeader(Piece& follower);
  // The tail of every load: the piece decoded ahead, titled, on `slot` (-1: none yet), under a new
  // id; 0 when it cannot be had.
  std::uint32_t AddPiece(Kind kind, std::unique_ptr<AudioSource> source,
                         const std::string& fileName, int slot);
  void Release(Kind kind, std::uint32_t id);
  // Starts the piece from its beginning on `slot`.
  void StartOn(Piece& piece, int slot);
  void Detach(Piece& piece);
  bool SetPaused(Piece* piece, bool paused);
  static bool HasFailed(const Piece* piece);
  bool Seek(Piece* piece, std::int32_t positionMs);
  // Moves the piece to `frame`, taking it off the mixer meanwhile if it is on.
  void MoveTo(Piece& piece, std::int64_t frame);
  bool SetLooping(Piece* piece, bool looping);
  int FindFreeChannel();
  std::int32_t TimeOf(Piece& piece);
  std::int32_t LengthOf(const Piece* piece) const;
  Result<std::unique_ptr<Playback>> MakePlayback(std::unique_ptr<AudioSource> source,
                                                 double seconds);
  std::uint32_t NextId();
  void UseSoundFonts();
  std::int64_t BufferFrames(double seconds) const;
  std::int32_t EndsInMs(Playback& playback, std::int64_t heardAfterFrames);

  // Members belong to the UI thread. The exceptions: mixer_ and analyzer_ are made before the
  // output opens and destroyed after it has closed, and the callback uses them in between; their
  // classes say which of their parts are shared.
  std::unique_ptr<AudioOutput> output_;
  std::unique_ptr<OutputKeeper> keeper_;  // made with output_; every use of output_ goes through it
  std::unique_ptr<Mixer> mixer_;
  std::unique_ptr<SpectrumAnalyzer> analyzer_;
  std::unique_ptr<DecodeWorkers> workers_;  // made by Init, ended by Close after every piece
  // Loaded by the first MIDI load after Init or a new candidate list; the MIDI sources share it.
  std::unique_ptr<SoundFontCache> soundFonts_;
  std::unordered_map<std::uint32_t, std::unique_ptr<Piece>> pieces_;  // modules and streams
  RetiredPieces retired_;  // released pieces whose decode worker may still be in a read
  std::vector<std::uint32_t> channelOwner_;  // stream id per stream channel, 0 when free
  std::vector<std::uint32_t> voiceOwner_;    // module id per module voice, 0 when free
  std::uint32_t lastId_ = 0;
  int mixRateHz_ = 0;
  bool ready_ = false;
  bool analyzerActive_ = false;
  bool startedWithoutOutput_ = false;
  bool gapless_ = false;
  float masterGain_ = 1.0f;        // kept across Close and Init
  ReplayGainSettings replayGain_;  // kept across Close and Init
  // The listener's choices, kept across Close and Init; every new piece is given them.
  ModuleSettings moduleSettings_;
  MidiSettings midiSettings_;
  OutputSettings outputSettings_;
  std::vector<std::filesystem::path> soundFontCandidates_;  // the search list without a choice
};
