#pragma once

#include <cstddef>
#include <cstdint>

// The raster's columns (TWaterfallRaster::Columns: from the left, each from the bottom, 8-bit
// red, green, blue and alpha in memory) to BT.709 limited-range 4:2:0 planes (rows from the top),
// in one pass: each 2 x 2 block of pixels gives its four lumas and, from the block's mean colour,
// one Cb and one Cr (centred in the block). Integer arithmetic in 1/65536: every CPU gives the
// same bytes.
namespace colour_conversion {

struct TPlanes {
  std::uint8_t* Y;
  std::uint8_t* Cb;
  std::uint8_t* Cr;
  std::ptrdiff_t YStride, CbStride, CrStride;  // bytes from one row to the next
};

// The instructions the conversion is built for: any CPU (x86-64's SSE2 included) and AVX2.
// Both give the same bytes.
enum class TInstructions { kBaseline, kAvx2 };
bool Supports(TInstructions set);

// `width` and `height` even. Uses the newest set the CPU has unless one is given (one it lacks
// is not used: the baseline is).
void ColumnsToYuv420(const std::uint32_t* columns, int width, int height, const TPlanes& out);
void ColumnsToYuv420(const std::uint32_t* columns, int width, int height, const TPlanes& out,
                     TInstructions set);

}  // namespace colour_conversion
