#include "render/colour_conversion.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace colour_conversion {
namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MIRELUNE_X86_SETS 1
#endif
#define ALWAYS_INLINE __attribute__((always_inline))

// BT.709 in limited range (Y 16..235, Cb and Cr 16..240) from full-range 8-bit RGB, in 1/65536:
// Y = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B), Cb and Cr = 128 + 224/255 of the colour
// differences (B - Y) / 1.8556 and (R - Y) / 1.5748. Every sum stays within 32 bits.
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;
constexpr int kUr = -6598, kUg = -22187, kUb = 28785;
constexpr int kVr = 28785, kVg = -26149, kVb = -2636;
constexpr int kHalf = 1 << 15;
constexpr int kLumaOffset = (16 << 16) + kHalf;
// Chroma comes from the sums of a block's four pixels, four times the mean: a quarter of the
// scale, two more bits of shift.
constexpr int kChromaOffset = (128 << 18) + (kHalf << 2);

// Eight pixels of a column, or eight rows' values, a lane each (a GCC and Clang vector).
using TEight = std::int32_t __attribute__((vector_size(32)));
// The helpers below that take and return them are always inlined: how such a vector would be
// passed to a real call (which GCC warns changed with AVX) does not arise.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

ALWAYS_INLINE inline int Red(std::uint32_t p) {
  return static_cast<int>(p & 0xFF);
}
ALWAYS_INLINE inline int Green(std::uint32_t p) {
  return static_cast<int>((p >> 8) & 0xFF);
}
ALWAYS_INLINE inline int Blue(std::uint32_t p) {
  return static_cast<int>((p >> 16) & 0xFF);
}

// Rows [bottom, top) of the column pair from column x (all even), one block at a time.
ALWAYS_INLINE inline void PairRows(const std::uint32_t* left, const std::uint32_t* right, int x,
                                   int height, int bottom, int top, const TPlanes& out) {
  for (; bottom < top; bottom += 2) {
    const int lower = height - 1 - bottom;  // the block's rows from the top
    const int upper = lower - 1;
    const std::uint32_t block[4] = {left[bottom], right[bottom], left[bottom + 1],
                                    right[bottom + 1]};
    std::uint8_t* lowerRow = out.Y + lower * out.YStride + x;
    std::uint8_t* upperRow = out.Y + upper * out.YStride + x;
    const auto luma = [](std::uint32_t p) {
      return static_cast<std::uint8_t>(
          (kYr * Red(p) + kYg * Green(p) + kYb * Blue(p) + kLumaOffset) >> 16);
    };
    lowerRow[0] = luma(block[0]);
    lowerRow[1] = luma(block[1]);
    upperRow[0] = luma(block[2]);
    upperRow[1] = luma(block[3]);
    int r = 0, g = 0, b = 0;
    for (const std::uint32_t pixel : block) {
      r += Red(pixel);
      g += Green(pixel);
      b += Blue(pixel);
    }
    const std::ptrdiff_t chroma = upper / 2;
    out.Cb[chroma * out.CbStride + x / 2] =
        static_cast<std::uint8_t>((kUr * r + kUg * g + kUb * b + kChromaOffset) >> 18);
    out.Cr[chroma * out.CrStride + x / 2] =
        static_cast<std::uint8_t>((kVr * r + kVg * g + kVb * b + kChromaOffset) >> 18);
  }
}

