#pragma once

#include <cstdint>

// The floating-point control word of the program. From start-up to exit every floating-point
// exception is masked, so overflow, division by zero and log(0) give infinities and NaNs instead of
// traps; the waterfall's level scaling relies on that.
//
// The word uses the x87 layout: bits 0-5 mask the six exceptions, bits 8-9 select the precision,
// bits 10-11 the rounding. On x86-64 it is loaded into the x87 unit and mirrored into the SSE
// unit's MXCSR (masks and rounding); elsewhere only the exception masks are applied.
//
// Threads: call from the UI thread. Threads started afterwards inherit the environment.
namespace fpu {

// All six exceptions masked, 64-bit (extended) precision, rounding to nearest.
inline constexpr std::uint16_t kMaskedControlWord = 0x133F;

// The word last made the default with SetControlWord; before that, the word the process started
// with. It is the recorded default, not a word read back from the processor.
std::uint16_t DefaultControlWord();

// Clears pending exception flags, loads word into the processor and makes it the default.
void SetControlWord(std::uint16_t word);

// The word actually loaded in the processor now (x87 layout), for checks.
std::uint16_t CurrentControlWord();

// Masks every exception for the scope's life and puts back the default word found at construction
// when it ends. Declared first in main, it ends after everything else.
class MaskedScope {
 public:
  MaskedScope() : saved_(DefaultControlWord()) { SetControlWord(kMaskedControlWord); }
  ~MaskedScope() { SetControlWord(saved_); }
  MaskedScope(const MaskedScope&) = delete;
  MaskedScope& operator=(const MaskedScope&) = delete;

 private:
  std::uint16_t saved_;
};

}  // namespace fpu
