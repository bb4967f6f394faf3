#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/piece_tags.h"
#include "engine/sound_settings.h"

// The sound engine as the rest of the program sees it: start and stop, one module voice per loaded
// module, streams on 32 software channels, volumes, and the spectrum of what is audible now.
//
// Threads: every call comes from the UI thread, DescribePiece excepted (any thread).
// Implementations mix on threads of their own.
// Errors: nothing throws across this interface; each call answers with a handle or none, a boolean,
// or -1, and releases everything it acquired when it fails.

inline constexpr int kSpectrumBins = 512;  // magnitudes per spectrum, bin 0 lowest
using SpectrumArray = std::array<float, kSpectrumBins>;

// Opaque handles; None is "no handle". A released handle is never valid again: calls given a stale
// or unknown handle fail (false, -1, none) and do nothing.
enum class ModuleHandle : std::uint32_t { None = 0 };
enum class StreamHandle : std::uint32_t { None = 0 };
enum class AnalyzerUnit : std::uint32_t { None = 0 };

// A handle of either kind, for the calls that take a piece of either kind (gapless joins).
struct PieceHandle {
  PieceHandle() = default;
  PieceHandle(ModuleHandle module) : isModule(true), id(static_cast<std::uint32_t>(module)) {}
  PieceHandle(StreamHandle stream) : id(static_cast<std::uint32_t>(stream)) {}
  bool isModule = false;
  std::uint32_t id = 0;  // 0: none
};

// Where the piece queued to follow another stands (QueueNext): none queued (or taken back), waiting
// for the end of the one it follows, mixed from the frame after that one's last but not heard yet
// (the output's latency), or heard: from this moment on the listener hears the follower.
enum class FollowState : std::uint8_t { kNone, kWaiting, kMixed, kHeard };

inline constexpr unsigned SE_2D = 0x2000;  // OpenStream mode: a plain stereo stream
inline constexpr int SE_FREE = -1;         // PlayStream: take any free channel
inline constexpr int SE_ALL = -3;          // SetChannelVolume: every channel

class SoundEngine {
 public:
  virtual ~SoundEngine() = default;

  // Starts the engine at mixRateHz (44100) with `channels` stream channels (32); flags is ignored
  // (pass 0). False: the engine is not ready and no call but Close may follow.
  virtual bool Init(int mixRateHz, int channels, unsigned flags) = 0;
  // True after an Init that succeeded without an output device (no sound server yet, say): every
  // call works, Play fails until a device can be opened, and the first Play that finds one plays.
  // The program tells the user as for an engine that did not start.
  virtual bool StartedWithoutOutput() const { return false; }
  // Stops output and releases everything still loaded. Safe after a failed Init, and twice.
  virtual void Close() = 0;

  // The one FFT unit on the mixed output, or None before a successful Init.
  virtual AnalyzerUnit GetAnalyzerUnit() = 0;
  // Switches the unit on or off; switching it on again is harmless.
  virtual bool SetUnitActive(AnalyzerUnit unit, bool active) = 0;
  // 512 magnitudes of the newest 1024 audible frames, Hann-windowed; a full-scale sine centred on a
  // bin reads 1.0 there. All zeros while the unit is off or nothing sounds. The array stays valid
  // until the next GetSpectrum or Close.
  virtual const SpectrumArray& GetSpectrum() = 0;
  // The same audible moment on a musical axis: 512 columns spaced logarithmically from 20 Hz to
  // 20 kHz, column c centred on 20 * 1000^(c / 511) Hz, the bass resolved to a semitone and the
  // treble quick. A full-scale sine reads 1.0 in the column of its frequency. All zeros while the
  // unit is off or nothing sounds. Valid until the next GetMusicalSpectrum or Close.
  virtual const SpectrumArray& GetMusicalSpectrum() = 0;

