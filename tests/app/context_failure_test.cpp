// The window on a display without OpenGL: each failed step of making the waterfall's context is
// told in a modal message box, in order, while the window is made and before it shows; the window
// then opens and works without a picture. Runs with Qt's xcb GL integration switched off (set in
// main, before the application exists).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <vector>

#include "app/window/main_window.h"
#include "private_config.h"
#include "scripted_engine.h"
#include "view/gl_surface_format.h"

namespace {

constexpr int kWaitMs = 5000;        // ends a wait whose event never comes
constexpr int kLooksAfterShown = 5;  // the poll's looks for a late box once the window is up

struct TShownBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  bool windowVisible;  // the main window was on screen while the box showed
};

TEST(MainWindowWithoutGl, ShowsEachFailedContextStepBeforeTheWindowAndStillOpens) {
  ScriptedEngine engine;
  TForm1* form = nullptr;
  std::vector<TShownBox> shown;
  int looks = 0;  // how often the poll looked for a box
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    ++looks;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    shown.push_back(
        {box->windowTitle(), box->text(), box->icon(), form != nullptr && form->isVisible()});
    box->button(QMessageBox::Ok)->click();
  });
  poll.start();

  form = new TForm1(engine);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "wglCreateContext FAILED");
  EXPECT_EQ(shown[1].text, "wglMakeCurrent FAILED");
  for (const TShownBox& box : shown) {
    EXPECT_EQ(box.title, "Mirelune");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_FALSE(box.windowVisible);
  }

  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  ASSERT_NE(form->Graph, nullptr);
  EXPECT_EQ(engine.unitSwitchedOn, 1);
  EXPECT_EQ(form->Label1->text(), "(no problems)");
  // Nothing more once the window is up: the poll has looked for boxes a few more times.
  const int looksBefore = looks;
  ASSERT_TRUE(QTest::qWaitFor([&] { return looks >= looksBefore + kLooksAfterShown; }, kWaitMs));
  EXPECT_EQ(shown.size(), 2u);
  delete form;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const PrivateConfig config;
  SetDefaultWaterfallSurfaceFormat();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
