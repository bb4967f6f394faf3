// The window from the keyboard (keys sent through the window system's path, so shortcuts, focus,
// popups and the buttons' own key handling all take part) and at its smallest and its largest.
// Keys need the window to hold the keyboard focus, so these cases run alone (RUN_SERIAL): on the
// X server that the tests share, another test's window could take the focus.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <iterator>

#include "app/settings/view_settings.h"
#include "app/window/picture_file.h"
#include "app/window/position_bar.h"
#include "frame_colours.h"
#include "view/waterfall_window.h"
#include "window_fixture.h"

namespace {

constexpr int kTypingMs = 5;  // between two typed keys

class KeysTest : public WindowTest {
 protected:
  // Keys go to the active window. Without a window manager nothing activates it, nor again after a
  // change to or from full screen; the test does.
  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (!form_->isActiveWindow()) {
      form_->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }
    QTest::keyClick(form_->windowHandle(), static_cast<Qt::Key>(key), modifiers);
  }
  // A key that types no text, such as a media key (keyClick knows only keys with a character).
  void PressSilentKey(int key) {
    if (!form_->isActiveWindow()) {
      form_->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }
    QTest::sendKeyEvent(QTest::Click, form_->windowHandle(), static_cast<Qt::Key>(key), QString(),
                        Qt::NoModifier);
  }
  // A click as the window system delivers it: it does not move the keyboard focus to the button.
  void ClickThroughTheWindow(QPushButton* button) {
    QTest::mouseClick(form_->windowHandle(), Qt::LeftButton, {},
                      button->mapTo(form_.get(), button->rect().center()));
  }
};

