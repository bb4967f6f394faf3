#include "app/window/main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "app/frames/tick_count.h"
#include "app/settings/playback_settings.h"
#include "app/settings/recent_folder.h"
#include "app/settings/view_settings.h"
#include "app/startup/queue_files.h"
#include "app/startup/thread_priority.h"
#include "app/window/dropped_file.h"
#include "app/window/picture_file.h"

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
const char* const kScale = "Scale";
const char* const kSavePicture = "Save picture\u2026";
const char* const kSavePictureTitle = "Save picture";
const char* const kPngFilter = "PNG images (*.png)";
const char* const kSaveFailed = "Error: Unable to save the picture: ";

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

  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);
  formLayout->addWidget(Panel2);
  formLayout->addWidget(Panel1, 1);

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
  connect(new QShortcut(QKeySequence(Qt::Key_L), this), &QShortcut::activated, this,
          &TForm1::ToggleFrequencyAxis);
  connect(new QShortcut(QKeySequence(Qt::Key_S), this), &QShortcut::activated, this,
          &TForm1::ToggleScale);
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this), &QShortcut::activated, this,
          &TForm1::SavePicture);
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
  Scale1 = PopupMenu1->addAction(QString::fromLatin1(kScale));
  Scale1->setCheckable(true);
  Scale1->setShortcut(QKeySequence(Qt::Key_S));  // shown only: the shortcut above acts
  Scale1->setShortcutContext(Qt::WidgetShortcut);
  connect(Scale1, &QAction::triggered, this, &TForm1::SetShowScale);
  SavePicture1 = PopupMenu1->addAction(QString::fromUtf8(kSavePicture));
  SavePicture1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));  // shown only
  SavePicture1->setShortcutContext(Qt::WidgetShortcut);
  connect(SavePicture1, &QAction::triggered, this, &TForm1::SavePicture);
}

// Shows the menu where the waterfall was right-clicked; it closes on a choice or a click away.
void TForm1::PopupMenu1Popup(const QPoint& globalPos) {
  const bool musical = Graph != nullptr && Graph->FrequencyAxis() == faMusical;
  AxisMusical->setChecked(musical);
  AxisLinear->setChecked(!musical);
  Scale1->setChecked(Graph != nullptr && Graph->ShowScale());
  FullScreen1->setChecked(isFullScreen());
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
  if (FEngine.Init(kMixRateHz, kSoftwareChannels, 0)) {
    Player = std::make_unique<TMusicPlayer>(FEngine);
    Transport = std::make_unique<TTransport>(*Player);
    Transport->SetVolume(playback_settings::SavedVolume());  // the engine hears of it unless full
    CreateGraph();  // the view switches the engine's FFT unit on
    connect(Player.get(), &TMusicPlayer::StateChanged, this, &TForm1::PlayerStateChanged);
    connect(Transport.get(), &TTransport::Changed, this, &TForm1::ShowPiece);
    connect(Transport.get(), &TTransport::Skipped, this, &TForm1::SkipSeen);
    connect(Transport.get(), &TTransport::PlayAsked, this, &TForm1::PlayAsked);
    connect(Transport.get(), &TTransport::StopAsked, this, &TForm1::StopAsked);
    connect(Transport.get(), &TTransport::Seeked, this, &TForm1::ShowPosition);
    connect(Transport.get(), &TTransport::VolumeChanged, this, &playback_settings::SaveVolume);
    // No sound device yet (a sound server that starts after the program): the same message, but
    // the window works and the first Play that finds a device plays.
    if (FEngine.StartedWithoutOutput()) ShowError(kEngineFailed);
  } else {
    ShowError(kEngineFailed);
  }

  RaiseCurrentThreadPriority();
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
  Graph->SetFrequencyAxis(view_settings::SavedFrequencyAxis());
  Graph->SetShowScale(view_settings::SavedShowScale());
  connect(Graph, &TWaterfallView::MenuRequested, this, &TForm1::PopupMenu1Popup);
  Bar = new TPositionBar(Panel1);
  Bar->hide();
  Panel1->layout()->addWidget(Bar);
  static_cast<QVBoxLayout*>(Panel1->layout())->setStretchFactor(Graph, 1);
  connect(Bar, &TPositionBar::SeekRequested, Transport.get(), &TTransport::SeekTo);
}

void TForm1::FormClose() {
  Timer1->stop();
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
  Bar->ShowPiece(QString::fromUtf8(Transport->Title()).trimmed(), Transport->Index() + 1,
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
