/*
 * Builds a linked GLSL program for the current context, sending compile and link failures through
 * one exit that hands back the program's log.
 */
#include "view/shader_program.h"

#include <QByteArray>
#include <QOpenGLContext>

namespace shader_program {

std::unique_ptr<QOpenGLShaderProgram> Build(const char* vertexShader, const char* fragmentShader,
                                            std::initializer_list<TAttribute> attributes,
                                            QString& log) {
  // A context must be current: currentContext() returns null without one, and the dialect is read
  // through it.
  const bool es = QOpenGLContext::currentContext()->isOpenGLES();
  const QByteArray vertexHeader = es ? "#version 100\n" : "#version 120\n";
  const QByteArray fragmentHeader =
      es ? "#version 100\nprecision mediump float;\n" : "#version 120\n";
  auto program = std::make_unique<QOpenGLShaderProgram>();
  const bool compiled =
      program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexHeader + vertexShader) &&
      program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentHeader + fragmentShader);
  // Locations bound here take effect at the link, so this has to come before link().
  for (const TAttribute& attribute : attributes) {
    program->bindAttributeLocation(attribute.name, attribute.location);
  }
  // After a failed compile link() is not run, so the log is still the compiler's.
  if (!compiled || !program->link()) {
    log = program->log();
    return nullptr;
  }
  log.clear();
  return program;
}

}  // namespace shader_program