TEST_F(KeysTest, CtrlOOpensMusicAndSpacePlaysPausesAndResumes) {
  const QString song = MakeFile("song.mod");
  watcher_.Then(ModalWatcher::Choose(song));
  Press(Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(Player().State(), psLoaded);
  EXPECT_EQ(engine_.OnlyModule().fileName, QFile::encodeName(song).toStdString());

  Press(Qt::Key_Space);
  EXPECT_EQ(Player().State(), psPlaying);
  EXPECT_TRUE(form_->Timer1->isActive());
  Press(Qt::Key_Space);  // pauses: the waterfall holds still, its picture stays
  EXPECT_EQ(Player().State(), psPaused);
  EXPECT_TRUE(engine_.OnlyModule().paused);
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_TRUE(form_->Graph->isEnabled());
  Press(Qt::Key_Space);  // resumes where it paused, not from the beginning
  EXPECT_EQ(Player().State(), psPlaying);
  EXPECT_FALSE(engine_.OnlyModule().paused);
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_EQ(engine_.CountCalls("PlayModule"), 1);

  ClickThroughTheWindow(form_->Button2);  // the mouse plays from the start; Space then pauses
  ASSERT_EQ(Player().State(), psPlaying);
  EXPECT_EQ(engine_.CountCalls("PlayModule"), 2);
  Press(Qt::Key_Space);
  EXPECT_EQ(Player().State(), psPaused);
  EXPECT_EQ(engine_.CountCalls("LoadModule"), 1);
}

// On an engine that cannot pause, Space stops while playing, as it did before pausing existed.
TEST_F(KeysTest, SpaceStopsWhereTheEngineCannotPause) {
  engine_.canPause = false;
  form_->OpenAndPlay(MakeFile("song.wav"));
  ASSERT_EQ(Player().State(), psPlaying);
  Press(Qt::Key_Space);
  EXPECT_EQ(Player().State(), psLoaded);
  EXPECT_FALSE(form_->Timer1->isActive());
  EXPECT_FALSE(form_->Graph->isEnabled());
}

// The keyboard's play, pause and stop keys, also while a button holds the focus (a button takes
// Space for itself, but not these).
TEST_F(KeysTest, MediaKeysPlayPauseAndStopAsSpaceAndStopDo) {
  struct Step {
    int key;
    TPlayerState after;
  };
  const Step steps[] = {
      {Qt::Key_MediaPlay, psPlaying},
      {Qt::Key_MediaPlay, psPaused},
      {Qt::Key_MediaPause, psPlaying},
      {Qt::Key_MediaPause, psPaused},
      {Qt::Key_MediaTogglePlayPause, psPlaying},
      {Qt::Key_MediaStop, psLoaded},
      {Qt::Key_MediaStop, psLoaded},
  };
  engine_.calls.clear();
  PressSilentKey(Qt::Key_MediaPlay);  // nothing loaded: nothing happens
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_FALSE(form_->Timer1->isActive());

  form_->OpenAndPlay(MakeFile("song.wav"));
  form_->Button3Click();
  for (bool buttonFocused : {false, true}) {
    if (buttonFocused) Press(Qt::Key_Tab);
    for (const Step& step : steps) {
      PressSilentKey(step.key);
      EXPECT_EQ(Player().State(), step.after) << "key " << step.key;
      EXPECT_EQ(form_->Timer1->isActive(), step.after == psPlaying) << "key " << step.key;
      EXPECT_EQ(form_->Graph->isEnabled(), step.after != psLoaded) << "key " << step.key;
    }
  }
  EXPECT_EQ(QApplication::focusWidget(), form_->Button1) << "the keys went past the button";
}

// The transport's keys, also while a button holds the focus: the arrows seek and set the volume,
// Home goes to the start, N and P move through the queue, R cycles the repeat mode.
TEST_F(KeysTest, TransportKeysSeekMoveThroughTheQueueRepeatAndSetTheVolume) {
  engine_.nextStreamLengthMs = 120000;
  form_->OpenAndPlay(QStringList{MakeFile("1.wav"), MakeFile("2.wav"), MakeFile("3.wav")});
  ASSERT_EQ(Player().State(), psPlaying);
  const auto time = [&] { return engine_.OnlyStream().timeMs; };
  const auto file = [&] {
    return QFileInfo(QString::fromStdString(Player().FileName())).fileName();
  };
  for (bool buttonFocused : {false, true}) {
    if (buttonFocused) Press(Qt::Key_Tab);
    engine_.OnlyStream().timeMs = 40000;
    const struct {
      int key;
      Qt::KeyboardModifiers modifiers;
      std::int32_t timeMs;
    } seeks[] = {
        {Qt::Key_Right, Qt::NoModifier, 45000},    {Qt::Key_Left, Qt::NoModifier, 40000},
        {Qt::Key_Right, Qt::ShiftModifier, 70000}, {Qt::Key_Left, Qt::ShiftModifier, 40000},
        {Qt::Key_Home, Qt::NoModifier, 0},
    };
    for (const auto& seek : seeks) {
      Press(seek.key, seek.modifiers);
      EXPECT_EQ(time(), seek.timeMs) << "key " << seek.key << " focused " << buttonFocused;
    }
  }
  EXPECT_EQ(file(), "1.wav");
  Press(Qt::Key_N);
  EXPECT_EQ(file(), "2.wav");
  EXPECT_EQ(Player().State(), psPlaying);
  PressSilentKey(Qt::Key_MediaNext);
  EXPECT_EQ(file(), "3.wav");
  Press(Qt::Key_P);  // within 3 s of the start: the piece before
  EXPECT_EQ(file(), "2.wav");
  PressSilentKey(Qt::Key_MediaPrevious);
  EXPECT_EQ(file(), "1.wav");

  for (TRepeatMode mode : {rmPiece, rmQueue, rmOff}) {
    Press(Qt::Key_R);
    EXPECT_EQ(form_->Transport->Repeat(), mode);
    EXPECT_TRUE(form_->Bar->Settings->text().contains(TPositionBar::RepeatName(mode)))
        << form_->Bar->Settings->text().toStdString();
  }

  Press(Qt::Key_Down);
  Press(Qt::Key_Down);
  EXPECT_FLOAT_EQ(engine_.masterGain, 0.9f);
  EXPECT_TRUE(form_->Bar->Settings->text().contains("90 %"));
  Press(Qt::Key_Up);
  EXPECT_FLOAT_EQ(engine_.masterGain, 0.95f);
  for (int i = 0; i < 5; ++i) Press(Qt::Key_Up);
  EXPECT_FLOAT_EQ(engine_.masterGain, 1.0f) << "never above full";
  EXPECT_EQ(engine_.CountCalls("SetChannelVolume") + engine_.CountCalls("SetModuleVolume"), 0)
      << "the listener's volume is the mixer's; every piece plays at full volume";
}

TEST_F(KeysTest, SpaceOnAnEmptyPlayerDoesNothing) {
  engine_.calls.clear();
  Press(Qt::Key_Space);
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_FALSE(form_->Timer1->isActive());
}

TEST_F(KeysTest, ReturnEnterAndSpacePressTheButtonThatTabFocused) {
  form_->OpenAndPlay(MakeFile("song.wav"));
  ASSERT_EQ(Player().State(), psPlaying);
  // Tab goes from the window to Open Music, Play, Stop.
  Press(Qt::Key_Tab);
  Press(Qt::Key_Tab);
  Press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form_->Button3);
  for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    form_->Button2Click();
    ASSERT_EQ(Player().State(), psPlaying);
    Press(key);
    EXPECT_EQ(Player().State(), psLoaded) << "key " << key << " pressed Stop";
  }
  Press(Qt::Key_Tab, Qt::ShiftModifier);  // back to Play
  ASSERT_EQ(QApplication::focusWidget(), form_->Button2);
  Press(Qt::Key_Return);
  EXPECT_EQ(Player().State(), psPlaying);
}

