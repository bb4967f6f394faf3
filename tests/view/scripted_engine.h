#pragma once

#include <string>

#include "engine/sound_engine.h"

// A sound engine that plays nothing: it hands out a spectrum the test sets and counts how often the
// FFT unit is switched on. Every other call fails harmlessly.
class TScriptedEngine : public SoundEngine {
 public:
  SpectrumArray Spectrum{};
  AnalyzerUnit Unit = static_cast<AnalyzerUnit>(1);
  int UnitSwitchedOn = 0;   // SetUnitActive(Unit, true) calls
  int UnitSwitchedOff = 0;  // SetUnitActive(..., false) calls
  int SpectrumReads = 0;

  void SetAll(float magnitude) { Spectrum.fill(magnitude); }

  bool Init(int, int, unsigned) override { return true; }
  void Close() override {}
  AnalyzerUnit GetAnalyzerUnit() override { return Unit; }
  bool SetUnitActive(AnalyzerUnit unit, bool active) override {
    if (unit != Unit || unit == AnalyzerUnit::None) return false;
    (active ? UnitSwitchedOn : UnitSwitchedOff)++;
    return true;
  }
  const SpectrumArray& GetSpectrum() override {
    ++SpectrumReads;
    return Spectrum;
  }
  ModuleHandle LoadModule(const std::string&) override { return ModuleHandle::None; }
  bool PlayModule(ModuleHandle) override { return false; }
  bool StopModule(ModuleHandle) override { return false; }
  bool SetModuleLooping(ModuleHandle, bool) override { return false; }
  bool SetModuleVolume(ModuleHandle, int) override { return false; }
  bool IsModuleFinished(ModuleHandle) override { return false; }
  void FreeModule(ModuleHandle) override {}
  StreamHandle OpenStream(const std::string&, unsigned, int) override { return StreamHandle::None; }
  int PlayStream(int, StreamHandle) override { return -1; }
  bool StopStream(StreamHandle) override { return false; }
  std::int32_t GetStreamTime(StreamHandle) override { return 0; }
  std::int32_t GetStreamLengthMs(StreamHandle) override { return 0; }
  void CloseStream(StreamHandle) override {}
  bool SetChannelVolume(int, int) override { return false; }
};
