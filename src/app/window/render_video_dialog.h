#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>

#include "render/video_renderer.h"

class QLineEdit;
class QSpinBox;

// "Render video…": the size, the frame rate and the file to write, for the piece that is loaded,
// with the picture's choices as the window has them. Hands back the request; renders nothing.
//
// Threads: UI thread only.
class TRenderVideoDialog : public QDialog {
  Q_OBJECT

 public:
  static const char* const kTitle;  // "Render video"

  // `request` gives the music, the subsong, the picture's choices and the defaults shown.
  TRenderVideoDialog(QWidget* parent, const TVideoRequest& request);

  // What was chosen; only after exec() returned Accepted.
  TVideoRequest Request() const;

  // Setters for tests, as a person would fill the fields in.
  void SetOutput(const QString& file);
  void SetSize(int width, int height);
  void SetFps(int fps);

 public slots:
  void accept() override;  // refuses (with a message) what the render would refuse

 private:
  void ChooseOutput();

  TVideoRequest FRequest;
  QLineEdit* FOutput = nullptr;
  QSpinBox* FWidth = nullptr;
  QSpinBox* FHeight = nullptr;
  QSpinBox* FFps = nullptr;
};

// One render in the background, on a thread of its own with an engine of its own, so that what
// the window plays goes on undisturbed: a progress dialog that can be cancelled (which stops the
// render and leaves no file), then a message saying how it ended. Destroying it stops the render
// and waits for its thread.
//
// Threads: made, shown and destroyed on the UI thread; the render reports through queued calls.
class TBackgroundRender : public QObject {
  Q_OBJECT

 public:
  // The progress dialog is a window of `window`'s.
  TBackgroundRender(QWidget* window, TVideoRequest request);
  ~TBackgroundRender() override;

  bool Running() const { return FThread.joinable() && !FFinished; }
  // Asks the render to stop at its next frame (the Cancel button does the same).
  void Stop() { FStop.store(true); }

 signals:
  // The render ended: done, stopped or failed (with the reason in words).
  void Finished(TRenderEnd end, const QString& reason);

 private:
  void ShowProgress(std::int64_t frame, std::int64_t frames, double rendered, double total);
  void End(const TRenderOutcome& outcome);

  const TVideoRequest FRequest;
  QPointer<QProgressDialog> FProgress;  // owned by the window; deletes itself once closed
  std::atomic<bool> FStop{false};
  bool FFinished = false;
  std::thread FThread;  // last: started once everything it uses exists
};
