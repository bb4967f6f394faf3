#include "modal_watcher.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <stdexcept>

namespace {
constexpr int kPollMs = 10;
}

ModalWatcher::ModalWatcher() {
  timer_.setInterval(kPollMs);
  connect(&timer_, &QTimer::timeout, this, &ModalWatcher::Poll);
  timer_.start();
}

void ModalWatcher::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || busy_ || !modal->isVisible()) return;
  busy_ = true;  // an action may spin the event loop; don't answer the same dialog twice
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    messages << box->text();
    box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
  } else if (!actions_.empty()) {
    Action action = std::move(actions_.front());
    actions_.pop_front();
    action(modal);
  } else {
    unexpected << modal->metaObject()->className();
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  }
  busy_ = false;
}

QFileDialog* ModalWatcher::AsFileDialog(QWidget* modal) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  if (dialog == nullptr) throw std::logic_error("the modal widget is not a file dialog");
  return dialog;
}

void ModalWatcher::Cancel(QWidget* modal) {
  auto* buttons = AsFileDialog(modal)->findChild<QDialogButtonBox*>();
  buttons->button(QDialogButtonBox::Cancel)->click();
}

ModalWatcher::Action ModalWatcher::Choose(const QString& path) {
  return [path](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    // Typing into the focused name field drops the previous choice from the list; setting the
    // text from here does not, so drop it first.
    dialog->findChild<QListView*>("listView")->clearSelection();
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
  };
}
