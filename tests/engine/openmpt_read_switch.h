#pragma once

// Makes libopenmpt's float render throw on demand, as it does when it runs out of memory inside a
// read. The test program defines openmpt::module::read_interleaved_stereo (the float one) itself,
// so the engine's calls land here; they go on to the library's own function unless a failure is
// switched on. Any thread.
namespace openmpt_read_switch {
void FailReads(bool fail);
}  // namespace openmpt_read_switch