  // Tracker modules (.mod .s3m .xm .it and the like) and MIDI files (.mid), told apart by their
  // content; other audio gives none. fileName is a path in the system's 8-bit encoding (UTF-8).
  virtual ModuleHandle LoadModule(const std::string& fileName) = 0;
  virtual bool PlayModule(ModuleHandle module) = 0;  // from the beginning
  virtual bool StopModule(ModuleHandle module) = 0;  // silences it; it stays loaded
  virtual bool SetModuleLooping(ModuleHandle module, bool looping) = 0;
  // 0..255, linear gain v/255; a module voice starts at 255. The program never sets it: every
  // piece plays at full volume, and the listener's volume is SetMasterGain.
  virtual bool SetModuleVolume(ModuleHandle module, int volume) = 0;
  virtual bool IsModuleFinished(ModuleHandle module) = 0;  // true once its last sample was mixed
  virtual void FreeModule(ModuleHandle module) = 0;        // silences and releases at once
  // Position of what has been heard since PlayModule, in ms, and the module's length in ms (a MIDI
  // file's to its last event); -1 for an unknown handle.
  virtual std::int32_t GetModuleTime(ModuleHandle module) = 0;
  virtual std::int32_t GetModuleLengthMs(ModuleHandle module) = 0;

  // Any other audio file (MP3, WAV, FLAC, Ogg, ...). mode and flags are ignored (pass SE_2D and
  // 0): every stream plays as a plain 2D one. The content decides how it is decoded, not the name:
  // a MIDI file or a module opened here plays too.
  virtual StreamHandle OpenStream(const std::string& fileName, unsigned mode, int flags) = 0;
  // Starts the stream from its beginning on `channel` (SE_FREE: any free one). Returns the channel
  // index 0..channels-1, or -1 when no channel is free or the stream is unknown.
  virtual int PlayStream(int channel, StreamHandle stream) = 0;
  virtual bool StopStream(StreamHandle stream) = 0;
  // Position of what has been played, in ms: at least the length once the stream's last sample has
  // been heard, and short of the length until then.
  virtual std::int32_t GetStreamTime(StreamHandle stream) = 0;
  virtual std::int32_t GetStreamLengthMs(StreamHandle stream) = 0;  // exact length in ms
  virtual void CloseStream(StreamHandle stream) = 0;                // silences and releases at once

  // The title and artist the loaded file carries (see PieceTags); empty for an unknown handle.
  virtual PieceTags GetModuleTags(ModuleHandle module) = 0;
  virtual PieceTags GetStreamTags(StreamHandle stream) = 0;

  // What a queue shows of a file before it is loaded (see PieceSummary): the title and length that
  // loading it (LoadModule for a module or MIDI file, else OpenStream) and choosing `subsong`
  // (0-based; 0 for a file of one piece) would give, read from the file without loading it: the
  // engine's state is not touched and nothing plays. None when the file cannot be read, its content
  // is nothing the engine plays, or it has no such subsong.
  // Threads: any thread, also while other calls run (the one exception to the rule above). It reads
  // the file on the calling thread: its header and tags, an MP3's frame headers, a module's
  // patterns, a MIDI file's events (as loading does; up to a few tens of ms for a large file).
  virtual std::optional<PieceSummary> DescribePiece(const std::string& fileName,
                                                    std::int32_t subsong) const = 0;

  // Volume 0..255 (linear gain v/255) of one channel or of SE_ALL channels; every channel starts at
  // 255. The program never sets it (see SetModuleVolume): only the engine's tests do.
  virtual bool SetChannelVolume(int channel, int volume) = 0;

  // Pause: a paused piece sounds nothing (silence within one output buffer) and its time stands
  // still; resumed, what plays is, sample for sample, what would have played without the pause.
  // True when done (also when it already was in that state); false for an unknown handle, a piece
  // that is not playing, or a resume for which no output can be had (the piece stays paused).
  virtual bool SetModulePaused(ModuleHandle /*module*/, bool /*paused*/) { return false; }
  virtual bool SetStreamPaused(StreamHandle /*stream*/, bool /*paused*/) { return false; }
  // Moves a loaded piece to positionMs from its start (clamped to 0..its length); playing or
  // paused, what is heard next starts there and its time reads from there. False for an unknown
  // handle or a piece that cannot seek.
  virtual bool SeekModule(ModuleHandle /*module*/, std::int32_t /*positionMs*/) { return false; }
  virtual bool SeekStream(StreamHandle /*stream*/, std::int32_t /*positionMs*/) { return false; }
  // A module's subsongs: how many it has (1 for a MIDI file or a module with one song; -1 for an
  // unknown handle), and which one (0-based, 0 after LoadModule) PlayModule plays and the time,
  // length and title refer to.
  virtual std::int32_t GetModuleSubsongCount(ModuleHandle /*module*/) { return -1; }
  virtual bool SelectModuleSubsong(ModuleHandle /*module*/, std::int32_t /*subsong*/) {
    return false;
  }
  // A looping stream starts again from its beginning at its end, with no gap (SetModuleLooping does
  // the same for a module, as its composer looped it).
  virtual bool SetStreamLooping(StreamHandle /*stream*/, bool /*looping*/) { return false; }
  // The listener's volume: a linear gain 0..1 on everything mixed, applied in the mixer after the
  // channel and module volumes. The spectrum is taken before it, so the picture shows the music
  // whatever the volume. 1 until set.
  virtual void SetMasterGain(float /*gain*/) {}
  // Loudness from the pieces' tags (see ReplayGainSettings): each piece's gain, from its own
  // ReplayGain or R128 tags, applied in the mixer before the listener's volume and after the
  // spectrum is taken. Applies at once to what plays and to every piece after. Off until set.
  virtual void SetReplayGain(const ReplayGainSettings& /*settings*/) {}

