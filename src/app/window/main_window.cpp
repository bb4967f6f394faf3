#include "app/window/main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/frames/tick_count.h"
#include "app/settings/playback_settings.h"
#include "app/settings/recent_folder.h"
#include "app/settings/sound_settings.h"
#include "app/settings/view_settings.h"
#include "app/startup/queue_files.h"
#include "app/startup/thread_priority.h"
#include "app/window/dropped_file.h"
#include "app/window/picture_file.h"
#include "app/window/sound_settings_dialog.h"

namespace {

// Geometry at 96 dpi; Qt scales device-independent pixels on high-density screens.
constexpr int kWindowLeft = 192;
constexpr int kWindowTop = 107;
constexpr int kClientWidth = 551;
constexpr int kClientHeight = 606;
constexpr int kTopPanelHeight = 41;
constexpr int kButtonTop = 8;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kOpenButtonLeft = 8;
constexpr int kPlayButtonLeft = 88;
constexpr int kStopButtonLeft = 168;
constexpr int kLabelLeft = 328;
constexpr int kLabelTop = 16;
constexpr int kFontPixelHeight = 11;
constexpr int kPanelMargin = 8;         // right of the label, as left of the first button
constexpr int kMinimumViewHeight = 60;  // of the waterfall, when the window is made small
constexpr int kTickCountDigits = 10;    // the most a 32-bit count needs: 4294967295

const char* const kTitle = "Mirelune";
const char* const kNoProblems = "(no problems)";
const char* const kEngineFailed = "Error: Unable to allocate sound channels";
const char* const kLoadFailed = "Error: Unable to locate music file";
const char* const kFrequencyAxis = "Frequency axis";
const char* const kLinear = "Linear";
const char* const kMusical = "Musical";
const char* const kFullScreen = "Full screen";
const char* const kColours = "Colours";
const std::array<const char*, 4> kColourNames{"Classic", "Magma", "Cividis", "Grey"};
const char* const kSlope = "Slope";
const std::array<const char*, 3> kSlopeNames{"Off", "3 dB per octave", "4.5 dB per octave"};
const char* const kFill = "Fill";
const char* const kResetCamera = "Reset camera";
const char* const kScale = "Scale";
const char* const kSavePicture = "Save picture\u2026";
const char* const kSavePictureTitle = "Save picture";
const char* const kPngFilter = "PNG images (*.png)";
const char* const kSaveFailed = "Error: Unable to save the picture: ";
const char* const kRenderVideo = "Render video…";
const char* const kVideoReady = "The video is ready: %1";
const char* const kVideoFailed = "The video could not be rendered: %1";
const char* const kSoundSettings = "Sound settings...";

// Ctrl+, as desktop programs have it, and the platform's own key for preferences where it has one.
QList<QKeySequence> PreferencesKeys() {
  QList<QKeySequence> keys{QKeySequence(Qt::CTRL | Qt::Key_Comma)};
  for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Preferences)) {
    if (!keys.contains(key)) keys.append(key);
  }
  return keys;
}
const char* const kQueueList = "Queue list";

}  // namespace

TForm1::TForm1(SoundEngine& engine, QWidget* parent) : QWidget(parent), FEngine(engine) {
  BuildControls();
  FormCreate();
}

TForm1::~TForm1() {
  if (!FClosed) FormClose();
}

