// The window's transport over a scripted engine: the position bar, pause holding the waterfall
// still, queues from the command line, drops, folders and the Open dialog, and the volume kept
// for the next run.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "app/startup/queue_files.h"
#include "app/window/position_bar.h"
#include "window_fixture.h"

namespace {

using TransportWindowTest = WindowTest;

QString FileName(const TMusicPlayer& player) {
  return QFileInfo(QString::fromStdString(player.FileName())).fileName();
}

TEST_F(TransportWindowTest, TheBarShowsThePieceItsPlaceAndItsPositionAndAClickSeeks) {
  EXPECT_FALSE(form_->Bar->isVisible()) << "nothing loaded: the waterfall fills the panel";
  engine_.nextStreamLengthMs = 120000;
  engine_.nextTags.title = "Nachtflug";
  form_->OpenAndPlay(QStringList{MakeFile("1.wav"), MakeFile("2.wav")});
  ASSERT_TRUE(form_->Bar->isVisible());
  EXPECT_EQ(form_->Bar->Title->text(), "1/2   Nachtflug");
  EXPECT_EQ(form_->windowTitle(), "Mirelune");
  EXPECT_EQ(form_->Bar->Length->text(), "2:00");

  engine_.OnlyStream().timeMs = 30000;
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->Bar->Elapsed->text() == "0:30"; }, kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->Bar->Slider->value() == 30000; }, kWaitMs));

  // A click three quarters along the groove, away from the handle, seeks there.
  QSlider* slider = form_->Bar->Slider;
  QTest::mouseClick(slider, Qt::LeftButton, {},
                    QPoint(slider->width() * 3 / 4, slider->height() / 2));
  EXPECT_NEAR(engine_.OnlyStream().timeMs, 90000, 120000 / 20);
  EXPECT_EQ(Player().State(), psPlaying);

  // A drag shows the time it points at, the piece going on meanwhile, and seeks when let go.
  slider->setSliderDown(true);
  slider->setSliderPosition(60000);  // as a drag moves it: sliderMoved
  EXPECT_EQ(form_->Bar->Elapsed->text(), "1:00");
  engine_.OnlyStream().timeMs = 95000;
  // Frames pass, each showing the position; the drag keeps the slider and the time it shows.
  const int captures = engine_.CountCalls("GetSpectrum");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return engine_.CountCalls("GetSpectrum") >= captures + 2; }, kWaitMs));
  EXPECT_EQ(slider->sliderPosition(), 60000);
  EXPECT_EQ(form_->Bar->Elapsed->text(), "1:00");
  slider->setSliderDown(false);  // let go: sliderReleased
  EXPECT_EQ(engine_.OnlyStream().timeMs, 60000);

  form_->Button3Click();  // Stop: the bar stays with the loaded piece, back at its start
  EXPECT_TRUE(form_->Bar->isVisible());
  EXPECT_EQ(form_->Bar->Elapsed->text(), "0:00");
}

// Paused, the waterfall keeps its picture (it stays enabled: a disabled one draws black) and takes
// no new rows; nothing ticks.
TEST_F(TransportWindowTest, PauseHoldsTheWaterfallStillAndResumeGoesOn) {
  engine_.SetSpectrum(0.5f);
  form_->OpenAndPlay(MakeFile("a.wav"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine_.CountCalls("GetSpectrum") > 2; }, kWaitMs));
  form_->Transport->PlayPause();
  ASSERT_EQ(Player().State(), psPaused);
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_TRUE(form_->Graph->isEnabled());
  const int captures = engine_.CountCalls("GetSpectrum");
  const QString label = form_->Label1->text();
  // A frame drawn while paused (the window resized) shows the held picture and takes no new row.
  int presented = 0;
  QObject::connect(form_->Graph, &TWaterfallView::FramePresented, [&] { ++presented; });
  form_->resize(form_->width() + 40, form_->height() + 30);
  ASSERT_TRUE(QTest::qWaitFor([&] { return presented > 0; }, kWaitMs));
  EXPECT_EQ(engine_.CountCalls("GetSpectrum"), captures) << "no new rows while paused";
  EXPECT_EQ(form_->Label1->text(), label);

  form_->Transport->PlayPause();
  EXPECT_EQ(Player().State(), psPlaying);
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return engine_.CountCalls("GetSpectrum") > captures; }, kWaitMs));
}

