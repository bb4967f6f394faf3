// The main window with real widgets over a scripted engine: what each button and tick does to the
// player, the label and the engine, including inside the modal file dialog.
#include "app/window/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/frames/tick_count.h"
#include "paint_counter.h"
#include "window_fixture.h"

namespace {

constexpr int kMeasureMs = 1000;
// Frames counted against the time they took: half a second at 60 Hz. Waiting for a count, not for
// a time, the check holds on a busy machine too (frames then only come later).
constexpr int kFramesMeasured = 30;
constexpr int kFramesWithinMs = 15000;  // only ends a wait for frames that never come

class MainWindowTest : public WindowTest {
 protected:
  // Waits for two ticks of Timer1 while music plays: the view captured the spectrum twice.
  bool WaitForTicks() {
    const int before = engine_.CountCalls("GetSpectrum");
    return QTest::qWaitFor([&] { return engine_.CountCalls("GetSpectrum") >= before + 2; },
                           kWaitMs);
  }
};

TEST_F(MainWindowTest, OpensWithItsControlsInPlaceAndTheEngineStarted) {
  EXPECT_EQ(form_->windowTitle(), "Mirelune");
  EXPECT_EQ(form_->Button1->text(), "Open Music");
  EXPECT_EQ(form_->Button2->text(), "Play");
  EXPECT_EQ(form_->Button3->text(), "Stop");
  EXPECT_EQ(form_->Label1->text(), "(no problems)");
  EXPECT_EQ(form_->Button1->geometry(), QRect(8, 8, 75, 25));
  EXPECT_EQ(form_->Button2->geometry(), QRect(88, 8, 75, 25));
  EXPECT_EQ(form_->Button3->geometry(), QRect(168, 8, 75, 25));
  EXPECT_EQ(form_->Label1->pos(), QPoint(328, 16));
  EXPECT_EQ(form_->size(), QSize(551, 606));
  EXPECT_EQ(form_->Panel2->geometry(), QRect(0, 0, 551, 41));
  EXPECT_EQ(form_->Panel1->geometry(), QRect(0, 41, 551, 565));
  // The waterfall fills the client panel, disabled until Play.
  ASSERT_NE(form_->Graph, nullptr);
  EXPECT_EQ(form_->Graph->parentWidget(), form_->Panel1);
  EXPECT_EQ(form_->Graph->geometry(), form_->Panel1->rect());
  EXPECT_FALSE(form_->Graph->isEnabled());

  form_->resize(800, 300);  // the top panel keeps its height, the client panel takes the rest
  QTRY_COMPARE(form_->Panel1->geometry(), QRect(0, 41, 800, 259));
  EXPECT_EQ(form_->Panel2->geometry(), QRect(0, 0, 800, 41));

  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_EQ(form_->Timer1->interval(), 1);
  EXPECT_EQ(form_->Timer1->timerType(), Qt::PreciseTimer);

  // The view switches the FFT unit on as it is created; nothing else does.
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"Init", "GetAnalyzerUnit", "SetUnitActive"}));
  EXPECT_TRUE(engine_.unitActive);
  ASSERT_NE(form_->Player, nullptr);
  EXPECT_EQ(Player().State(), psEmpty);
}

TEST_F(MainWindowTest, PlayAndStopBeforeAnyFileDoNothingAndShowNothing) {
  engine_.calls.clear();
  Click(form_->Button2);
  Click(form_->Button3);
  QCoreApplication::processEvents();  // whatever the clicks posted
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_EQ(form_->Label1->text(), "(no problems)");
  EXPECT_TRUE(watcher_.messages.isEmpty());
}

TEST_F(MainWindowTest, CancellingTheDialogLeavesThePiecePlaying) {
  Open(MakeFile("a.wav"));
  Click(form_->Button2);
  ASSERT_EQ(Player().State(), psPlaying);

  engine_.calls.clear();
  watcher_.Then(ModalWatcher::Cancel);
  Click(form_->Button1);

  EXPECT_EQ(Player().State(), psPlaying);
  EXPECT_TRUE(engine_.OnlyStream().sounding);
  EXPECT_EQ(engine_.CountCalls("CloseStream"), 0);
  EXPECT_TRUE(watcher_.messages.isEmpty());
}

