// The conversion of the raster's columns to 4:2:0 gives, with every instruction set, the bytes of
// the plain formula worked out pixel by pixel (the one the encoder used before it was vectorised),
// and writes nothing beyond each row's width.
#include "render/colour_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using colour_conversion::TInstructions;

struct TPlaneBuffers {
  int width, height;
  std::ptrdiff_t stride;  // wider than the row: the bytes past it must stay as they were
  std::vector<std::uint8_t> y, cb, cr;
  TPlaneBuffers(int w, int h)
      : width(w),
        height(h),
        stride(w + 24),
        y(static_cast<std::size_t>(stride * h), 0xA5),
        cb(static_cast<std::size_t>(stride * h / 2), 0xA5),
        cr(static_cast<std::size_t>(stride * h / 2), 0xA5) {}
  colour_conversion::TPlanes Planes() {
    return {y.data(), cb.data(), cr.data(), stride, stride, stride};
  }
};

// BT.709 limited range in 1/65536, one pixel (and one 2 x 2 block's chroma) at a time.
void Reference(const std::vector<std::uint32_t>& columns, TPlaneBuffers& out) {
  const auto channel = [](std::uint32_t p, int shift) {
    return static_cast<int>((p >> shift) & 0xFF);
  };
  const auto at = [&](int x, int bottom) {
    return columns[static_cast<std::size_t>(x) * out.height + bottom];
  };
  for (int x = 0; x < out.width; ++x) {
    for (int bottom = 0; bottom < out.height; ++bottom) {
      const std::uint32_t p = at(x, bottom);
      out.y[(out.height - 1 - bottom) * out.stride + x] =
          static_cast<std::uint8_t>((11966 * channel(p, 0) + 40254 * channel(p, 8) +
                                     4064 * channel(p, 16) + (16 << 16) + (1 << 15)) >>
                                    16);
    }
  }
  for (int x = 0; x < out.width; x += 2) {
    for (int bottom = 0; bottom < out.height; bottom += 2) {
      int r = 0, g = 0, b = 0;
      for (const std::uint32_t p :
           {at(x, bottom), at(x + 1, bottom), at(x, bottom + 1), at(x + 1, bottom + 1)}) {
        r += channel(p, 0);
        g += channel(p, 8);
        b += channel(p, 16);
      }
      const std::ptrdiff_t at = (out.height - 2 - bottom) / 2 * out.stride + x / 2;
      out.cb[at] = static_cast<std::uint8_t>(
          (-6598 * r - 22187 * g + 28785 * b + (128 << 18) + (1 << 17)) >> 18);
      out.cr[at] = static_cast<std::uint8_t>(
          (28785 * r - 26149 * g - 2636 * b + (128 << 18) + (1 << 17)) >> 18);
    }
  }
}

TEST(ColourConversionTest, EverySetGivesThePixelByPixelBytes) {
  // The video's size; sizes that end part-way through a band of rows, an eight-row group and a
  // vector's columns; the least picture.
  const std::pair<int, int> sizes[] = {{1280, 720}, {18, 10}, {6, 70}, {2, 2}};
  std::mt19937 random(11);
  for (const auto& [width, height] : sizes) {
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(width) * height);
    for (std::uint32_t& pixel : columns) pixel = static_cast<std::uint32_t>(random());
    // The extremes, where a rounding or an overflow would show first.
    columns[0] = 0xFFFFFFFFu;
    columns[columns.size() - 1] = 0xFF000000u;
    TPlaneBuffers expected(width, height);
    Reference(columns, expected);
    for (const TInstructions set : {TInstructions::kBaseline, TInstructions::kAvx2}) {
      if (!colour_conversion::Supports(set)) continue;
      SCOPED_TRACE(testing::Message()
                   << width << "x" << height << " set " << static_cast<int>(set));
      TPlaneBuffers got(width, height);
      colour_conversion::ColumnsToYuv420(columns.data(), width, height, got.Planes(), set);
      EXPECT_TRUE(got.y == expected.y);
      EXPECT_TRUE(got.cb == expected.cb);
      EXPECT_TRUE(got.cr == expected.cr);
    }
  }
}

}  // namespace