  // How long from now, at the least, before a playing piece can have ended (IsModuleFinished
  // turns true; a stream's time reaches its length), in ms, so that whoever polls for the end may
  // sleep that long. Never more than the true wait; 0 when the end may come at any moment, or
  // when the engine cannot tell (which is what an engine that does not know answers).
  virtual std::int32_t GetModuleEndsInMs(ModuleHandle /*module*/) { return 0; }
  virtual std::int32_t GetStreamEndsInMs(StreamHandle /*stream*/) { return 0; }

  // True when a piece that has ended (IsModuleFinished; a stream's time at its length) ended
  // because its decoding failed where it stood (a library's error, said on stderr), not at its
  // natural end. False while it plays, after a natural end and for an unknown handle; the next
  // Play or seek starts it afresh. What an engine whose pieces cannot fail answers.
  virtual bool HasModuleFailed(ModuleHandle /*module*/) { return false; }
  virtual bool HasStreamFailed(StreamHandle /*stream*/) { return false; }

  // The listener's sound settings (see sound_settings.h). Each may be called at any time, before
  // Init too, and is kept across Close and Init; setting what is already set changes nothing.
  // Tracker modules: every loaded module takes them at once while it plays, heard after what is
  // decoded ahead (half a second at most); pieces loaded later start with them.
  virtual void SetModuleSettings(const ModuleSettings& /*settings*/) {}
  // MIDI: reverb, chorus and gain as for modules; the SoundFont from the next MIDI load (pieces
  // loaded already keep theirs). A chosen SoundFont that cannot be loaded gives way to the
  // desktop's default.
  virtual void SetMidiSettings(const MidiSettings& /*settings*/) {}
  // The sound device and its buffer: the device is opened again with them at once while it plays
  // (the new one starts before the old one goes), else at the next Play. A device that is not
  // there any more gives way to the system's default, said on stderr.
  virtual void SetOutputSettings(const OutputSettings& /*settings*/) {}
  // The names of the playback devices the sound system offers now, for OutputSettings::device;
  // the system's default is not among them. Empty when it cannot tell.
  virtual std::vector<std::string> GetOutputDevices() { return {}; }

  // Gapless playback, the listener's choice (off until set): QueueNext works only while it is on.
  // Switching it off leaves what is already queued as it is.
  virtual void SetGapless(bool /*gapless*/) {}
  // Queues `next` (loaded, not playing) to start on the frame after the last one of `current`
  // (playing, not looping, not ended), with no frame inserted or lost between them: its decoding
  // starts now, ahead of the join. False, changing nothing, when gapless is off, either handle is
  // unknown, `current` already has a follower or cannot end, or no channel is free for `next`.
  // Stopping, restarting or releasing either piece before the join takes the queue back, and
  // `next` is then loaded and stopped; once joined, each piece is on its own again (`current` has
  // ended, `next` plays).
  virtual bool QueueNext(PieceHandle /*current*/, PieceHandle /*next*/) { return false; }
  // Takes back the follower of `current` if it has not started; once started it plays on.
  virtual void DropNext(PieceHandle /*current*/) {}
  // Where the follower of `current` stands; kNone for an unknown handle.
  virtual FollowState GetNextState(PieceHandle /*current*/) { return FollowState::kNone; }
};
