/*
 * Collects the settings for a video in a dialog, and separately runs one render on a worker thread
 * while showing its progress. The dialog edits a copy of a TVideoRequest and hands it back through
 * Request; TBackgroundRender takes such a request and starts at once in its constructor. The
 * worker touches no widget: it posts progress and the outcome to the UI thread as queued calls,
 * and reads FStop to learn that it should end. End or the destructor joins the thread.
 */
#include "app/window/render_video_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

const char* const TRenderVideoDialog::kTitle = "Render video";

namespace {

const char* const kVideoFilter =
    "MP4 video, H.264 and AAC (*.mp4);;Matroska video, H.264 and FLAC (*.mkv)";

QSpinBox* SpinBox(int least, int most, int step, int value) {
  auto* box = new QSpinBox;
  box->setRange(least, most);
  box->setSingleStep(step);
  box->setValue(value);
  return box;
}

QString Minutes(double seconds) {
  // Rounded to whole seconds before splitting, so 59.7 becomes "1:00" and the seconds part cannot
  // read 60.
  const long whole = std::lround(seconds);
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

TRenderVideoDialog::TRenderVideoDialog(QWidget* parent, const TVideoRequest& request)
    : QDialog(parent), FRequest(request) {
  using namespace video_limits;
  setWindowTitle(QString::fromLatin1(kTitle));
  FOutput = new QLineEdit(QFile::decodeName(request.Output.c_str()));
  auto* choose = new QPushButton(QStringLiteral("Choose…"));
  connect(choose, &QPushButton::clicked, this, &TRenderVideoDialog::ChooseOutput);
  auto* file = new QHBoxLayout;
  file->addWidget(FOutput, 1);
  file->addWidget(choose);
  // Sizes step by 2: H.264's 4:2:0 colour needs even ones.
  FWidth = SpinBox(kMinWidth, kMaxWidth, 2, request.Width);
  FHeight = SpinBox(kMinHeight, kMaxHeight, 2, request.Height);
  FFps = SpinBox(kMinFps, kMaxFps, 1, request.Fps);
  auto* size = new QHBoxLayout;
  size->addWidget(FWidth);
  size->addWidget(new QLabel(QStringLiteral("×")));
  size->addWidget(FHeight);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Music:"),
               new QLabel(QFileInfo(QFile::decodeName(request.Music.c_str())).fileName()));
  form->addRow(QStringLiteral("Video file:"), file);
  form->addRow(QStringLiteral("Size:"), size);
  form->addRow(QStringLiteral("Frames a second:"), FFps);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Render"));
  connect(buttons, &QDialogButtonBox::accepted, this, &TRenderVideoDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TRenderVideoDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

// Starts from the request given to the constructor and replaces just the four fields on show, so
// the music and the picture's choices pass through unchanged.
TVideoRequest TRenderVideoDialog::Request() const {
  TVideoRequest request = FRequest;
  request.Output = QFile::encodeName(FOutput->text()).toStdString();
  request.Width = FWidth->value();
  request.Height = FHeight->value();
  request.Fps = FFps->value();
  return request;
}

void TRenderVideoDialog::SetOutput(const QString& file) {
  FOutput->setText(file);
}

// The spin boxes clamp to the limits set in the constructor. The step of 2 governs only the
// arrows, so an odd size can be set or typed and goes on to CheckVideoRequest.
void TRenderVideoDialog::SetSize(int width, int height) {
  FWidth->setValue(width);
  FHeight->setValue(height);
}

void TRenderVideoDialog::SetFps(int fps) {
  FFps->setValue(fps);
}

void TRenderVideoDialog::accept() {
  // The same request the caller will get is checked; a non-empty reason keeps the dialog open with
  // the fields as they are.
  const std::string reason = CheckVideoRequest(Request());
  if (!reason.empty()) {
    QMessageBox::warning(this, QString::fromLatin1(kTitle), QString::fromStdString(reason));
    return;
  }
  QDialog::accept();
}

void TRenderVideoDialog::ChooseOutput() {
  const QString chosen = QFileDialog::getSaveFileName(
      this, QString::fromLatin1(kTitle), FOutput->text(), QString::fromLatin1(kVideoFilter),
      nullptr, QFileDialog::DontUseNativeDialog);
  // Cancelling the file dialog returns an empty name, which leaves the field alone.
  if (!chosen.isEmpty()) FOutput->setText(chosen);
}

TBackgroundRender::TBackgroundRender(QWidget* window, TVideoRequest request)
    : FRequest(std::move(request)) {
  // The bar counts thousandths of the render rather than frames, so its range does not depend on
  // the frame count.
  FProgress = new QProgressDialog(
      QStringLiteral("Rendering %1…").arg(QFile::decodeName(FRequest.Output.filename().c_str())),
      QStringLiteral("Cancel"), 0, 1000, window);
  FProgress->setWindowTitle(QString::fromLatin1(TRenderVideoDialog::kTitle));
  FProgress->setWindowModality(Qt::NonModal);  // the window stays usable: playback goes on
  // Reaching the maximum would otherwise reset and hide the dialog before End has run.
  FProgress->setAutoClose(false);
  FProgress->setAutoReset(false);
  FProgress->setMinimumDuration(0);
  // The dialog may be gone before the render is; FProgress is a QPointer that then turns null,
  // which is why each later use checks it.
  FProgress->setAttribute(Qt::WA_DeleteOnClose);
  connect(FProgress, &QProgressDialog::canceled, this, [this] { Stop(); });
  FProgress->show();
  // The thread uses this object directly. That holds because the destructor joins it, and because
  // FRequest is const and FStop atomic, so neither needs a lock.
  FThread = std::thread([this] {
    const TRenderOutcome outcome = RenderVideo(
        FRequest,
        [this](const TRenderProgress& p) {
          // The progress is captured by value, since the call runs later on the UI thread. Calls
          // still waiting when this object is destroyed are dropped with it.
          QMetaObject::invokeMethod(
              this,
              [this, p] { ShowProgress(p.Frame, p.Frames, p.RenderedSeconds, p.TotalSeconds); },
              Qt::QueuedConnection);
        },
        FStop);
    // Posted after the last progress call to the same object, so it is delivered after it too.
    QMetaObject::invokeMethod(
        this, [this, outcome] { End(outcome); }, Qt::QueuedConnection);
  });
}

TBackgroundRender::~TBackgroundRender() {
  // The flag must be set before the join, or the UI thread would wait for the whole render.
  // Finished is not emitted on this path.
  FStop.store(true);
  if (FThread.joinable()) FThread.join();
  if (FProgress != nullptr) FProgress->close();
}

void TBackgroundRender::ShowProgress(std::int64_t frame, std::int64_t frames, double rendered,
                                     double total) {
  if (FProgress == nullptr || FFinished) return;
  // Frame 450 of 1800 gives 250. The lower bound of 1 avoids dividing by zero when there are no
  // frames.
  FProgress->setValue(static_cast<int>(frame * 1000 / std::max<std::int64_t>(1, frames)));
  // The three texts go into one arg() call, which fills all places at once, so a "%2" in a file
  // name stays as it is.
  FProgress->setLabelText(QStringLiteral("Rendering %1…  %2 of %3")
                              .arg(QFile::decodeName(FRequest.Output.filename().c_str()),
                                   Minutes(rendered), Minutes(total)));
}

void TBackgroundRender::End(const TRenderOutcome& outcome) {
  // Set first, so Running() is already false for whoever handles Finished.
  FFinished = true;
  // Posting this call is the last thing the thread does, so the wait is short.
  if (FThread.joinable()) FThread.join();
  if (FProgress != nullptr) {
    // Closing a progress dialog emits canceled, which sets FStop; with the thread already joined
    // this has no effect.
    FProgress->close();
    FProgress = nullptr;
  }
  QString reason = QString::fromStdString(outcome.Reason);
  if (outcome.End == TRenderEnd::reFailed && outcome.ReasonSaid)
    reason += QStringLiteral(" (the reason is on standard error)");
  emit Finished(outcome.End, reason);
}
