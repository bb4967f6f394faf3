#pragma once

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QString>
#include <cstdint>
#include <memory>

// Puts an image drawn on the CPU on the GL framebuffer: a texture of the viewport's size (stored
// column by column, as the image is drawn: a texture row holds a column), updated by columns,
// drawn 1:1 (nearest texel, no depth test, no blending) as one rectangle over the part
// that is not black; the rest is left to the frame's clear. OpenGL 2.1 with GLSL 1.20, or OpenGL
// ES 2.
//
// Threads: the thread whose context is current.
class TImagePresenter {
 public:
  // Shaders, buffer and texture in the current context. Empty when it works; otherwise the
  // driver's log.
  QString InitGL();
  void ReleaseGL();
  // An image of width x height pixels (undefined until uploaded). False when the driver cannot
  // hold one so large.
  bool Resize(int width, int height);
  // Columns [first, first + count) of the image: 8-bit red, green, blue, alpha, column by column
  // from the left, each from the bottom; `columns` points at column 0.
  void Upload(const std::uint8_t* columns, int first, int count);
  // Draws the texture's pixels [left, left + width) x [bottom, bottom + height) (from the lower
  // left corner) at the same place of the viewport.
  void Draw(int left, int bottom, int width, int height);

 private:
  QOpenGLFunctions FGl;
  std::unique_ptr<QOpenGLShaderProgram> FProgram;
  QOpenGLBuffer FCorners{QOpenGLBuffer::VertexBuffer};
  GLuint FTexture = 0;
  int FWidth = 0;
  int FHeight = 0;
  int FRectLocation = -1;
};