void TForm1::BuildControls() {
  setWindowTitle(kTitle);
  QFont formFont = font();
  formFont.setPixelSize(kFontPixelHeight);
  setFont(formFont);

  Panel2 = new QFrame(this);
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel2->setFixedHeight(kTopPanelHeight);
  Button1 = AddButton("Open Music", kOpenButtonLeft);
  Button2 = AddButton("Play", kPlayButtonLeft);
  Button3 = AddButton("Stop", kStopButtonLeft);
  Label1 = new QLabel(Panel2);
  Label1->move(kLabelLeft, kLabelTop);
  SetStatus(kNoProblems);

  Panel1 = new QWidget(this);
  auto* hostLayout = new QVBoxLayout(Panel1);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  hostLayout->setSpacing(0);

  // A layout, not a widget, holds the waterfall's panel and the queue list side by side, so that
  // Panel1 stays where it always was, filling the row while the list is hidden.
  QueueList = new TQueueList(this);
  QueueList->hide();
  auto* musicRow = new QHBoxLayout();
  musicRow->setContentsMargins(0, 0, 0, 0);
  musicRow->setSpacing(0);
  musicRow->addWidget(Panel1, 1);
  musicRow->addWidget(QueueList);

  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);
  formLayout->addWidget(Panel2);
  formLayout->addLayout(musicRow, 1);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  Timer1 = new TFrameTimer(this);
  connect(Timer1, &TFrameTimer::timeout, this, &TForm1::Timer1Timer);

  BuildShortcuts();
  BuildPopupMenu();
  SetMinimumSize();
  setAcceptDrops(true);
  // The window holds the keyboard focus (for Space) until Tab moves it to a button.
  setFocusPolicy(Qt::ClickFocus);
  setFocus();

  move(kWindowLeft, kWindowTop);
  resize(kClientWidth, kClientHeight);
}

void TForm1::BuildShortcuts() {
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this), &QShortcut::activated, this,
          &TForm1::Button1Click);
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
          &QWidget::close);  // the same close path as the title bar's button
  connect(new QShortcut(QKeySequence(Qt::Key_F11), this), &QShortcut::activated, this,
          &TForm1::ToggleFullScreen);
  connect(new QShortcut(QKeySequence(Qt::Key_F), this), &QShortcut::activated, this,
          &TForm1::ToggleFillCamera);
  connect(new QShortcut(QKeySequence(Qt::Key_C), this), &QShortcut::activated, this,
          &TForm1::ResetCamera);
  connect(new QShortcut(QKeySequence(Qt::Key_L), this), &QShortcut::activated, this,
          &TForm1::ToggleFrequencyAxis);
  connect(new QShortcut(QKeySequence(Qt::Key_S), this), &QShortcut::activated, this,
          &TForm1::ToggleScale);
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this), &QShortcut::activated, this,
          &TForm1::SavePicture);
  for (const QKeySequence& key : PreferencesKeys()) {
    connect(new QShortcut(key, this), &QShortcut::activated, this, &TForm1::ShowSoundSettings);
  }
  connect(new QShortcut(QKeySequence(Qt::Key_F9), this), &QShortcut::activated, this,
          &TForm1::ToggleQueueList);
  // The transport's keys, as most desktop players have them (VLC, mpv, Totem, Rhythmbox): the
  // arrows seek and set the volume, Home goes to the start; N and P as in VLC and cmus.
  const struct {
    QKeySequence keys;
    std::function<void(TTransport&)> action;
  } transportKeys[] = {
      {QKeySequence(Qt::Key_Left), [](TTransport& t) { t.SeekBy(-TTransport::kSeekStepMs); }},
      {QKeySequence(Qt::Key_Right), [](TTransport& t) { t.SeekBy(TTransport::kSeekStepMs); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_Left),
       [](TTransport& t) { t.SeekBy(-TTransport::kLongSeekStepMs); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_Right),
       [](TTransport& t) { t.SeekBy(TTransport::kLongSeekStepMs); }},
      {QKeySequence(Qt::Key_Home), [](TTransport& t) { t.SeekTo(0); }},
      {QKeySequence(Qt::Key_Up), [](TTransport& t) { t.StepVolume(1); }},
      {QKeySequence(Qt::Key_Down), [](TTransport& t) { t.StepVolume(-1); }},
      {QKeySequence(Qt::Key_N), [this](TTransport&) { NextPiece(); }},
      {QKeySequence(Qt::Key_P), [this](TTransport&) { PreviousPiece(); }},
      {QKeySequence(Qt::Key_R), [](TTransport& t) { t.CycleRepeat(); }},
  };
  for (const auto& key : transportKeys) {
    auto* shortcut = new QShortcut(key.keys, this);
    shortcut->setAutoRepeat(true);  // holding an arrow seeks on and on, as in other players
    connect(shortcut, &QShortcut::activated, this, [this, action = key.action] {
      if (Transport) action(*Transport);  // nothing without an engine
    });
  }
}