TEST_F(KeysTest, CtrlQClosesTheWindowTheWayTheTitleBarDoes) {
  form_->OpenAndPlay(MakeFile("song.s3m"));
  Press(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(form_->Player, nullptr);
  // The piece released before the engine closes, as FormClose does (the ticks' calls aside).
  std::vector<std::string> releases;
  std::copy_if(engine_.calls.begin(), engine_.calls.end(), std::back_inserter(releases),
               [](const std::string& call) { return call == "FreeModule" || call == "Close"; });
  EXPECT_EQ(releases, (std::vector<std::string>{"FreeModule", "Close"}));
  EXPECT_EQ(engine_.calls.back(), "Close");
}

// The window manager sizes a full-screen window (tried by hand under openbox: the whole screen);
// here, without one, the window state and the layout under it are checked.
// Ctrl+, as desktop programs have it: the sound settings dialog, over the settings in use.
TEST_F(KeysTest, CtrlCommaOpensTheSoundSettings) {
  QString title;
  watcher_.Then([&](QWidget* modal) {
    title = modal->windowTitle();
    static_cast<QDialog*>(modal)->reject();
  });
  Press(Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(title, "Sound settings");
}

TEST_F(KeysTest, F11TogglesFullScreenWithTheWaterfallUnderTheButtons) {
  Press(Qt::Key_F11);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form_->isFullScreen(); }, kWaitMs));
  const auto laidOut = [&] {  // the layout follows the new size once its events have run
    return form_->Panel1->geometry() == QRect(0, 41, form_->width(), form_->height() - 41);
  };
  EXPECT_TRUE(QTest::qWaitFor(laidOut, kWaitMs));
  const QSize size = form_->size();
  EXPECT_EQ(form_->Panel2->geometry(), QRect(0, 0, size.width(), 41));
  EXPECT_EQ(form_->Panel1->geometry(), QRect(0, 41, size.width(), size.height() - 41));
  EXPECT_EQ(form_->Graph->geometry(), form_->Panel1->rect());

  Press(Qt::Key_F11);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isFullScreen(); }, kWaitMs));
  Press(Qt::Key_F11);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form_->isFullScreen(); }, kWaitMs));
  Press(Qt::Key_Escape);  // as in other players, Esc leaves full screen
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isFullScreen(); }, kWaitMs));
}

