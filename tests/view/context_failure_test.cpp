// The view on a display without OpenGL: construction reports the failed steps and goes on.
// Runs with Qt's xcb GL integration switched off (set in main, before the application exists).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "scripted_engine.h"
#include "view/gl_surface_format.h"
#include "view/waterfall_view.h"

namespace {

// Accepts every modal message box as it comes up and keeps its text.
class TMessageCollector {
 public:
  TMessageCollector() {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts << box->text();
        box->accept();
      }
    });
    FTimer.start();
  }
  QStringList Texts;

 private:
  QTimer FTimer;
};

TEST(WaterfallViewWithoutGlTest, ReportsTheFailedContextStepsAndStillConstructs) {
  ScriptedEngine engine;
  engine.Init(44100, 32, 0);
  QWidget host;
  TMessageCollector messages;
  auto* view = new TWaterfallView(engine, &host);
  EXPECT_EQ(messages.Texts, (QStringList{QStringLiteral("wglCreateContext FAILED"),
                                         QStringLiteral("wglMakeCurrent FAILED")}));
  EXPECT_EQ(view->parentWidget(), &host);
  EXPECT_TRUE(view->isEnabled());
  EXPECT_EQ(engine.unitSwitchedOn, 1);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
