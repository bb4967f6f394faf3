#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

class QFileDialog;
class QWidget;

// Answers modal dialogs while a handler under test waits in their nested event loop. Every few
// milliseconds it looks for QApplication::activeModalWidget() and hands it to the next scripted
// action. A message box nobody scripted is recorded and dismissed, so a test never hangs on one.
class ModalWatcher : public QObject {
  Q_OBJECT

 public:
  using Action = std::function<void(QWidget* modal)>;

  ModalWatcher();

  void Then(Action action) { actions_.push_back(std::move(action)); }
  bool AllActionsRan() const { return actions_.empty(); }

  QStringList messages;    // texts of the message boxes seen, in order
  QStringList unexpected;  // class names of modal widgets that no action was waiting for

  // Ready-made actions on the non-native file dialog.
  static void Cancel(QWidget* modal);
  static Action Choose(const QString& path);
  static QFileDialog* AsFileDialog(QWidget* modal);

 private:
  void Poll();

  QTimer timer_;
  std::deque<Action> actions_;
  bool busy_ = false;
};