void TForm1::BuildPopupMenu() {
  PopupMenu1 = new QMenu(this);
  QMenu* axis = PopupMenu1->addMenu(QString::fromLatin1(kFrequencyAxis));
  auto* axes = new QActionGroup(axis);  // exclusive: one of the two is checked
  AxisLinear = axes->addAction(QString::fromLatin1(kLinear));
  AxisMusical = axes->addAction(QString::fromLatin1(kMusical));
  for (QAction* item : {AxisLinear, AxisMusical}) {
    item->setCheckable(true);
    axis->addAction(item);
  }
  AxisLinear->setChecked(true);
  connect(AxisLinear, &QAction::triggered, this, [this] { SetFrequencyAxis(faLinear); });
  connect(AxisMusical, &QAction::triggered, this, [this] { SetFrequencyAxis(faMusical); });
  FullScreen1 = PopupMenu1->addAction(QString::fromLatin1(kFullScreen));
  FullScreen1->setCheckable(true);
  FullScreen1->setShortcut(QKeySequence(Qt::Key_F11));  // shown only: the shortcut above acts
  FullScreen1->setShortcutContext(Qt::WidgetShortcut);
  connect(FullScreen1, &QAction::triggered, this, &TForm1::ToggleFullScreen);
  QueueList1 = PopupMenu1->addAction(QString::fromLatin1(kQueueList));
  QueueList1->setCheckable(true);
  QueueList1->setShortcut(QKeySequence(Qt::Key_F9));  // shown only, as for full screen
  QueueList1->setShortcutContext(Qt::WidgetShortcut);
  connect(QueueList1, &QAction::triggered, this, &TForm1::SetQueueListShown);
  QMenu* colours = PopupMenu1->addMenu(QString::fromLatin1(kColours));
  auto* maps = new QActionGroup(colours);
  for (std::size_t i = 0; i < ColourItems.size(); ++i) {
    ColourItems[i] = maps->addAction(QString::fromLatin1(kColourNames[i]));
    ColourItems[i]->setCheckable(true);
    colours->addAction(ColourItems[i]);
    const auto map = static_cast<TColourMap>(i);
    connect(ColourItems[i], &QAction::triggered, this, [this, map] { SetColourMap(map); });
  }
  SlopeMenu = PopupMenu1->addMenu(QString::fromLatin1(kSlope));
  auto* slopes = new QActionGroup(SlopeMenu);
  for (std::size_t i = 0; i < SlopeItems.size(); ++i) {
    SlopeItems[i] = slopes->addAction(QString::fromLatin1(kSlopeNames[i]));
    SlopeItems[i]->setCheckable(true);
    SlopeMenu->addAction(SlopeItems[i]);
    const double slope = kMusicalSlopes[i];
    connect(SlopeItems[i], &QAction::triggered, this, [this, slope] { SetMusicalSlope(slope); });
  }
  PopupMenu1->addSeparator();
  FillCamera = PopupMenu1->addAction(QString::fromLatin1(kFill));
  FillCamera->setCheckable(true);
  FillCamera->setShortcut(QKeySequence(Qt::Key_F));  // shown only: the shortcut above acts
  FillCamera->setShortcutContext(Qt::WidgetShortcut);
  connect(FillCamera, &QAction::triggered, this, &TForm1::ToggleFillCamera);
  ResetCamera1 = PopupMenu1->addAction(QString::fromLatin1(kResetCamera));
  ResetCamera1->setShortcut(QKeySequence(Qt::Key_C));  // shown only
  ResetCamera1->setShortcutContext(Qt::WidgetShortcut);
  connect(ResetCamera1, &QAction::triggered, this, &TForm1::ResetCamera);
  Scale1 = PopupMenu1->addAction(QString::fromLatin1(kScale));
  Scale1->setCheckable(true);
  Scale1->setShortcut(QKeySequence(Qt::Key_S));  // shown only: the shortcut above acts
  Scale1->setShortcutContext(Qt::WidgetShortcut);
  connect(Scale1, &QAction::triggered, this, &TForm1::SetShowScale);
  SavePicture1 = PopupMenu1->addAction(QString::fromUtf8(kSavePicture));
  SavePicture1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));  // shown only
  SavePicture1->setShortcutContext(Qt::WidgetShortcut);
  connect(SavePicture1, &QAction::triggered, this, &TForm1::SavePicture);
  RenderVideo1 = PopupMenu1->addAction(QString::fromUtf8(kRenderVideo));
  connect(RenderVideo1, &QAction::triggered, this, &TForm1::RenderVideoClick);
  PopupMenu1->addSeparator();
  Settings1 = PopupMenu1->addAction(QString::fromLatin1(kSoundSettings));
  Settings1->setShortcuts(PreferencesKeys());  // shown only: the shortcuts above act
  Settings1->setShortcutContext(Qt::WidgetShortcut);
  connect(Settings1, &QAction::triggered, this, &TForm1::ShowSoundSettings);
}

