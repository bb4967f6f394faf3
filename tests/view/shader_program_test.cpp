// The view's shader programs are built by one helper: a program that builds is linked with its
// attributes where they were asked for; one that does not comes back as none with the driver's log.
#include "view/shader_program.h"

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

namespace {

const char* const kVertex = R"(
attribute vec3 aPosition;
varying vec4 vColour;
void main() {
  gl_Position = vec4(aPosition, 1.0);
  vColour = vec4(aPosition, 1.0);
}
)";

const char* const kFragment = R"(
varying vec4 vColour;
void main() {
  gl_FragColor = vColour;
}
)";

const char* const kNotGlsl = "void main() { this is not GLSL }\n";

// Calls a function it only declares: it compiles, the link fails.
const char* const kVertexOfAMissingFunction = R"(
attribute vec3 aPosition;
varying vec4 vColour;
float Missing(float x);
void main() {
  gl_Position = vec4(aPosition, Missing(1.0));
  vColour = vec4(1.0);
}
)";

class ShaderProgram : public testing::Test {
 protected:
  void SetUp() override {
    surface_.setFormat(QSurfaceFormat::defaultFormat());
    surface_.create();
    context_.setFormat(QSurfaceFormat::defaultFormat());
    ASSERT_TRUE(context_.create());
    ASSERT_TRUE(context_.makeCurrent(&surface_));
  }
  void TearDown() override { context_.doneCurrent(); }

  QOffscreenSurface surface_;
  QOpenGLContext context_;
};

TEST_F(ShaderProgram, BuildsWithTheAttributesWhereTheyWereAskedFor) {
  QString log = QStringLiteral("left from before");
  const auto program = shader_program::Build(kVertex, kFragment, {{"aPosition", 3}}, log);
  ASSERT_NE(program, nullptr) << log.toStdString();
  EXPECT_TRUE(program->isLinked());
  EXPECT_EQ(program->attributeLocation("aPosition"), 3);
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(ShaderProgram, OneThatDoesNotBuildGivesTheDriversLog) {
  const struct {
    const char* name;
    const char* vertex;
    const char* fragment;
  } cases[] = {{"vertex shader", kNotGlsl, kFragment},
               {"fragment shader", kVertex, kNotGlsl},
               {"link", kVertexOfAMissingFunction, kFragment}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString log;
    EXPECT_EQ(shader_program::Build(c.vertex, c.fragment, {{"aPosition", 0}}, log), nullptr);
    EXPECT_FALSE(log.isEmpty());
  }
}

}  // namespace