// The pixels' three channels, each 0..255, a lane each.
struct TChannels {
  TEight R, G, B;
};
ALWAYS_INLINE inline TChannels ChannelsOf(const std::uint32_t* eightPixels) {
  TEight p;
  std::memcpy(&p, eightPixels, sizeof p);
  const TEight mask = TEight{} + 0xFF;
  return {p & mask, (p >> 8) & mask, (p >> 16) & mask};
}
ALWAYS_INLINE inline TEight LumaOf(const TChannels& c) {
  return (kYr * c.R + kYg * c.G + kYb * c.B + kLumaOffset) >> 16;
}
// Lanes 0..3: the sums over a and b (a block's two columns) of lanes 2k and 2k + 1 (its rows).
ALWAYS_INLINE inline TEight BlockSums(TEight a, TEight b) {
  const TEight s = a + b;
  return __builtin_shufflevector(s, s, 0, 2, 4, 6, 0, 2, 4, 6) +
         __builtin_shufflevector(s, s, 1, 3, 5, 7, 1, 3, 5, 7);
}
// Each lane's two values (0..255) as two bytes in memory, `first` at the lower address.
ALWAYS_INLINE inline TEight Bytes2(TEight first, TEight second) {
  return std::endian::native == std::endian::little ? first | (second << 8) : (first << 8) | second;
}

// Eight rows from `bottom` of the four columns from column x (two column pairs) as PairEightRows
// does them, a row's four lumas and two of each chroma stored at once (fewer, wider stores: the
// stores across rows are what the conversion spends most on).
ALWAYS_INLINE inline void QuadEightRows(const std::uint32_t* column, int x, int height, int bottom,
                                        const TPlanes& out) {
  const std::size_t step = static_cast<std::size_t>(height);
  const TChannels c0 = ChannelsOf(column + bottom), c1 = ChannelsOf(column + step + bottom);
  const TChannels c2 = ChannelsOf(column + 2 * step + bottom);
  const TChannels c3 = ChannelsOf(column + 3 * step + bottom);
  const TEight fourLumas =
      std::endian::native == std::endian::little
          ? LumaOf(c0) | (LumaOf(c1) << 8) | (LumaOf(c2) << 16) | (LumaOf(c3) << 24)
          : (LumaOf(c0) << 24) | (LumaOf(c1) << 16) | (LumaOf(c2) << 8) | LumaOf(c3);
  std::uint8_t* row = out.Y + (height - 1 - bottom) * out.YStride + x;
  for (int k = 0; k < 8; ++k) {
    const auto four = static_cast<std::uint32_t>(fourLumas[k]);
    std::memcpy(row, &four, sizeof four);
    row -= out.YStride;
  }
  const TEight r0 = BlockSums(c0.R, c1.R), g0 = BlockSums(c0.G, c1.G), b0 = BlockSums(c0.B, c1.B);
  const TEight r1 = BlockSums(c2.R, c3.R), g1 = BlockSums(c2.G, c3.G), b1 = BlockSums(c2.B, c3.B);
  const TEight cb = Bytes2((kUr * r0 + kUg * g0 + kUb * b0 + kChromaOffset) >> 18,
                           (kUr * r1 + kUg * g1 + kUb * b1 + kChromaOffset) >> 18);
  const TEight cr = Bytes2((kVr * r0 + kVg * g0 + kVb * b0 + kChromaOffset) >> 18,
                           (kVr * r1 + kVg * g1 + kVb * b1 + kChromaOffset) >> 18);
  const std::ptrdiff_t chroma = (height - 2 - bottom) / 2;  // the first block's, from the top
  std::uint8_t* cbAt = out.Cb + chroma * out.CbStride + x / 2;
  std::uint8_t* crAt = out.Cr + chroma * out.CrStride + x / 2;
  for (int k = 0; k < 4; ++k) {
    const auto twoCb = static_cast<std::uint16_t>(cb[k]), twoCr = static_cast<std::uint16_t>(cr[k]);
    std::memcpy(cbAt - k * out.CbStride, &twoCb, sizeof twoCb);
    std::memcpy(crAt - k * out.CrStride, &twoCr, sizeof twoCr);
  }
}