// Keys go through the dialog's window as the window system delivers them, so the name completer's
// popup takes them while it is up; the click on Play goes through the main window the same way, so
// a popup left on screen would swallow it.
TEST_F(KeysTest, ATypedPathAcceptedWithReturnLeavesNoPopupAndOnePlayClickPlays) {
  // A folder the dialog has not listed yet: its entries arrive while the name is being typed.
  ASSERT_TRUE(QDir(dir_.path()).mkpath("not/listed"));
  const QString song = MakeFile("not/listed/song.mod");
  QPointer<QWidget> dialog;
  watcher_.Then([&](QWidget* modal) {
    dialog = modal;
    auto* name = modal->findChild<QLineEdit*>("fileNameEdit");
    modal->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, kWaitMs));
    for (const QChar c : song) QTest::keyClick(modal->windowHandle(), c.toLatin1(), {}, kTypingMs);
    QTest::keyClick(modal->windowHandle(), Qt::Key_Return);
  });
  Click(form_->Button1);
  ASSERT_EQ(Player().State(), psLoaded);

  // Listings that arrive late are posted to the dialog's folder model: once the dialog is gone
  // and the posted events are delivered, none can bring a popup back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, kWaitMs));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(window->isVisible() && window->windowType() == Qt::Popup)
        << window->metaObject()->className() << " still on screen";
  }
  const QPoint play = form_->Button2->mapTo(form_.get(), form_->Button2->rect().center());
  QTest::mouseClick(form_->windowHandle(), Qt::LeftButton, {}, play);
  EXPECT_EQ(Player().State(), psPlaying);
}

// The waterfall's right-click menu, driven with real clicks: the press lands on the waterfall's own
// native window, as the window system delivers it.
class WaterfallMenuTest : public KeysTest {
 protected:
  static TWaterfallWindow* WaterfallWindow() {
    for (QWindow* window : QGuiApplication::allWindows()) {
      if (auto* waterfall = qobject_cast<TWaterfallWindow*>(window)) return waterfall;
    }
    return nullptr;
  }
  // Right-clicks the middle of the waterfall; true once the menu is up.
  bool RightClickTheWaterfall() {
    TWaterfallWindow* waterfall = WaterfallWindow();
    if (waterfall == nullptr) return false;
    QTest::mouseClick(waterfall, Qt::RightButton, {}, QPoint(waterfall->width() / 2, 40));
    return QTest::qWaitFor([&] { return form_->PopupMenu1->isVisible(); }, kWaitMs);
  }
  static void Choose(QMenu* menu, QAction* item) {
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  }
  // Opens "Frequency axis" in the menu and clicks `item` in it.
  void ChooseAxis(QAction* item) {
    QAction* submenuItem = form_->PopupMenu1->actions().at(0);
    ASSERT_EQ(submenuItem->text(), "Frequency axis");
    Choose(form_->PopupMenu1, submenuItem);
    QMenu* axes = submenuItem->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return axes->isVisible(); }, kWaitMs));
    Choose(axes, item);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->PopupMenu1->isVisible(); }, kWaitMs));
  }
  // Opens the submenu of PopupMenu1 that holds `item` and clicks `item` in it.
  void ChooseInSubmenu(QAction* item) {
    for (QAction* submenuItem : form_->PopupMenu1->actions()) {
      QMenu* submenu = submenuItem->menu();
      if (submenu == nullptr || !submenu->actions().contains(item)) continue;
      Choose(form_->PopupMenu1, submenuItem);
      ASSERT_TRUE(QTest::qWaitFor([&] { return submenu->isVisible(); }, kWaitMs));
      Choose(submenu, item);
      EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->PopupMenu1->isVisible(); }, kWaitMs));
      return;
    }
    FAIL() << "no submenu holds " << item->text().toStdString();
  }
  // Plays with the scripted engine's two spectra told apart: 0.25 linear, 0.75 musical.
  void PlayWithTwoSpectra() {
    engine_.spectrum.fill(0.25f);
    engine_.musicalSpectrum.fill(0.75f);
    Open(MakeFile("song.mod"));
    Click(form_->Button2);
    ASSERT_EQ(Player().State(), psPlaying);
  }
  // What the newest row of the waterfall shows, after the next capture.
  float NewestRaw() {
    const int before = engine_.CountCalls("GetSpectrum") + engine_.CountCalls("GetMusicalSpectrum");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return engine_.CountCalls("GetSpectrum") + engine_.CountCalls("GetMusicalSpectrum") >
                 before;
        },
        kWaitMs))
        << "no spectrum captured";
    return form_->Graph->History().Row(0)[100].Raw;
  }
};

