#pragma once

#include <QOpenGLShaderProgram>
#include <QString>
#include <initializer_list>
#include <memory>

// The view's GLSL programs are written once for both GL dialects: GLSL 1.20 on desktop OpenGL 2.1
// and GLSL ES 1.00 on OpenGL ES 2 (with medium float precision in the fragment shader). This
// builds one in the current context: both shaders compiled with the dialect's header put before
// them, the attributes bound to fixed locations, the program linked.
//
// Threads: the thread whose context is current.
namespace shader_program {

struct TAttribute {
  const char* name;
  int location;
};

// The linked program, or none with the driver's log (of the shader that did not compile, or of
// the link) in `log`.
std::unique_ptr<QOpenGLShaderProgram> Build(const char* vertexShader, const char* fragmentShader,
                                            std::initializer_list<TAttribute> attributes,
                                            QString& log);

}  // namespace shader_program