void TForm1::RenderVideoClick() {
  if (!Transport || Transport->Index() < 0 || Render || Graph == nullptr) return;
  const TQueueEntry& entry = Transport->Queue()[static_cast<std::size_t>(Transport->Index())];
  TVideoRequest request;
  request.Music = entry.fileName;
  request.Subsong = entry.subsongCount > 1 ? entry.subsong : -1;
  request.Picture = Graph->PictureChoices();  // the picture as the window shows it
  request.Picture.ShowScale = Graph->ShowScale();
  request.Output = std::filesystem::path(entry.fileName).replace_extension(".mp4");
  TRenderVideoDialog dialog(this, request);
  if (dialog.exec() != QDialog::Accepted) return;
  const TVideoRequest chosen = dialog.Request();
  Render = std::make_unique<TBackgroundRender>(this, chosen);
  connect(Render.get(), &TBackgroundRender::Finished, this,
          [this, output = chosen.Output](TRenderEnd end, const QString& reason) {
            // Not deleted inside its own signal: once the event loop comes back to it.
            Render.release()->deleteLater();
            if (end == TRenderEnd::reDone) {
              QMessageBox::information(
                  this, QString::fromLatin1(TRenderVideoDialog::kTitle),
                  QString::fromUtf8(kVideoReady).arg(QFile::decodeName(output.c_str())));
            } else if (end == TRenderEnd::reFailed) {
              QMessageBox::warning(this, QString::fromLatin1(TRenderVideoDialog::kTitle),
                                   QString::fromUtf8(kVideoFailed).arg(reason));
            }
          });
}

// Shows the menu where the waterfall was right-clicked; it closes on a choice or a click away.
void TForm1::PopupMenu1Popup(const QPoint& globalPos) {
  const bool musical = Graph != nullptr && Graph->FrequencyAxis() == faMusical;
  AxisMusical->setChecked(musical);
  AxisLinear->setChecked(!musical);
  const TPictureChoices choices = Graph != nullptr ? Graph->PictureChoices() : TPictureChoices{};
  ColourItems[static_cast<std::size_t>(choices.Colours)]->setChecked(true);
  for (std::size_t i = 0; i < SlopeItems.size(); ++i) {
    SlopeItems[i]->setChecked(kMusicalSlopes[i] == choices.SlopeDbPerOctave);
  }
  SlopeMenu->setEnabled(musical);  // the linear axis takes no slope
  FillCamera->setChecked(choices.Camera.Fill);
  Scale1->setChecked(Graph != nullptr && Graph->ShowScale());
  FullScreen1->setChecked(isFullScreen());
  RenderVideo1->setEnabled(Transport && Transport->Index() >= 0 && !Render);
  QueueList1->setChecked(QueueList->isVisibleTo(this));
  PopupMenu1->popup(globalPos);
}

// Small enough for any screen, large enough that the buttons and the label stay whole, whatever the
// label shows: "(no problems)" or a tick count of up to ten digits.
void TForm1::SetMinimumSize() {
  const QFontMetrics metrics = Label1->fontMetrics();
  int labelWidth = metrics.boundingRect(QString::fromLatin1(kNoProblems)).width();
  for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1)) {
    const QString digits(kTickCountDigits, digit);
    labelWidth = std::max(labelWidth, metrics.boundingRect(digits).width());
  }
  Panel2->setMinimumWidth(kLabelLeft + labelWidth + kPanelMargin);
  Panel1->setMinimumHeight(kMinimumViewHeight);
}

