// "Render video…" in the window: the dialog hands back what the person chose, and the render runs
// in the background with its progress dialog, ends with a complete file or, cancelled, with none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app/window/render_video_dialog.h"
#include "fixtures.h"

namespace {

// Only Music and Output are set; everything else keeps TVideoRequest's defaults until a test
// changes it. The tone is written to disk here but the output is only named, so the folder starts
// with one file.
TVideoRequest ToneRequest(const fixtures::TempDir& dir, double seconds) {
  TVideoRequest request;
  request.Music = dir / "tone.wav";
  EXPECT_TRUE(fixtures::WriteSineWav(request.Music, {.seconds = seconds}));
  request.Output = dir / "tone.mp4";
  return request;
}

TEST(RenderVideoDialog, HandsBackTheSizeRateAndFileChosenWithTheMusicsChoices) {
  const fixtures::TempDir dir;
  TVideoRequest given = ToneRequest(dir, 0.5);
  // The test never touches these two through the dialog, so finding them again in Request() shows
  // they were carried over from the request passed in.
  given.Subsong = 2;
  given.Picture.Axis = faMusical;
  TRenderVideoDialog dialog(nullptr, given);
  dialog.SetOutput(QString::fromStdString((dir / "other.mkv").string()));
  dialog.SetSize(640, 360);
  dialog.SetFps(30);
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const TVideoRequest chosen = dialog.Request();
  EXPECT_EQ(chosen.Output, dir / "other.mkv");
  EXPECT_EQ(chosen.Width, 640);
  EXPECT_EQ(chosen.Height, 360);
  EXPECT_EQ(chosen.Fps, 30);
  EXPECT_EQ(chosen.Music, given.Music);
  EXPECT_EQ(chosen.Subsong, 2);
  EXPECT_EQ(chosen.Picture.Axis, faMusical);
}

TEST(RenderVideoDialog, RefusesAFileItCannotWrite) {
  const fixtures::TempDir dir;
  TRenderVideoDialog dialog(nullptr, ToneRequest(dir, 0.5));
  dialog.SetOutput(QString::fromStdString((dir / "tone.avi").string()));
  // The warning is a modal box: answered as soon as it shows.
  QTimer::singleShot(0, [] {
    // accept() does not return while the box is up, so this has to be queued before it and runs
    // inside the box's own event loop. It polls because the box may not be active yet on the first
    // turn.
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    QApplication::activeModalWidget()->close();
  });
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST(BackgroundRender, EndsWithACompleteFileAndTheEventLoopRunsMeanwhile) {
  const fixtures::TempDir dir;
  TVideoRequest request = ToneRequest(dir, 2.0);
  request.Width = 160;
  request.Height = 90;
  request.Fps = 30;
  QWidget window;
  // Declared after the window, so it is destroyed before the parent it points to.
  TBackgroundRender render(&window, request);
  QSignalSpy finished(&render, &TBackgroundRender::Finished);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(1);
  // The wait spins the event loop, and the 1 ms timer can tick only there; a render that held this
  // thread throughout would leave ticks at 0.
  ASSERT_TRUE(finished.wait(60'000));
  EXPECT_EQ(finished.at(0).at(0).value<TRenderEnd>(), TRenderEnd::reDone)
      << finished.at(0).at(1).toString().toStdString();
  EXPECT_GT(ticks, 0) << "the window's timers ran while it rendered";
  EXPECT_TRUE(std::filesystem::is_regular_file(request.Output));
  EXPECT_GT(std::filesystem::file_size(request.Output), 1000u);
}

TEST(BackgroundRender, CancelledLeavesNoFile) {
  const fixtures::TempDir dir;
  // A minute of music, against two seconds above, so that the render is still under way when the
  // click comes.
  TVideoRequest request = ToneRequest(dir, 60.0);
  request.Width = 640;
  request.Height = 360;
  QWidget window;
  TBackgroundRender render(&window, request);
  QSignalSpy finished(&render, &TBackgroundRender::Finished);
  auto* progress = window.findChild<QProgressDialog*>();
  ASSERT_NE(progress, nullptr);
  auto* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(finished.wait(60'000));
  EXPECT_EQ(finished.at(0).at(0).value<TRenderEnd>(), TRenderEnd::reStopped);
  std::size_t files = 0;
  // Counts every entry whatever its name, so a partial or temporary file left behind would make it
  // 2.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files;
  EXPECT_EQ(files, 1u) << "only the music is left";
}

}  // namespace
