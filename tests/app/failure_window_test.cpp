// A piece whose decoding fails while it plays, seen from the window over a scripted engine: the
// window's load message once, and the queue goes on with the next piece; the only piece leaves the
// window as a file that cannot be opened does.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

#include "app/window/position_bar.h"
#include "window_fixture.h"

namespace {

using FailureWindowTest = WindowTest;

TEST_F(FailureWindowTest, APieceThatFailsWhilePlayingGetsTheLoadMessageAndTheQueueGoesOn) {
  const QStringList message{"Error: Unable to locate music file"};
  form_->OpenAndPlay(QStringList{MakeFile("a.xm"), MakeFile("b.wav")});
  ASSERT_EQ(Player().State(), psPlaying);
  engine_.OnlyModule().failed = true;
  engine_.OnlyModule().finished = true;  // the player's poll sees the end and asks why
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return QFileInfo(QString::fromStdString(Player().FileName())).fileName() == "b.wav"; },
      kWaitMs));
  EXPECT_EQ(Player().State(), psPlaying);
  EXPECT_TRUE(QTest::qWaitFor([&] { return watcher_.messages == message; }, kWaitMs));

  form_->OpenAndPlay(MakeFile("only.xm"));
  ASSERT_EQ(Player().State(), psPlaying);
  engine_.OnlyModule().failed = true;
  engine_.OnlyModule().finished = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Player().State() == psEmpty; }, kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return watcher_.messages.size() == 2; }, kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->Bar->isVisible(); }, kWaitMs));
}

}  // namespace
