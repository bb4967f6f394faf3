#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/frames/frame_timer.h"
#include "app/window/open_music_dialog.h"
#include "app/window/position_bar.h"
#include "app/window/render_video_dialog.h"
#include "app/window/queue_list.h"
#include "engine/sound_engine.h"
#include "engine/sound_settings.h"
#include "player/music_player.h"
#include "player/transport.h"
#include "view/waterfall_view.h"

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QMenu;
class QAction;

// The program's only window: "Open Music", "Play", "Stop" and a status label in a 41 px panel
// across the top, and the client panel Panel1 below it, which hosts the waterfall.
//
// Construction runs FormCreate (starts the engine, creates the player and the waterfall in Panel1,
// which switches the FFT unit on, shows a message box for each step of making the waterfall's GL
// context that failed, raises the UI thread's priority);
// closing runs FormClose, which releases everything and closes the engine. If the engine fails to
// start, the window still opens, Player stays null and all three buttons do nothing.
//
// Files can also be opened from the command line (OpenAndPlay) or by dropping them on the window;
// several files, or a folder, make a queue. Every control here is a command of TTransport, which
// decides what it means; the window shows what the transport and the player say, whoever asked
// (a button, a key, the desktop, the natural end). Under the waterfall, while a piece is loaded,
// Bar shows its place in the queue, its title, the repeat mode, the volume and the position, and
// seeks.
// Keys: Ctrl+O Open Music, Space pause or resume (else Play), Left/Right seek 5 s (with Shift
// 30 s), Home the start, N the next piece, P the previous one, R repeat (off, this piece, the
// queue), Up/Down the volume, Ctrl+Q close, F11 full screen (Esc leaves it), L the waterfall's
// frequency axis, linear or musical; S the waterfall's scale (frequencies or notes along its front
// edge), Ctrl+S Save picture (a PNG of the waterfall as shown); C the waterfall's original camera,
// F the camera framing the relief to fill the panel; Return, Enter and Space press the button that
// has the keyboard focus, which only Tab gives them (a click leaves the focus where it is). The
// keyboard's media keys: play and pause as Space, stop as Stop, next and previous as N and P. A
// right-click on the waterfall opens PopupMenu1: the frequency axis, the scale, Save picture, the
// colours, the musical axis' slope, the camera (Fill, Reset camera) and full screen. On the
// waterfall a left drag turns and tilts it, the wheel zooms and a double-click puts the original
// camera back; while the pointer rests over it, a readout beside it says what lies under it. Ctrl+,
// (and "Sound settings..." in PopupMenu1) the sound settings. F9 (and "Queue list") shows or
// hides the queue list (QueueList). The picture's choices, the volume, the sound settings and
// whether the queue list shows are remembered across runs.
//
// Threads: UI thread only. Timer1, the player's poll and the modal dialogs all run on it; ticks
// keep arriving inside the dialogs' nested event loops.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMixRateHz = 44100;
  static constexpr int kSoftwareChannels = 32;

  // engine must outlive the window; it is started here and closed when the window closes.
  explicit TForm1(SoundEngine& engine, QWidget* parent = nullptr);
  ~TForm1() override;  // runs FormClose if the window was never closed

  // Controls, as laid out at 96 dpi (device-independent pixels).
  QWidget* Panel1 = nullptr;  // client panel: its layout takes one child that fills it
  QFrame* Panel2 = nullptr;   // top panel, kTopPanelHeight high
  QLabel* Label1 = nullptr;
  QPushButton* Button1 = nullptr;   // "Open Music"
  QPushButton* Button2 = nullptr;   // "Play"
  QPushButton* Button3 = nullptr;   // "Stop"
  TFrameTimer* Timer1 = nullptr;    // 1 ms, but wakes only for the ticks that show a frame
  QMenu* PopupMenu1 = nullptr;      // the waterfall's right-click menu
  QAction* AxisLinear = nullptr;    // "Frequency axis" > "Linear"
  QAction* AxisMusical = nullptr;   // "Frequency axis" > "Musical"
  QAction* Scale1 = nullptr;        // "Scale", checked while the waterfall shows it
  QAction* SavePicture1 = nullptr;  // "Save picture..."
  QAction* FullScreen1 = nullptr;  // "Full screen", checked while the window is
  // "Colours" > "Classic", "Magma", "Cividis", "Grey", in TColourMap's order.
  std::array<QAction*, 4> ColourItems{};
  // "Slope" > "Off", "3 dB per octave", "4.5 dB per octave" (kMusicalSlopes); for the musical
  // axis, disabled on the linear one.
  QMenu* SlopeMenu = nullptr;
  std::array<QAction*, 3> SlopeItems{};
  QAction* FillCamera = nullptr;    // "Fill", checked while the camera frames the relief
  QAction* ResetCamera1 = nullptr;  // "Reset camera"

  // "Render video…": enabled while a piece is loaded and no render runs.
  QAction* RenderVideo1 = nullptr;
  QAction* Settings1 = nullptr;    // "Sound settings...", Ctrl+,
  QAction* QueueList1 = nullptr;   // "Queue list", checked while it is shown
  // Right of Panel1, hidden unless the listener showed it; showing it widens the window by its
  // width (unless maximized or full screen), so the waterfall keeps its size.
  TQueueList* QueueList = nullptr;

  // Null until FormCreate, and for the whole run when the engine failed to start.
  std::unique_ptr<TMusicPlayer> Player;
  // The queue, pause, seek, repeat and volume over Player; exists exactly while Player does.
  std::unique_ptr<TTransport> Transport;
  // The video being rendered from the menu, if any: one at a time.
  std::unique_ptr<TBackgroundRender> Render;
  // The waterfall filling Panel1; exists exactly while Player does. Enabled exactly while Timer1
  // runs, and while the piece is paused (the picture holds still).
  TWaterfallView* Graph = nullptr;
  // Under the waterfall in Panel1, shown while a piece is loaded; exists exactly while Graph does.
  TPositionBar* Bar = nullptr;

 public slots:
  void FormCreate();
  void FormClose();
  void Button1Click();  // Open Music
  void Button2Click();  // Play
  void Button3Click();  // Stop
  void Timer1Timer();

  // What Open Music followed by Play does with fileName (a path in the system's file-name
  // encoding), messages included: for the command line and for files dropped on the window. Does
  // nothing when the engine failed to start. Several names, or a folder, make a queue.
  void OpenAndPlay(const QString& fileName);
  void OpenAndPlay(const QStringList& names);
  // F11: full screen, the waterfall filling the screen under the button panel, or back.
  void ToggleFullScreen();
  // The waterfall's frequency axis, from its next row on; remembered for the next run. Does
  // nothing when the engine failed to start (there is no waterfall).
  void SetFrequencyAxis(TFrequencyAxis axis);
  // L: linear to musical and back.
  void ToggleFrequencyAxis();
  // The waterfall's colours and the musical axis' slope; remembered. Nothing without a waterfall.
  void SetColourMap(TColourMap map);
  void SetMusicalSlope(double dbPerOctave);
  // F: the camera framing the relief so that it fills the panel, or not; C: the original camera.
  // Remembered.
  void ToggleFillCamera();
  void ResetCamera();
  // S: the scale along the waterfall's front edge on or off; remembered for the next run. Does
  // nothing without a waterfall.
  void SetShowScale(bool show);
  void ToggleScale();
  // Ctrl+S: the waterfall as it is now, saved as a PNG where the listener chooses (the pictures
  // folder and a name after the piece and its time to begin with). SavePictureTo writes a frame
  // grabbed now to `path` and shows a message when that fails; false then.
  void SavePicture();
  bool SavePictureTo(const QString& path);
  // "Render video…": asks for the size, rate and file, then renders the loaded piece (its subsong,
  // the waterfall's axis) in the background with a progress dialog; playback goes on meanwhile.
  void RenderVideoClick();
  // Ctrl+, and the menu: the sound settings dialog (modal; the music plays on, and each change is
  // applied and remembered as it is made).
  void ShowSoundSettings();
  // Hands every sound setting the engine takes to it, and keeps them as the dialog's start; what
  // the engine does with each, and when, is SoundEngine's to say.
  void ApplySoundSettings(const SoundSettings& settings);
  // F9 and the menu's "Queue list": shows or hides the queue beside the waterfall; remembered for
  // the next run.
  void SetQueueListShown(bool shown);
  void ToggleQueueList();
  // N and P: the transport's Next and Previous, and the load message at once for an entry that
  // could not be opened on the way.
  void NextPiece();
  void PreviousPiece();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  QPushButton* AddButton(const QString& caption, int left);
  void BuildShortcuts();
  void BuildPopupMenu();
  void PopupMenu1Popup(const QPoint& globalPos);
  void SetMinimumSize();
  bool AcceptsDrop(const QDropEvent* event) const;
  // Shows the Open Music dialog (a fresh one each time); the chosen name, or none when cancelled.
  std::optional<QStringList> ChooseMusicFiles();
  void CreateGraph();
  // Open Music's work once names were chosen: release, load the first that opens; the failure
  // message is left for ShowSkips.
  void OpenFiles(const QStringList& names);
  // After the transport skipped entries that cannot be opened: the load message, once.
  void ShowSkips();
  void SkipSeen();
  // Timer1, the waterfall and the bar follow the player's state, whoever changed it.
  void PlayerStateChanged();
  // The transport's Play and Stop, whoever asked: the Play button runs Timer1 and the waterfall
  // even when the start failed (the label then ticks); Stop ends both and clears the picture.
  void PlayAsked();
  void StopAsked();
  void ShowMusic();  // Timer1 and the waterfall on
  void ShowBar(bool visible);
  void ShowPiece();
  void ConnectQueueList();
  void ShowPosition();
  void ShowError(const QString& text);
  QString PictureName() const;
  bool WritePicture(const QImage& picture, const QString& path);
  void SetStatus(const QString& text);

  SoundEngine& FEngine;
  SoundSettings FSound;  // the listener's sound settings, as last applied
  bool FClosed = false;
  int FPendingSkips = 0;  // entries skipped since the load message was last shown
};
