#include "app/open_music_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>
#include <span>
#include <string_view>

#include "player/playable_extensions.h"

namespace {
// The name field of Qt's widget-based file dialog.
const char* const kFileNameEditName = "fileNameEdit";
}  // namespace

const char* const TOpenMusicDialog::kTitle = "Select a music file";
const char* const TOpenMusicDialog::kEveryFileFilter = "All files (*)";

QString TOpenMusicDialog::MusicFilter() {
  QStringList globs;
  for (const auto list : {std::span<const std::string_view>(kModuleExtensions),
                          std::span<const std::string_view>(kStreamExtensions)}) {
    for (const std::string_view ext : list) {
      globs << u'*' + QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size()));
    }
  }
  return QStringLiteral("All (%1)").arg(globs.join(u' '));
}

TOpenMusicDialog::TOpenMusicDialog(QWidget* parent, const QString& startFolder)
    : QFileDialog(parent, QString::fromLatin1(kTitle)) {
  setOption(QFileDialog::DontUseNativeDialog);  // behaves alike on every desktop
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::AnyFile);  // whatever the user types comes back
  // Qt's dialog matches the patterns in any letter case.
  setNameFilters({MusicFilter(), QString::fromLatin1(kEveryFileFilter)});
  selectNameFilter(MusicFilter());
  setDirectory(startFolder);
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

void TOpenMusicDialog::done(int result) {
  HideNameCompletion();
  QFileDialog::done(result);
}

// Return pressed while the completer's popup is up reaches the name field through the popup, and
// the popup hides itself afterwards only if the field has lost the keyboard focus. The field loses
// it when the window system reports the dialog's window gone, which comes later; so the popup
// would outlive the dialog, stay over the main window and swallow the next click. It goes with
// the dialog instead.
void TOpenMusicDialog::HideNameCompletion() {
  const auto* edit = findChild<QLineEdit*>(kFileNameEditName);
  QCompleter* completer = edit != nullptr ? edit->completer() : nullptr;
  if (completer != nullptr && completer->popup() != nullptr) completer->popup()->hide();
}