QPushButton* TForm1::AddButton(const QString& caption, int left) {
  auto* button = new QPushButton(caption, Panel2);
  button->setGeometry(left, kButtonTop, kButtonWidth, kButtonHeight);
  // Return and Enter press the focused button, as Space does; a click leaves the focus alone, so
  // that Space stays Play/Stop after the buttons were clicked.
  button->setAutoDefault(true);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

// Floating-point exceptions are already masked here, and stay masked until the program ends: main
// owns the control word (fpu::MaskedScope).
void TForm1::FormCreate() {
  // Before Init, so that the first device opened is the one chosen.
  ApplySoundSettings(sound_settings::Saved());
  if (FEngine.Init(kMixRateHz, kSoftwareChannels, 0)) {
    Player = std::make_unique<TMusicPlayer>(FEngine);
    Transport = std::make_unique<TTransport>(*Player);
    Transport->SetVolume(playback_settings::SavedVolume());  // the engine hears of it unless full
    Player->SetGapless(FSound.gapless);
    CreateGraph();  // the view switches the engine's FFT unit on
    connect(Player.get(), &TMusicPlayer::StateChanged, this, &TForm1::PlayerStateChanged);
    connect(Transport.get(), &TTransport::Changed, this, &TForm1::ShowPiece);
    connect(Transport.get(), &TTransport::Skipped, this, &TForm1::SkipSeen);
    connect(Transport.get(), &TTransport::PlayAsked, this, &TForm1::PlayAsked);
    connect(Transport.get(), &TTransport::StopAsked, this, &TForm1::StopAsked);
    connect(Transport.get(), &TTransport::Seeked, this, &TForm1::ShowPosition);
    connect(Transport.get(), &TTransport::VolumeChanged, this, &playback_settings::SaveVolume);
    ConnectQueueList();
    // No sound device yet (a sound server that starts after the program): the same message, but
    // the window works and the first Play that finds a device plays.
    if (FEngine.StartedWithoutOutput()) ShowError(kEngineFailed);
  } else {
    ShowError(kEngineFailed);
  }

  if (view_settings::SavedQueueListShown()) SetQueueListShown(true);
  RaiseCurrentThreadPriority();
}

// Each request of the list is a command of the transport; the list shows the queue again when the
// transport says it changed.
void TForm1::ConnectQueueList() {
  connect(QueueList, &TQueueList::PlayRequested, this, [this](int index) {
    if (!Transport) return;  // the window has closed
    Transport->PlayEntry(index);
    ShowSkips();
  });
  connect(QueueList, &TQueueList::RemoveRequested, Transport.get(), &TTransport::RemoveEntry);
  connect(QueueList, &TQueueList::MoveRequested, Transport.get(), &TTransport::MoveEntry);
  connect(QueueList, &TQueueList::FilesDropped, this, [this](int at, const QStringList& names) {
    std::vector<std::string> files;
    for (const QString& file : queue_files::Expand(names)) {
      if (!file.isEmpty()) files.push_back(QFile::encodeName(file).toStdString());
    }
    // After the drop is over, as a drop on the waterfall: a message must not hold the dragger.
    QTimer::singleShot(0, this, [this, at, files] {
      if (!Transport) return;
      Transport->InsertFiles(std::min<int>(at, static_cast<int>(Transport->Queue().size())), files);
      ShowSkips();
    });
  });
}

// The window grows by the list's width (and shrinks back), so the waterfall keeps its size; a
// maximized or full-screen window keeps its own, and the waterfall gives the list its width.
void TForm1::SetQueueListShown(bool shown) {
  view_settings::SaveQueueListShown(shown);
  if (QueueList->isVisibleTo(this) == shown) return;
  QueueList->setVisible(shown);
  if (isMaximized() || isFullScreen()) return;
  const int change = shown ? QueueList->width() : -QueueList->width();
  resize(width() + change, height());
}

void TForm1::ToggleQueueList() {
  SetQueueListShown(!QueueList->isVisibleTo(this));
}

// The view makes its GL context here, so its failure messages come up before the window shows,
// one modal box for each failed step, in the order they failed.
void TForm1::CreateGraph() {
  Graph = new TWaterfallView(FEngine, Panel1);
  for (const QString& text : Graph->ContextFailures()) {
    QMessageBox::critical(this, QString::fromLatin1(kTitle), text);
  }
  Panel1->layout()->addWidget(Graph);
  Graph->SetEnabled(false);
  Graph->SetLogScale(true);
  Graph->SetPictureChoices(view_settings::SavedPictureChoices());
  Graph->SetShowScale(view_settings::SavedShowScale());
  connect(Graph, &TWaterfallView::MenuRequested, this, &TForm1::PopupMenu1Popup);
  connect(Graph, &TWaterfallView::CameraChanged, this, &view_settings::SaveCamera);
  Bar = new TPositionBar(Panel1);
  Bar->hide();
  Panel1->layout()->addWidget(Bar);
  static_cast<QVBoxLayout*>(Panel1->layout())->setStretchFactor(Graph, 1);
  connect(Bar, &TPositionBar::SeekRequested, Transport.get(), &TTransport::SeekTo);
}

// The engine takes each setting whether or not it started (it keeps them for a later Init), and the
// dialog works either way: the choices are remembered for the next run.
void TForm1::ShowSoundSettings() {
  TSoundSettingsDialog dialog(this, FSound, FEngine.GetOutputDevices());
  connect(&dialog, &TSoundSettingsDialog::Changed, this, [this](const SoundSettings& settings) {
    ApplySoundSettings(settings);
    sound_settings::Save(settings);
  });
  dialog.exec();
}

void TForm1::ApplySoundSettings(const SoundSettings& settings) {
  FSound = settings;
  FEngine.SetModuleSettings(settings.modules);
  FEngine.SetMidiSettings(settings.midi);
  FEngine.SetOutputSettings(settings.output);
  FEngine.SetReplayGain(settings.replayGain);
  if (Player) Player->SetGapless(settings.gapless);  // else FormCreate hands it over
}

void TForm1::FormClose() {
  Timer1->stop();
  Render.reset();  // stops a render that still runs: it leaves no file
  if (Player) {
    Player->disconnect(this);
    Player->Unload();
    Transport.reset();
    Player.reset();
  }
  if (Graph != nullptr) {
    Graph->SetEnabled(false);
    delete Graph;
    Graph = nullptr;
  }
  FEngine.Close();  // also after a failed start
  FClosed = true;
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::Button1Click() {
  if (!Player) return;
  // Ticks and the player's poll go on inside the dialog; the player is read only after it closed.
  const std::optional<QStringList> chosen = ChooseMusicFiles();
  if (!chosen) return;
  OpenFiles(*chosen);
  ShowSkips();
}

// The dialog is gone before anything else runs (the load, a message box's event loop), so nothing
// of it can come back on screen once it closed.
std::optional<QStringList> TForm1::ChooseMusicFiles() {
  TOpenMusicDialog dialog(this, recent_folder::StartFolder());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.ChosenFiles();
}

void TForm1::OpenFiles(const QStringList& names) {
  recent_folder::RememberFileOpened(names.value(0));
  std::vector<std::string> files;
  for (const QString& file : queue_files::Expand(names)) {
    if (!file.isEmpty()) files.push_back(QFile::encodeName(file).toStdString());
  }
  FPendingSkips = 0;
  if (!Transport->Open(files) && FPendingSkips == 0) ++FPendingSkips;  // nothing to open at all
}

void TForm1::OpenAndPlay(const QString& fileName) {
  OpenAndPlay(QStringList{fileName});
}

void TForm1::OpenAndPlay(const QStringList& names) {
  if (!Player) return;
  OpenFiles(names);
  Button2Click();  // does nothing when the load failed: the player is empty
  ShowSkips();     // after the queue went on: the music plays while the message is up
}

void TForm1::SkipSeen() {
  // A skip at a piece's natural end comes from the player's poll: the message waits until the
  // transport has gone on. Skips of the window's own calls are shown when they return.
  if (FPendingSkips++ == 0) QTimer::singleShot(0, this, &TForm1::ShowSkips);
}

void TForm1::ShowSkips() {
  if (FPendingSkips == 0) return;
  FPendingSkips = 0;
  ShowError(kLoadFailed);
}

void TForm1::ShowMusic() {
  Graph->SetEnabled(true);
  Timer1->start();
}

void TForm1::Button2Click() {
  if (Transport) Transport->Play();  // nothing with nothing loaded
}

void TForm1::Button3Click() {
  if (Transport) Transport->Stop();
}

// A failed start is not reported; the label then shows the tick count.
void TForm1::PlayAsked() {
  if (!Timer1->isActive() || !Graph->isEnabled()) ShowMusic();
}

void TForm1::StopAsked() {
  Graph->SetEnabled(false);
  Graph->Reset();
  Timer1->stop();
}

// Whoever changed the state (a key, the desktop, the natural end moving on to the next piece):
// a playing piece runs Timer1 and the waterfall; a paused one holds both still, the picture
// staying as it was.
void TForm1::PlayerStateChanged() {
  if (!Player) return;
  const TPlayerState state = Player->State();
  if (state == psPlaying && !Timer1->isActive()) ShowMusic();
  if (state == psPaused) Timer1->stop();
  if (state != psEmpty) {
    ShowBar(true);
  } else {
    // Going on to the next piece empties the player for a moment: the bar stays unless the player
    // is still empty once the event loop is back, so the waterfall does not jump between pieces.
    QTimer::singleShot(0, this, [this] { ShowBar(Player && Player->State() != psEmpty); });
  }
  ShowPosition();
}

void TForm1::ShowBar(bool visible) {
  if (Bar == nullptr || Bar->isVisibleTo(Panel1) == visible) return;
  Bar->setVisible(visible);
  Panel1->layout()->activate();  // the waterfall takes its new size now, not at a later frame
}

void TForm1::ShowPiece() {
  if (!Transport) return;
  QueueList->Show(Transport->Queue(), Transport->Index());
  const std::string artist = Player && Player->State() != psEmpty ? Player->Tags().artist : "";
  Bar->ShowPiece(QString::fromUtf8(Transport->Title()).trimmed(),
                 QString::fromUtf8(artist).trimmed(), Transport->Index() + 1,
                 static_cast<int>(Transport->Queue().size()));
  Bar->ShowSettings(Transport->Repeat(), Transport->Volume());
  ShowPosition();
}

void TForm1::ShowPosition() {
  if (!Player || Player->State() == psEmpty) return;
  Bar->ShowPosition(Player->PositionMs(), Player->LengthMs());
  Bar->SetSeekable(Player->CanSeek());
}

void TForm1::NextPiece() {
  if (!Transport) return;
  Transport->Next();
  ShowSkips();
}

void TForm1::PreviousPiece() {
  if (!Transport) return;
  Transport->Previous();
  ShowSkips();
}

// Timer1 ticks every millisecond, but the window shows at most one frame per display refresh, so
// only the ticks on which a frame is due arrive here (the others do nothing and do not even wake
// the thread). Each draws the waterfall while music plays and otherwise writes the tick count of
// that moment into the label.
void TForm1::Timer1Timer() {
  Timer1->Pacer().SetRefreshRate(screen()->refreshRate());  // follows the window to another screen
  if (Player->State() == psPlaying) {
    Graph->Update();  // the label keeps its text while music plays
    ShowPosition();
    return;
  }
  SetStatus(FormatTickCount(GetTickCount32()));
}

void TForm1::ToggleFullScreen() {
  setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void TForm1::SetFrequencyAxis(TFrequencyAxis axis) {
  if (Graph == nullptr) return;
  Graph->SetFrequencyAxis(axis);
  view_settings::SaveFrequencyAxis(axis);
}

void TForm1::SetColourMap(TColourMap map) {
  if (Graph == nullptr) return;
  TPictureChoices choices = Graph->PictureChoices();
  choices.Colours = map;
  Graph->SetPictureChoices(choices);
  view_settings::SaveColourMap(map);
}

void TForm1::SetMusicalSlope(double dbPerOctave) {
  if (Graph == nullptr) return;
  TPictureChoices choices = Graph->PictureChoices();
  choices.SlopeDbPerOctave = dbPerOctave;
  Graph->SetPictureChoices(choices);
  view_settings::SaveMusicalSlope(dbPerOctave);
}

void TForm1::ToggleFillCamera() {
  if (Graph == nullptr) return;
  TCamera camera = Graph->PictureChoices().Camera;
  camera.Fill = !camera.Fill;
  Graph->SetCamera(camera);
  view_settings::SaveCamera(Graph->PictureChoices().Camera);
}

void TForm1::ResetCamera() {
  if (Graph == nullptr) return;
  Graph->ResetCamera();
  view_settings::SaveCamera(Graph->PictureChoices().Camera);
}

void TForm1::ToggleFrequencyAxis() {
  if (Graph == nullptr) return;
  SetFrequencyAxis(Graph->FrequencyAxis() == faMusical ? faLinear : faMusical);
}

void TForm1::SetShowScale(bool show) {
  if (Graph == nullptr) return;
  Graph->SetShowScale(show);
  view_settings::SaveShowScale(show);
}

void TForm1::ToggleScale() {
  if (Graph == nullptr) return;
  SetShowScale(!Graph->ShowScale());
}

// The picture is taken when asked, before the dialog opens: the one the listener saw.
void TForm1::SavePicture() {
  if (Graph == nullptr) return;
  const QImage picture = Graph->GrabFrame();
  const QString start = QDir(picture_file::Folder()).filePath(PictureName());
  QString path = QFileDialog::getSaveFileName(this, QString::fromLatin1(kSavePictureTitle), start,
                                              QString::fromLatin1(kPngFilter));
  if (path.isEmpty()) return;  // cancelled
  if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) path += QLatin1String(".png");
  WritePicture(picture, path);
}

bool TForm1::SavePictureTo(const QString& path) {
  if (Graph == nullptr) return false;
  return WritePicture(Graph->GrabFrame(), path);
}

bool TForm1::WritePicture(const QImage& picture, const QString& path) {
  QString error;
  if (picture_file::Save(picture, path, error)) return true;
  ShowError(QString::fromLatin1(kSaveFailed) + error);
  return false;
}

QString TForm1::PictureName() const {
  const bool loaded = Transport && Player && Player->State() != psEmpty;
  const QString title = loaded ? QString::fromUtf8(Transport->Title()) : QString();
  return picture_file::FileName(title, loaded ? Player->PositionMs() : 0);
}

// Reached by the keys that no focused button or shortcut took. A keyboard's play and pause keys
// act as Space, its stop key as Stop, its next and previous keys as N and P (desktops that grab
// them send them over the session bus).
void TForm1::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool playPauseKey =
      key == Qt::Key_MediaPlay || key == Qt::Key_MediaPause || key == Qt::Key_MediaTogglePlayPause;
  if (playPauseKey || (key == Qt::Key_Space && event->modifiers() == Qt::NoModifier)) {
    // Holding the key down does not flip it on and on.
    if (!event->isAutoRepeat() && Transport) Transport->PlayPause();
    return;
  }
  if (key == Qt::Key_MediaStop) {
    Button3Click();
    return;
  }
  if (key == Qt::Key_MediaNext || key == Qt::Key_MediaPrevious) {
    if (key == Qt::Key_MediaNext) {
      NextPiece();
    } else {
      PreviousPiece();
    }
    return;
  }
  if (event->key() == Qt::Key_Escape && isFullScreen()) {
    ToggleFullScreen();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TForm1::AcceptsDrop(const QDropEvent* event) const {
  return Player && !DroppedMusicFiles(event->mimeData()).isEmpty();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (AcceptsDrop(event)) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (AcceptsDrop(event)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// The file is opened once the drop is over: a failure message must not hold the dragging program
// waiting for the drop to finish.
void TForm1::dropEvent(QDropEvent* event) {
  if (!AcceptsDrop(event)) return;
  event->acceptProposedAction();
  const QStringList files = DroppedMusicFiles(event->mimeData());
  QTimer::singleShot(0, this, [this, files] { OpenAndPlay(files); });
}

void TForm1::ShowError(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kTitle, text, QMessageBox::Ok, this);
  box.exec();
}

void TForm1::SetStatus(const QString& text) {
  Label1->setText(text);
  Label1->adjustSize();  // the label grows with its text, from its fixed top-left corner
}
