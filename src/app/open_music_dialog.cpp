#include "app/open_music_dialog.h"

#include <QFileInfo>
#include <QLineEdit>

namespace {
// The name field of Qt's widget-based file dialog.
const char* const kFileNameEditName = "fileNameEdit";
}  // namespace

TOpenMusicDialog::TOpenMusicDialog(QWidget* parent, const QString& caption)
    : QFileDialog(parent, caption) {
  setOption(QFileDialog::DontUseNativeDialog);  // behaves alike on every desktop
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::AnyFile);  // whatever the user types comes back
}

QString TOpenMusicDialog::ChosenFile() const {
  if (!FLiteralChoice.isEmpty()) return FLiteralChoice;
  return selectedFiles().value(0);
}

QString TOpenMusicDialog::LiteralTypedFile() const {
  const auto* edit = findChild<QLineEdit*>(kFileNameEditName);
  if (edit == nullptr || !edit->text().contains(u'"')) return {};
  const QFileInfo typed(directory(), edit->text());
  return (typed.exists() && !typed.isDir()) ? typed.absoluteFilePath() : QString();
}

void TOpenMusicDialog::accept() {
  FLiteralChoice = LiteralTypedFile();
  if (FLiteralChoice.isEmpty()) {
    QFileDialog::accept();
  } else {
    QDialog::accept();
  }
}
