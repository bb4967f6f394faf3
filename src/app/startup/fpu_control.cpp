/*
 * Loads one control word into the processor and remembers it as the default. A single static word,
 * reached through RecordedDefault, holds that default; Load and ReadX87 come in one variant for
 * x86 and one for other processors. DefaultControlWord must run before the first SetControlWord,
 * as it does in MaskedScope, or the start-up word is lost.
 */
#include "app/startup/fpu_control.h"

#include <cfenv>

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#include <xmmintrin.h>
#define MIRELUNE_X87 1
#endif

namespace fpu {
namespace {

constexpr std::uint16_t kExceptionMasks = 0x003F;

#ifdef MIRELUNE_X87
constexpr unsigned kMxcsrMaskShift = 7;     // MXCSR bits 7-12 mask the six exceptions
constexpr unsigned kRoundingShiftX87 = 10;  // x87 bits 10-11
constexpr unsigned kRoundingShiftSse = 13;  // MXCSR bits 13-14
constexpr unsigned kRoundingBits = 0x3;
constexpr unsigned kMxcsrControlBits =
    (kExceptionMasks << kMxcsrMaskShift) | (kRoundingBits << kRoundingShiftSse);

std::uint16_t ReadX87() {
  fpu_control_t word = 0;
  _FPU_GETCW(word);
  return static_cast<std::uint16_t>(word);
}

void Load(std::uint16_t word) {
  fpu_control_t x87 = word;
  _FPU_SETCW(x87);
  const unsigned rounding = (word >> kRoundingShiftX87) & kRoundingBits;
  // For 0x133F the masks 0x3F become 0x1F80 and the rounding is 0, so the value merged is 0x1F80.
  const unsigned sse =
      ((word & kExceptionMasks) << kMxcsrMaskShift) | (rounding << kRoundingShiftSse);
  _mm_setcsr((_mm_getcsr() & ~kMxcsrControlBits) | sse);
}
#else
std::uint16_t ReadX87() {
  // Without an x87 unit, report the masks only: all masked unless some exception traps.
  return (fegetexcept() == 0) ? kExceptionMasks : 0;
}

void Load(std::uint16_t word) {
  if ((word & kExceptionMasks) == kExceptionMasks) fedisableexcept(FE_ALL_EXCEPT);
}
#endif

std::uint16_t& RecordedDefault() {
  static std::uint16_t word = ReadX87();
  return word;
}

}  // namespace

std::uint16_t DefaultControlWord() {
  return RecordedDefault();
}

void SetControlWord(std::uint16_t word) {
  // Cleared first: a flag still pending would trap at a later x87 instruction once the new word
  // unmasks it.
  std::feclearexcept(FE_ALL_EXCEPT);
  Load(word);
  RecordedDefault() = word;
}

std::uint16_t CurrentControlWord() {
  return ReadX87();
}

}  // namespace fpu
