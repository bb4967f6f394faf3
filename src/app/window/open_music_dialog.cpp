#include "app/window/open_music_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>
#include <span>
#include <string_view>

#include "app/startup/queue_files.h"
#include "player/playable_extensions.h"

namespace {
// The name field and the two views of the folder of Qt's widget-based file dialog.
const char* const kFileNameEditName = "fileNameEdit";
const char* const kViewNames[] = {"listView", "treeView"};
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
  // AnyFile keeps a typed name that does not exist (its load then says so) but lets only one file
  // be chosen in the views; the views are told otherwise, and Qt reads every selected row.
  for (const char* name : kViewNames) {
    if (auto* view = findChild<QAbstractItemView*>(name)) {
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
  }
}

// Qt gives the selected rows in the order they were selected; the queue takes the list's order.
QStringList TOpenMusicDialog::ChosenFiles() const {
  if (!FLiteralChoice.isEmpty()) return {FLiteralChoice};
  QStringList files = selectedFiles();
  queue_files::SortByName(files);
  return files;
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
