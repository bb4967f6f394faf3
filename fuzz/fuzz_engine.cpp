// libFuzzer entry: writes the input to a temporary file under one extension family, opens it the
// way the player would (module or stream), plays a bounded number of frames through the manual
// output, stops it, plays its beginning again (the rewind path) and releases it. Built once per
// family; MIRELUNE_FUZZ_EXT names the extension, MIRELUNE_FUZZ_MODULE selects LoadModule over
// OpenStream.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/audio_engine.h"
#include "fixtures.h"
#include "pulled_engine.h"

namespace {

// Blocks of PulledEngine::kBlockFrames: one 60 Hz frame at 44.1 kHz.
constexpr int kMaxBlocks = 120;   // about two seconds of audio per input
constexpr int kReplayBlocks = 8;  // the second play, after a stop: rewinding a broken file

struct Harness {
  PulledEngine rig;
  AudioEngine* const engine = &rig.engine();
  std::string path;

  Harness() {
    if (!rig.ready()) std::abort();
    path = (std::filesystem::temp_directory_path() /
            ("mirelune-fuzz-" + std::to_string(getpid()) + MIRELUNE_FUZZ_EXT))
               .string();
    WarmUpSoundFont();
  }

  // The first MIDI load reads the SoundFont (seconds under ASan); doing it here keeps that time
  // out of the first input, so that the per-input timeout only measures the input's own work.
  void WarmUpSoundFont() {
    const std::string warm = path + ".warm.mid";
    if (fixtures::WriteMidi(warm, 69, 0.1)) engine->FreeModule(engine->LoadModule(warm));
    std::filesystem::remove(warm);
  }
  ~Harness() { std::filesystem::remove(path); }  // the rig closes the engine

  // One block, and the spectrum read as the view would.
  void Render() { rig.Step(); }

  // With MIRELUNE_FUZZ_VERBOSE set, says how each input went on stderr.
  static void Report(const char* what, int blocks) {
    if (std::getenv("MIRELUNE_FUZZ_VERBOSE") != nullptr) {
      std::fprintf(stderr, "%s, %d blocks rendered\n", what, blocks);
    }
  }

  void RunModule() {
    ModuleHandle module = engine->LoadModule(path);
    if (module == ModuleHandle::None) return Report("refused", 0);
    engine->SetModuleLooping(module, false);
    engine->SetModuleVolume(module, 255);
    int blocks = 0;
    if (engine->PlayModule(module)) {
      for (; blocks < kMaxBlocks && !engine->IsModuleFinished(module); ++blocks) Render();
    }
    Report("module loaded", blocks);
    engine->StopModule(module);
    if (engine->PlayModule(module)) {
      for (int i = 0; i < kReplayBlocks && !engine->IsModuleFinished(module); ++i) Render();
    }
    engine->FreeModule(module);
  }

  void RunStream() {
    StreamHandle stream = engine->OpenStream(path, SE_2D, 0);
    if (stream == StreamHandle::None) return Report("refused", 0);
    int blocks = 0;
    if (engine->PlayStream(SE_FREE, stream) >= 0) {
      for (;
           blocks < kMaxBlocks && engine->GetStreamTime(stream) < engine->GetStreamLengthMs(stream);
           ++blocks) {
        Render();
      }
    }
    Report("stream opened", blocks);
    engine->StopStream(stream);
    if (engine->PlayStream(SE_FREE, stream) >= 0) {
      for (int i = 0; i < kReplayBlocks; ++i) Render();
    }
    engine->CloseStream(stream);
  }
};

Harness& TheHarness() {
  static Harness harness;
  return harness;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  TheHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& harness = TheHarness();
  {
    std::ofstream file(harness.path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
#if MIRELUNE_FUZZ_MODULE
  harness.RunModule();
#else
  harness.RunStream();
#endif
  return 0;
}