TEST_F(WaterfallMenuTest, TheMenuSwitchesTheAxisWhilePlayingAndTheChoiceIsKeptForTheNextRun) {
  PlayWithTwoSpectra();
  EXPECT_EQ(NewestRaw(), 0.25f) << "linear on the first run";
  ASSERT_TRUE(RightClickTheWaterfall());
  EXPECT_TRUE(form_->AxisLinear->isChecked());
  EXPECT_FALSE(form_->AxisMusical->isChecked());
  ChooseAxis(form_->AxisMusical);
  EXPECT_EQ(NewestRaw(), 0.75f);
  EXPECT_EQ(view_settings::SavedFrequencyAxis(), faMusical);

  form_.reset();  // the next run starts on the musical axis, and its menu says so
  form_ = std::make_unique<TForm1>(engine_);
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  EXPECT_EQ(form_->Graph->FrequencyAxis(), faMusical);
  ASSERT_TRUE(RightClickTheWaterfall());
  EXPECT_TRUE(form_->AxisMusical->isChecked());
  ChooseAxis(form_->AxisLinear);
  EXPECT_EQ(form_->Graph->FrequencyAxis(), faLinear);
  EXPECT_EQ(view_settings::SavedFrequencyAxis(), faLinear);
}

TEST_F(WaterfallMenuTest, KeyLSwitchesTheAxisBackAndForth) {
  PlayWithTwoSpectra();
  Press(Qt::Key_L);
  EXPECT_EQ(NewestRaw(), 0.75f);
  EXPECT_EQ(view_settings::SavedFrequencyAxis(), faMusical);
  Press(Qt::Key_L);
  EXPECT_EQ(NewestRaw(), 0.25f);
  EXPECT_EQ(view_settings::SavedFrequencyAxis(), faLinear);
}

TEST_F(WaterfallMenuTest, FullScreenInTheMenuDoesWhatF11Does) {
  ASSERT_TRUE(RightClickTheWaterfall());
  EXPECT_EQ(form_->PopupMenu1->actions().at(1)->text(), "Full screen");
  EXPECT_FALSE(form_->FullScreen1->isChecked());
  Choose(form_->PopupMenu1, form_->FullScreen1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form_->isFullScreen(); }, kWaitMs));
  ASSERT_TRUE(RightClickTheWaterfall());
  EXPECT_TRUE(form_->FullScreen1->isChecked());
  Choose(form_->PopupMenu1, form_->FullScreen1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isFullScreen(); }, kWaitMs));
}

