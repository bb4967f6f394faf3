/*
 * Keeps an image drawn on the CPU in one texture and copies it to the viewport as a single
 * textured rectangle. InitGL comes first, then Resize, which gives the texture its storage and
 * sets the size that Upload and Draw compute with; both do nothing while that size is zero.
 */
#include "view/image_presenter.h"

#include <array>

#include "view/shader_program.h"

namespace {

constexpr int kCornerAttribute = 0;
constexpr int kBytesPerPixel = 4;

// A unit square, as a triangle strip; the rectangle uniform (left, bottom, width, height, as
// fractions of the viewport) places it. The texture holds the image's columns as its rows, so a
// point's texel is its place in the viewport with the axes swapped.
constexpr std::array<float, 8> kCorners{0, 0, 1, 0, 0, 1, 1, 1};

// `place` runs from 0 to 1 across the viewport; doubling it and taking 1 off gives clip space, so
// 0.25 becomes -0.5.
const char* const kVertexShader = R"(
attribute vec2 aCorner;
uniform vec4 uRect;
varying vec2 vTexel;
void main() {
  vec2 place = uRect.xy + aCorner * uRect.zw;
  vTexel = place.yx;
  gl_Position = vec4(place * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kFragmentShader = R"(
uniform sampler2D uImage;
varying vec2 vTexel;
void main() {
  gl_FragColor = texture2D(uImage, vTexel);
}
)";

}  // namespace

QString TImagePresenter::InitGL() {
  FGl.initializeOpenGLFunctions();
  QString log;
  FProgram =
      shader_program::Build(kVertexShader, kFragmentShader, {{"aCorner", kCornerAttribute}}, log);
  if (!FProgram) return log;
  FRectLocation = FProgram->uniformLocation("uRect");
  FCorners.create();
  FCorners.bind();
  FCorners.allocate(kCorners.data(), static_cast<int>(sizeof(kCorners)));
  FGl.glGenTextures(1, &FTexture);
  // The new texture has no storage yet: a size left from an earlier context would let Draw through
  // before Resize.
  FWidth = FHeight = 0;
  return {};
}

void TImagePresenter::ReleaseGL() {
  FProgram.reset();
  FCorners.destroy();
  // FTexture is still 0 when InitGL failed at the shaders; zeroing it below makes a repeated call
  // skip the deletion.
  if (FTexture != 0) FGl.glDeleteTextures(1, &FTexture);
  FTexture = 0;
}

bool TImagePresenter::Resize(int width, int height) {
  GLint largest = 0;
  FGl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  // A refused size leaves the previous texture and its recorded size in place.
  if (width > largest || height > largest) return false;
  FGl.glBindTexture(GL_TEXTURE_2D, FTexture);
  // The texture has no mipmaps, which GL's default minifying filter would need; OpenGL ES 2 also
  // asks for clamping when the sides are not powers of two.
  FGl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  FGl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  FGl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  FGl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Height goes in as the texture's width: a 1920 x 1080 image becomes 1920 rows of 1080 texels.
  FGl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, height, width, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  FWidth = width;
  FHeight = height;
  return true;
}

void TImagePresenter::Upload(const std::uint8_t* columns, int first, int count) {
  if (count <= 0 || FHeight <= 0) return;
  FGl.glBindTexture(GL_TEXTURE_2D, FTexture);
  FGl.glPixelStorei(GL_UNPACK_ALIGNMENT, kBytesPerPixel);
  // Whole columns are whole texture rows, so one contiguous block is sent. For first = 10 and a
  // height of 1080 it starts 10 * 1080 * 4 = 43200 bytes in; the cast comes first so that the
  // product is not computed in int.
  FGl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, FHeight, count, GL_RGBA, GL_UNSIGNED_BYTE,
                      columns + static_cast<std::ptrdiff_t>(first) * FHeight * kBytesPerPixel);
}

void TImagePresenter::Draw(int left, int bottom, int width, int height) {
  if (width <= 0 || height <= 0 || FWidth <= 0 || FHeight <= 0) return;
  FProgram->bind();
  const auto w = static_cast<float>(FWidth), h = static_cast<float>(FHeight);
  FProgram->setUniformValue(FRectLocation, static_cast<float>(left) / w,
                            static_cast<float>(bottom) / h, static_cast<float>(width) / w,
                            static_cast<float>(height) / h);
  FGl.glActiveTexture(GL_TEXTURE0);
  FGl.glBindTexture(GL_TEXTURE_2D, FTexture);
  FCorners.bind();
  FProgram->enableAttributeArray(kCornerAttribute);
  FProgram->setAttributeBuffer(kCornerAttribute, GL_FLOAT, 0, 2, 0);
  FGl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  FProgram->disableAttributeArray(kCornerAttribute);
}
