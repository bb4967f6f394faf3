#pragma once

#include <QString>
#include <cstdint>

// The system tick count: milliseconds of the monotonic clock (time since boot, without suspend),
// truncated to 32 bits, so it wraps to 0 after 2^32 - 1 ms (about 49.7 days).
std::uint32_t GetTickCount32();

// The count as plain decimal digits, no sign and no separators; values from 2^31 up stay positive.
QString FormatTickCount(std::uint32_t ticks);