// Whatever the label shows, the three buttons and the label stay whole at the smallest size.
TEST_F(KeysTest, TheSmallestWindowKeepsTheButtonsAndTheLabelWhole) {
  form_->resize(150, 100);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->size() == form_->minimumSize(); }, kWaitMs))
      << form_->width() << "x" << form_->height();
  EXPECT_GE(form_->Panel1->height(), 1) << "some waterfall is left";
  for (const char* text : {"(no problems)", "4294967295", "8888888888", "0000000000"}) {
    form_->Label1->setText(QString::fromLatin1(text));
    form_->Label1->adjustSize();
    for (QWidget* control :
         {static_cast<QWidget*>(form_->Button1), static_cast<QWidget*>(form_->Button2),
          static_cast<QWidget*>(form_->Button3), static_cast<QWidget*>(form_->Label1)}) {
      EXPECT_TRUE(form_->Panel2->contentsRect().contains(control->geometry()))
          << control->metaObject()->className() << " with \"" << text << "\" at " << form_->width()
          << " px";
    }
  }
  EXPECT_TRUE(form_->rect().contains(form_->Panel2->geometry()));
}

}  // namespace

// The colours, the slope and the camera from the menu and the keys, each kept for the next run.
TEST_F(WaterfallMenuTest, ThePictureChoicesAreKeptForTheNextRun) {
  ASSERT_TRUE(RightClickTheWaterfall());
  EXPECT_TRUE(form_->ColourItems[0]->isChecked()) << "the classic colours on the first run";
  EXPECT_FALSE(form_->SlopeMenu->isEnabled()) << "the linear axis takes no slope";
  EXPECT_FALSE(form_->FillCamera->isChecked());
  ChooseInSubmenu(form_->ColourItems[2]);  // Colours > Cividis
  EXPECT_EQ(form_->Graph->History().ColourMap(), TColourMap::kCividis);
  Press(Qt::Key_L);  // musical: the slope's menu opens up
  ASSERT_TRUE(RightClickTheWaterfall());
  ASSERT_TRUE(form_->SlopeMenu->isEnabled());
  ChooseInSubmenu(form_->SlopeItems[2]);  // Slope > 4.5 dB per octave
  EXPECT_EQ(form_->Graph->History().MusicalSlope(), 4.5);
  Press(Qt::Key_F);
  EXPECT_TRUE(form_->Graph->PictureChoices().Camera.Fill);

  form_.reset();
  form_ = std::make_unique<TForm1>(engine_);
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  const TPictureChoices kept = form_->Graph->PictureChoices();
  EXPECT_EQ(kept.Colours, TColourMap::kCividis);
  EXPECT_EQ(kept.SlopeDbPerOctave, 4.5);
  EXPECT_TRUE(kept.Camera.Fill);
  EXPECT_EQ(form_->Graph->Look.FCamera, kept.Camera) << "the view draws what was kept";
  ASSERT_TRUE(RightClickTheWaterfall());
  EXPECT_TRUE(form_->ColourItems[2]->isChecked());
  EXPECT_TRUE(form_->SlopeItems[2]->isChecked());
  EXPECT_TRUE(form_->FillCamera->isChecked());
  QTest::keyClick(form_->PopupMenu1, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->PopupMenu1->isVisible(); }, kWaitMs));
  Press(Qt::Key_C);  // the original camera, remembered too
  EXPECT_EQ(form_->Graph->PictureChoices().Camera, TCamera{});
  EXPECT_EQ(view_settings::SavedCamera(), TCamera{});
}

namespace {

// Scale on the waterfall's menu: checked as the waterfall shows it, and a click switches it.
class ScaleAndPictureTest : public WaterfallMenuTest {
 protected:
  void ChooseScale() {
    ASSERT_TRUE(RightClickTheWaterfall());
    Choose(form_->PopupMenu1, form_->Scale1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->PopupMenu1->isVisible(); }, kWaitMs));
  }
};