// The music and the ticks go on while the dialog is up; when the piece ends meanwhile the label
// starts counting before the dialog closes. The chosen file replaces the old one at once and waits
// for Play.
TEST_F(MainWindowTest, OpeningWhilePlayingReplacesTheOldPieceAndTheNewOneWaitsForPlay) {
  Open(MakeFile("old.XM"));
  Click(form_->Button2);
  ASSERT_EQ(Player().State(), psPlaying);
  ASSERT_TRUE(WaitForTicks());
  ASSERT_EQ(form_->Label1->text(), "(no problems)");

  const QString next = MakeFile(QString::fromUtf8("Sông \"live\" 'été'.wav"));
  bool sawLabelCountInDialog = false;
  watcher_.Then([&](QWidget* modal) {
    EXPECT_TRUE(engine_.OnlyModule().sounding);
    EXPECT_TRUE(WaitForTicks()) << "the timer runs under the dialog";
    EXPECT_EQ(form_->Label1->text(), "(no problems)");
    engine_.OnlyModule().finished = true;  // the piece ends while the user chooses
    sawLabelCountInDialog = QTest::qWaitFor([&] { return LabelShowsTicks(); }, kWaitMs);
    ModalWatcher::Choose(next)(modal);
  });
  Click(form_->Button1);

  EXPECT_TRUE(sawLabelCountInDialog);
  EXPECT_TRUE(engine_.modules.empty());
  EXPECT_EQ(engine_.OnlyStream().fileName, QFile::encodeName(next).toStdString());
  EXPECT_FALSE(engine_.OnlyStream().sounding);
  EXPECT_EQ(Player().State(), psLoaded);
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_TRUE(watcher_.messages.isEmpty());

  Click(form_->Button2);
  EXPECT_TRUE(engine_.OnlyStream().sounding);
}

TEST_F(MainWindowTest, FailedOpenShowsTheMessageAndLeavesPlayAndStopInert) {
  Open(MakeFile("a.mod"));
  Click(form_->Button2);
  ASSERT_TRUE(form_->Timer1->isActive());

  Open(QDir(dir_.path()).filePath("missing.wav"));
  EXPECT_EQ(watcher_.messages.join("|").toStdString(), "Error: Unable to locate music file");
  EXPECT_FALSE(engine_.AnyLive());
  EXPECT_EQ(Player().State(), psEmpty);

  engine_.calls.clear();
  Click(form_->Button3);
  Click(form_->Button2);
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_TRUE(form_->Timer1->isActive());  // Stop found nothing to stop, so ticks go on
  ASSERT_TRUE(QTest::qWaitFor([&] { return LabelShowsTicks(); }, kWaitMs));
  const QString first = form_->Label1->text();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->Label1->text() != first; }, kWaitMs));

  engine_.loadSucceeds = false;  // a file the engine cannot open gets the same message
  Open(MakeFile("broken.it"));
  EXPECT_EQ(watcher_.messages.size(), 2);
  EXPECT_EQ(watcher_.messages.value(1), "Error: Unable to locate music file");
}

TEST_F(MainWindowTest, PlayThatCannotStartStillRunsTheTimerAndStopEndsIt) {
  Open(MakeFile("a.wav"));
  engine_.startSucceeds = false;
  Click(form_->Button2);
  EXPECT_EQ(Player().State(), psLoaded);
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_TRUE(QTest::qWaitFor([&] { return LabelShowsTicks(); }, kWaitMs));

  Click(form_->Button3);
  EXPECT_FALSE(form_->Timer1->isActive());
  const QString frozen = form_->Label1->text();
  QCoreApplication::processEvents();  // a stopped timer posts no tick
  EXPECT_EQ(form_->Label1->text(), frozen);
}

TEST_F(MainWindowTest, AfterANaturalEndTheLabelShowsTheTickCount) {
  Open(MakeFile("a.wav"));
  Click(form_->Button2);
  engine_.OnlyStream().timeMs = engine_.OnlyStream().lengthMs;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Player().State() == psLoaded; }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return LabelShowsTicks(); }, kWaitMs));
  EXPECT_TRUE(form_->Timer1->isActive());
  const std::uint32_t shown = form_->Label1->text().toUInt();
  EXPECT_LE(static_cast<std::uint32_t>(GetTickCount32() - shown), 1000u);
}