// The window follows the transport whoever asked (a key, the desktop): Timer1 and the waterfall run
// while playing, a pause holds both still with the picture kept, Stop ends both and clears it. A
// Play the engine could not start still runs Timer1, as the Play button does: the label ticks.
TEST_F(TransportWindowTest, TheWindowFollowsTheTransportWhoeverAsked) {
  form_->OpenAndPlay(MakeFile("a.wav"));
  const struct {
    const char* name;
    bool (TTransport::*command)();
    bool ticking;  // Timer1
    bool picture;  // the waterfall enabled
  } steps[] = {
      {"Stop", &TTransport::Stop, false, false},
      {"PlayOrResume", &TTransport::PlayOrResume, true, true},
      {"PauseOrStop", &TTransport::PauseOrStop, false, true},
      {"PlayOrResume", &TTransport::PlayOrResume, true, true},
      {"PlayPause", &TTransport::PlayPause, false, true},
      {"Stop", &TTransport::Stop, false, false},
      {"PlayPause", &TTransport::PlayPause, true, true},
  };
  for (const auto& step : steps) {
    (form_->Transport.get()->*step.command)();
    EXPECT_EQ(form_->Timer1->isActive(), step.ticking) << step.name;
    EXPECT_EQ(form_->Graph->isEnabled(), step.picture) << step.name;
  }

  form_->Transport->Stop();
  engine_.startSucceeds = false;
  EXPECT_FALSE(form_->Transport->PlayOrResume());
  EXPECT_EQ(Player().State(), psLoaded);
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_TRUE(QTest::qWaitFor([&] { return LabelShowsTicks(); }, kWaitMs));
}

// The command line's files: one that cannot be opened gets the program's message once, and the
// queue goes on with the next.
TEST_F(TransportWindowTest, ASkippedFileGetsTheLoadMessageAndTheQueueGoesOn) {
  const QString good = MakeFile("good.wav");
  form_->OpenAndPlay(QStringList{QDir(dir_.path()).filePath("gone.wav"), good});
  EXPECT_EQ(watcher_.messages, QStringList{"Error: Unable to locate music file"});
  EXPECT_EQ(Player().State(), psPlaying);
  EXPECT_EQ(FileName(Player()), "good.wav");

  // At a natural end, with the next one gone meanwhile.
  const QString later = MakeFile("later.wav");
  const QString last = MakeFile("last.wav");
  form_->OpenAndPlay(QStringList{good, later, last});
  QFile::remove(later);
  engine_.OnlyStream().timeMs = engine_.OnlyStream().lengthMs;
  ASSERT_TRUE(QTest::qWaitFor([&] { return FileName(Player()) == "last.wav"; }, kWaitMs));
  EXPECT_EQ(Player().State(), psPlaying);
  EXPECT_TRUE(QTest::qWaitFor([&] { return watcher_.messages.size() == 2; }, kWaitMs));
}

TEST_F(TransportWindowTest, AFolderIsItsPlayableFilesInNameOrder) {
  for (const char* name : {"10 ten.wav", "2 two.WAV", "b.mod", "A.xm", "cover.jpg", "notes.txt"})
    MakeFile(QStringLiteral("album/") + name);
  MakeFile("album/disc 2/deeper.wav");
  const QString album = QDir(dir_.path()).filePath("album");
  QStringList names;
  for (const QString& file : queue_files::Expand({album})) names << QFileInfo(file).fileName();
  EXPECT_EQ(names, (QStringList{"2 two.WAV", "10 ten.wav", "A.xm", "b.mod"}));
  EXPECT_TRUE(queue_files::IsMusicFolder(album));
  QDir(dir_.path()).mkpath("empty");
  EXPECT_FALSE(queue_files::IsMusicFolder(QDir(dir_.path()).filePath("empty")));

  // Dropped, it plays from its first file.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(album)});
  const QPoint at = form_->Panel2->geometry().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form_->windowHandle(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form_->windowHandle(), &drop);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Player().State() == psPlaying; }, kWaitMs));
  EXPECT_EQ(FileName(Player()), "2 two.WAV");
  EXPECT_EQ(form_->Transport->Queue().size(), 4u);
  EXPECT_EQ(form_->Bar->Title->text(), "1/4   2 two.WAV");
}

// Several files chosen in the Open dialog make a queue; the first waits for Play, as one does.
TEST_F(TransportWindowTest, SeveralFilesChosenInTheDialogMakeAQueue) {
  MakeFile("one.wav");
  MakeFile("two.wav");
  watcher_.Then([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(dir_.path());
    auto* list = dialog->findChild<QListView*>("listView");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) >= 2; }, kWaitMs));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    list->selectAll();
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
  });
  Click(form_->Button1);
  ASSERT_EQ(form_->Transport->Queue().size(), 2u);
  EXPECT_EQ(Player().State(), psLoaded);
  EXPECT_EQ(FileName(Player()), "one.wav");
  Click(form_->Button2);
  engine_.OnlyStream().timeMs = engine_.OnlyStream().lengthMs;
  EXPECT_TRUE(QTest::qWaitFor([&] { return FileName(Player()) == "two.wav"; }, kWaitMs));
}

// Whoever set it (a key, the desktop).
TEST_F(TransportWindowTest, TheVolumeIsKeptForTheNextRun) {
  form_->Transport->SetVolume(0.35);
  EXPECT_FLOAT_EQ(engine_.masterGain, 0.35f);
  ScriptedEngine next;
  TForm1 again(next);
  EXPECT_FLOAT_EQ(next.masterGain, 0.35f);
  EXPECT_DOUBLE_EQ(again.Transport->Volume(), 0.35);
  again.close();
}

