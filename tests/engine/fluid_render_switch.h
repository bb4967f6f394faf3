#pragma once

// Makes FluidSynth's renders fail on demand. The test program defines fluid_synth_write_float
// itself, so the engine's calls land here; they go on to the library's own function unless a
// failure is switched on. Any thread.
namespace fluid_render_switch {
void FailRenders(bool fail);
}  // namespace fluid_render_switch