// Timer1 ticks every millisecond, but the window shows one frame per display refresh at most: a
// capture and a presented waterfall frame while playing, the tick count in the label otherwise.
TEST_F(MainWindowTest, ShowsNoMoreThanOneFramePerDisplayRefresh) {
  const double refreshHz = form_->screen()->refreshRate();
  // Frames that fit into a stretch of time at the refresh rate, counting one at each end.
  const auto allowed = [&](const QElapsedTimer& stretch) {
    return static_cast<int>(std::ceil(refreshHz * stretch.elapsed() / 1000.0)) + 1;
  };
  int presented = 0;
  QObject::connect(form_->Graph, &TWaterfallView::FramePresented, [&] { ++presented; });
  PaintCounter labelPaints(form_->Label1);
  form_->resize(400, 120);  // a small waterfall draws fast, so only the pacing limits the frames

  Open(MakeFile("a.wav"));
  // The position bar comes up under the waterfall with the piece; the waterfall's frame at its new
  // size is not one of the frames counted.
  const int presentedAtOpen = presented;
  ASSERT_TRUE(form_->Bar->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return presented > presentedAtOpen; }, kMeasureMs));
  Click(form_->Button2);
  const int capturesBefore = engine_.CountCalls("GetSpectrum");
  const int presentedBefore = presented;
  QElapsedTimer playing;
  playing.start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return engine_.CountCalls("GetSpectrum") - capturesBefore >= kFramesMeasured; },
      kFramesWithinMs));
  const int captures = engine_.CountCalls("GetSpectrum") - capturesBefore;
  EXPECT_LE(captures, allowed(playing)) << "at " << refreshHz << " Hz";
  EXPECT_NEAR(presented - presentedBefore, captures, 1) << "one presented frame per capture";

  engine_.OnlyStream().timeMs = engine_.OnlyStream().lengthMs;  // ends by itself: ticks go on
  ASSERT_TRUE(QTest::qWaitFor([&] { return LabelShowsTicks(); }, kWaitMs));
  QStringList shown;
  const int paintsBefore = labelPaints.count;
  QElapsedTimer ticking;
  ticking.start();
  // The count keeps moving: as many different counts as frames were measured while playing.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (shown.value(shown.size() - 1) != form_->Label1->text()) shown << form_->Label1->text();
        return shown.size() >= kFramesMeasured;
      },
      kFramesWithinMs));
  EXPECT_LE(labelPaints.count - paintsBefore, allowed(ticking)) << "at " << refreshHz << " Hz";
}

TEST_F(MainWindowTest, ClosingWhilePlayingReleasesThePieceBeforeTheEngineCloses) {
  Open(MakeFile("a.s3m"));
  Click(form_->Button2);
  engine_.calls.clear();

  form_->close();

  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"FreeModule", "Close"}));
  EXPECT_FALSE(engine_.AnyLive());
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_EQ(form_->Player, nullptr);
  form_.reset();
  EXPECT_EQ(engine_.closeCount, 1);  // destroying a closed window closes nothing twice
}

// The command line and dropped files: Open Music and Play in one, with the same message on failure.
TEST_F(MainWindowTest, OpenAndPlayLoadsAndPlaysOrShowsTheLoadMessage) {
  const QString song = MakeFile(QString::fromUtf8("Sông été.XM"));
  form_->OpenAndPlay(song);
  EXPECT_EQ(Player().State(), psPlaying);
  EXPECT_EQ(engine_.OnlyModule().fileName, QFile::encodeName(song).toStdString());
  EXPECT_TRUE(engine_.OnlyModule().sounding);
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_TRUE(form_->Graph->isEnabled());
  EXPECT_TRUE(watcher_.messages.isEmpty());

  form_->OpenAndPlay(QDir(dir_.path()).filePath("missing.wav"));
  EXPECT_EQ(watcher_.messages.join("|").toStdString(), "Error: Unable to locate music file");
  EXPECT_EQ(Player().State(), psEmpty);
  EXPECT_FALSE(engine_.AnyLive());
  EXPECT_TRUE(form_->Timer1->isActive());  // as after a failed Open Music: the ticks go on
}

TEST(MainWindowWithoutEngine, ShowsWhyAndLeavesEveryButtonInert) {
  ModalWatcher watcher;
  ScriptedEngine engine;
  engine.initSucceeds = false;
  {
    TForm1 form(engine);  // the message comes up while the window is created
    EXPECT_EQ(watcher.messages.join("|").toStdString(), "Error: Unable to allocate sound channels");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.Player, nullptr);
    EXPECT_EQ(form.Graph, nullptr);

    for (QPushButton* button : {form.Button1, form.Button2, form.Button3})
      QTest::mouseClick(button, Qt::LeftButton);
    form.OpenAndPlay(QStringLiteral("/no/such/file.mod"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(watcher.unexpected.isEmpty());  // no file dialog came up
    EXPECT_EQ(watcher.messages.size(), 1);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Label1->text(), "(no problems)");
    EXPECT_TRUE(form.Panel1->findChildren<QWidget*>().isEmpty());
    form.close();
  }
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"Init", "Close"}));
}

}  // namespace