TEST_F(ScaleAndPictureTest, KeySAndTheMenuSwitchTheScaleAndTheChoiceIsKeptForTheNextRun) {
  EXPECT_FALSE(form_->Graph->ShowScale()) << "off on the first run";
  Press(Qt::Key_S);
  EXPECT_TRUE(form_->Graph->ShowScale());
  EXPECT_TRUE(view_settings::SavedShowScale());

  form_.reset();
  form_ = std::make_unique<TForm1>(engine_);
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  EXPECT_TRUE(form_->Graph->ShowScale());
  ASSERT_TRUE(RightClickTheWaterfall());
  EXPECT_TRUE(form_->Scale1->isChecked());
  Choose(form_->PopupMenu1, form_->Scale1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->PopupMenu1->isVisible(); }, kWaitMs));
  EXPECT_FALSE(form_->Graph->ShowScale());
  EXPECT_FALSE(view_settings::SavedShowScale());
  Press(Qt::Key_S);
  EXPECT_TRUE(form_->Graph->ShowScale());
}

// Ctrl+S: the save dialog starts in the pictures folder with a name after the piece and its time;
// what is saved is the waterfall as drawn, at its size in device pixels.
TEST_F(ScaleAndPictureTest, CtrlSSavesThePictureNamedAfterThePieceAndItsTime) {
  PlayWithTwoSpectra();  // "song.mod"
  Press(Qt::Key_S);
  const QString saved = QDir(dir_.path()).filePath("saved.png");
  QString offeredName;
  QString offeredFolder;
  watcher_.Then([&](QWidget* modal) {
    QFileDialog* dialog = ModalWatcher::AsFileDialog(modal);
    offeredName = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
    offeredFolder = dialog->directory().absolutePath();
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(saved);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
  });
  Press(Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(saved); }, kWaitMs));
  EXPECT_TRUE(offeredName.startsWith("song.mod ")) << offeredName.toStdString();
  EXPECT_TRUE(QRegularExpression("^song\\.mod \\d+m\\d\\ds\\.png$").match(offeredName).hasMatch())
      << offeredName.toStdString();
  EXPECT_EQ(offeredFolder, QDir(picture_file::Folder()).absolutePath());
  const QImage picture(saved);
  const QImage frame = form_->Graph->GrabFrame();
  EXPECT_EQ(picture.size(), frame.size());
  EXPECT_GT(Brightest(picture), 0);
}

TEST_F(ScaleAndPictureTest, SaysWhenThePictureCannotBeWritten) {
  const QString path = QDir(dir_.path()).filePath("no such folder/picture.png");
  EXPECT_FALSE(form_->SavePictureTo(path));
  ASSERT_EQ(watcher_.messages.size(), 1);  // the watcher answers message boxes itself
  EXPECT_TRUE(watcher_.messages[0].startsWith("Error: Unable to save the picture: "))
      << watcher_.messages[0].toStdString();
  EXPECT_FALSE(QFile::exists(path));
}

// F9 and the menu's "Queue list" show and hide the queue beside the waterfall; the window grows
// by the list's width and shrinks back, the waterfall keeping its size. The choice is remembered.
TEST_F(WaterfallMenuTest, F9AndTheMenuShowAndHideTheQueueList) {
  const QRect whole = form_->Panel1->geometry();
  const int width = form_->width();
  EXPECT_FALSE(form_->QueueList->isVisible()) << "hidden until asked for";
  Press(Qt::Key_F9);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form_->QueueList->isVisible(); }, kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->width() == width + form_->QueueList->width(); },
                              kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->Panel1->geometry() == whole; }, kWaitMs));
  EXPECT_EQ(form_->QueueList->geometry().left(), form_->Panel1->geometry().right() + 1);
  EXPECT_TRUE(view_settings::SavedQueueListShown());

  ASSERT_TRUE(RightClickTheWaterfall());
  EXPECT_EQ(form_->PopupMenu1->actions().at(2)->text(), "Queue list");
  EXPECT_TRUE(form_->QueueList1->isChecked());
  Choose(form_->PopupMenu1, form_->QueueList1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->QueueList->isVisible(); }, kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return form_->width() == width; }, kWaitMs));
  EXPECT_EQ(form_->Panel1->geometry(), whole);
  EXPECT_FALSE(view_settings::SavedQueueListShown());
}

}  // namespace
