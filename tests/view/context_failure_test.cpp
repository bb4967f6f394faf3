// The view on a display without OpenGL: construction keeps the failed steps for its owner to show
// and goes on. Runs with Qt's xcb GL integration switched off (set in main, before the application
// exists).
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "scripted_engine.h"
#include "view/gl_surface_format.h"
#include "view/waterfall_view.h"

namespace {

// Notes every modal widget that comes up (and closes it), so a test can tell none did.
class TModalCounter {
 public:
  TModalCounter() {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ++Count;
        modal->close();
      }
    });
    FTimer.start();
  }
  int Count = 0;

 private:
  QTimer FTimer;
};

TEST(WaterfallViewWithoutGlTest, KeepsTheFailedContextStepsShowsNothingAndStillConstructs) {
  ScriptedEngine engine;
  engine.Init(44100, 32, 0);
  QWidget host;
  TModalCounter modals;
  auto* view = new TWaterfallView(engine, &host);
  EXPECT_EQ(view->ContextFailures(), (QStringList{QStringLiteral("wglCreateContext FAILED"),
                                                  QStringLiteral("wglMakeCurrent FAILED")}));
  EXPECT_EQ(modals.Count, 0);  // the owner shows them
  EXPECT_EQ(view->parentWidget(), &host);
  EXPECT_TRUE(view->isEnabled());
  EXPECT_EQ(engine.unitSwitchedOn, 1);
  EXPECT_TRUE(view->GrabFrame().isNull());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