// Eight rows from `bottom` of the column pair from column x: each column's eight pixels are one
// vector (they lie side by side in memory), their lumas go to eight rows of the plane, a row's two
// stored at once; the adjacent rows' sums are added lane by lane for the four blocks' chroma.
ALWAYS_INLINE inline void PairEightRows(const std::uint32_t* left, const std::uint32_t* right,
                                        int x, int height, int bottom, const TPlanes& out) {
  const TChannels l = ChannelsOf(left + bottom), r = ChannelsOf(right + bottom);
  const TEight twoLumas = Bytes2(LumaOf(l), LumaOf(r));
  std::uint8_t* row = out.Y + (height - 1 - bottom) * out.YStride + x;
  for (int k = 0; k < 8; ++k) {
    const auto both = static_cast<std::uint16_t>(twoLumas[k]);
    std::memcpy(row, &both, sizeof both);
    row -= out.YStride;
  }
  const TEight br = BlockSums(l.R, r.R), bg = BlockSums(l.G, r.G), bb = BlockSums(l.B, r.B);
  const TEight cb = (kUr * br + kUg * bg + kUb * bb + kChromaOffset) >> 18;
  const TEight cr = (kVr * br + kVg * bg + kVb * bb + kChromaOffset) >> 18;
  const std::ptrdiff_t chroma = (height - 2 - bottom) / 2;  // the first block's, from the top
  std::uint8_t* cbAt = out.Cb + chroma * out.CbStride + x / 2;
  std::uint8_t* crAt = out.Cr + chroma * out.CrStride + x / 2;
  for (int k = 0; k < 4; ++k) {
    cbAt[-k * out.CbStride] = static_cast<std::uint8_t>(cb[k]);
    crAt[-k * out.CrStride] = static_cast<std::uint8_t>(cr[k]);
  }
}

// A band of rows at a time across all the columns: the band's rows of the planes (64 of luma and
// 32 of each chroma, a few kilobytes at 1280) stay in the first-level cache while every column pair
// writes its two bytes into each, where a whole column pair would reach a thousand lines.
constexpr int kBandRows = 64;

ALWAYS_INLINE inline void ConvertBody(const std::uint32_t* columns, int width, int height,
                                      const TPlanes& out) {
  for (int band = 0; band < height; band += kBandRows) {
    const int top = std::min(height, band + kBandRows);
    const int eights = band + (top - band) / 8 * 8;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      const std::uint32_t* column = columns + static_cast<std::size_t>(x) * height;
      for (int bottom = band; bottom < eights; bottom += 8)
        QuadEightRows(column, x, height, bottom, out);
      PairRows(column, column + height, x, height, eights, top, out);
      PairRows(column + 2 * height, column + 3 * height, x + 2, height, eights, top, out);
    }
    for (; x < width; x += 2) {
      const std::uint32_t* left = columns + static_cast<std::size_t>(x) * height;
      const std::uint32_t* right = left + height;
      for (int bottom = band; bottom < eights; bottom += 8)
        PairEightRows(left, right, x, height, bottom, out);
      PairRows(left, right, x, height, eights, top, out);
    }
  }
}

void ConvertBaseline(const std::uint32_t* columns, int width, int height, const TPlanes& out) {
  ConvertBody(columns, width, height, out);
}

#if defined(MIRELUNE_X86_SETS)
__attribute__((target("avx2"))) void ConvertAvx2(const std::uint32_t* columns, int width,
                                                 int height, const TPlanes& out) {
  ConvertBody(columns, width, height, out);
}
#endif

}  // namespace

bool Supports(TInstructions set) {
  if (set == TInstructions::kBaseline) return true;
#if defined(MIRELUNE_X86_SETS)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void ColumnsToYuv420(const std::uint32_t* columns, int width, int height, const TPlanes& out) {
  static const TInstructions best =
      Supports(TInstructions::kAvx2) ? TInstructions::kAvx2 : TInstructions::kBaseline;
  ColumnsToYuv420(columns, width, height, out, best);
}

void ColumnsToYuv420(const std::uint32_t* columns, int width, int height, const TPlanes& out,
                     TInstructions set) {
#if defined(MIRELUNE_X86_SETS)
  if (set == TInstructions::kAvx2 && Supports(set)) {
    ConvertAvx2(columns, width, height, out);
    return;
  }
#endif
  ConvertBaseline(columns, width, height, out);
}

}  // namespace colour_conversion