TEST(PositionBarText, TimesReadAsMinutesAndSecondsThenHours) {
  const struct {
    std::int32_t ms;
    const char* text;
  } cases[] = {{0, "0:00"},          {999, "0:00"},        {61000, "1:01"}, {599999, "9:59"},
               {3600000, "1:00:00"}, {3725000, "1:02:05"}, {-5, "0:00"}};
  for (const auto& c : cases) EXPECT_EQ(TPositionBar::FormatTime(c.ms), c.text) << c.ms;
}

// The queue list shows the queue as the transport has it, and each request of the list (a
// double-click, Delete, files dropped on it) goes to the transport.
TEST_F(TransportWindowTest, TheQueueListShowsTheQueueAndEditsItThroughTheTransport) {
  form_->SetQueueListShown(true);
  engine_.nextTags.title = "Nachtflug";
  engine_.nextStreamLengthMs = 65000;
  form_->OpenAndPlay(QStringList{MakeFile("1.wav"), MakeFile("2.wav"), MakeFile("3.wav")});
  TQueueList* list = form_->QueueList;
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("\u25B6 Nachtflug  1:05"));
  EXPECT_TRUE(list->item(0)->font().bold());
  EXPECT_EQ(list->item(1)->text(), "   2.wav") << "not loaded yet: its file's name";
  EXPECT_FALSE(list->item(1)->font().bold());

  engine_.nextTags.title = "";
  engine_.nextStreamLengthMs = 2000;
  // The list lays its items out once the event loop is back.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return list->visualItemRect(list->item(2)).isValid(); }, kWaitMs));
  // A double-click as the platform delivers it: a click, then the second press as a double-click.
  const QPoint third = list->visualItemRect(list->item(2)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, third);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FileName(Player()) == "3.wav"; }, kWaitMs));
  EXPECT_EQ(Player().State(), psPlaying);
  EXPECT_EQ(list->item(2)->text(), QString::fromUtf8("\u25B6 3.wav  0:02"));
  EXPECT_EQ(list->item(0)->text(), "   Nachtflug  1:05") << "what it was loaded as";

  list->setCurrentRow(0);
  QTest::keyClick(list, Qt::Key_Delete);
  ASSERT_EQ(form_->Transport->Queue().size(), 2u);
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(FileName(Player()), "3.wav") << "the playing entry plays on";
  EXPECT_EQ(form_->Bar->Title->text(), "2/2   3.wav");

  // Dropped on the upper half of the first entry: before it, and nothing else changes.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(MakeFile("new.wav"))});
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return list->visualItemRect(list->item(0)).isValid(); }, kWaitMs));
  const QRect first = list->visualItemRect(list->item(0));
  const QPoint at(first.center().x(), first.top() + 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &drop);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form_->Transport->Queue().size() == 3u; }, kWaitMs));
  EXPECT_EQ(QFileInfo(QString::fromStdString(form_->Transport->Queue()[0].fileName)).fileName(),
            "new.wav");
  EXPECT_EQ(FileName(Player()), "3.wav");
  EXPECT_EQ(Player().State(), psPlaying) << "a drop on the list does not interrupt";
  EXPECT_EQ(list->item(0)->text(), "   new.wav");
}

// Entries not loaded yet show what their files say once the transport has read it, dropped ones
// too, without being loaded; one that cannot be read keeps its file's name.
TEST_F(TransportWindowTest, TheQueueListShowsEntriesNotLoadedYetByWhatTheirFilesSay) {
  form_->SetQueueListShown(true);
  const QString second = MakeFile("2.wav"), third = MakeFile("3.wav"), dropped = MakeFile("4.ogg");
  engine_.Describe(second.toStdString(), 0, {"Zweites", 42000});
  engine_.Describe(dropped.toStdString(), 0, {"", 3000});
  form_->OpenAndPlay(QStringList{MakeFile("1.wav"), second, third});
  TQueueList* list = form_->QueueList;
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return list->item(1)->text() == "   Zweites  0:42"; }, kWaitMs));
  EXPECT_EQ(list->item(2)->text(), "   3.wav") << "nothing to be read in it";

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(dropped)});
  const QPoint below(list->viewport()->width() / 2, list->viewport()->height() - 2);
  QDragEnterEvent enter(below, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(below), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &drop);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 4; }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->item(3)->text() == "   4.ogg  0:03"; }, kWaitMs));
  EXPECT_EQ(engine_.CountCalls("OpenStream"), 1) << "only the first entry was loaded";
}

// Hidden by default, so the window is as it always was; shown again in the next run once shown.
TEST_F(TransportWindowTest, TheQueueListIsRememberedForTheNextRun) {
  EXPECT_FALSE(form_->QueueList->isVisibleTo(form_.get()));
  EXPECT_EQ(form_->Panel1->geometry(), QRect(0, 41, 551, 565));
  form_->ToggleQueueList();
  form_.reset();
  ShowWindow(engine_);
  EXPECT_TRUE(form_->QueueList->isVisible());
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return form_->Panel1->geometry() == QRect(0, 41, 551, 565); }, kWaitMs))
      << "the window is wider, the waterfall as it always was";
  form_->ToggleQueueList();
  form_.reset();
  ShowWindow(engine_);
  EXPECT_FALSE(form_->QueueList->isVisibleTo(form_.get()));
}

}  // namespace
