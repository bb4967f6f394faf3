// Opening files the ways people do: the Open Music dialog (its filters, and the folder it starts
// in, remembered across runs) and files dropped on the window.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>
#include <functional>
#include <span>
#include <string_view>

#include "player/playable_extensions.h"
#include "view/waterfall_window.h"
#include "window_fixture.h"

namespace {

const QString kEveryFileFilter = "All files (*)";

class OpeningFilesTest : public WindowTest {
 protected:
  // Opens the dialog, hands it to `look` and cancels it.
  void LookAtTheDialog(const std::function<void(QFileDialog*)>& look) {
    watcher_.Then([look](QWidget* modal) {
      look(ModalWatcher::AsFileDialog(modal));
      ModalWatcher::Cancel(modal);
    });
    Click(form_->Button1);
  }
  QString StartFolder() {
    QString folder;
    LookAtTheDialog([&](QFileDialog* dialog) { folder = dialog->directory().absolutePath(); });
    return folder;
  }
  QString Folder(const QString& name) { return QDir(dir_.path()).filePath(name); }

  // The names the dialog lists under `filter` in the current folder, sorted and joined, once they
  // are `expected` (the dialog's model lists and filters the folder in the background), or as they
  // are after kWaitMs.
  static QString Listed(QFileDialog* dialog, const QString& filter, const QString& expected) {
    dialog->selectNameFilter(filter);
    auto* view = dialog->findChild<QListView*>("listView");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ListedNow(view) == expected; }, kWaitMs))
        << "the dialog did not come to list " << expected.toStdString();
    return ListedNow(view);
  }
  static QString ListedNow(QListView* view) {
    QStringList listed;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
      const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
      if (index.flags() & Qt::ItemIsEnabled) listed << index.data().toString();
    }
    listed.sort();
    return listed.join(", ");
  }
};

TEST_F(OpeningFilesTest, TheDialogOffersMusicFirstAndEveryFileSecond) {
  LookAtTheDialog([](QFileDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Select a music file");
    ASSERT_EQ(dialog->nameFilters().size(), 2);
    EXPECT_TRUE(dialog->nameFilters()[0].startsWith("All (*."))
        << dialog->nameFilters()[0].toStdString();
    EXPECT_EQ(dialog->nameFilters()[1], kEveryFileFilter);
    EXPECT_EQ(dialog->selectedNameFilter(), dialog->nameFilters()[0]);
  });
}

// Every extension the player plays, in either letter case, is listed under the first filter: MIDI,
// FLAC, Ogg, Opus and AIFF files were hidden under it once, until a person thought of "All files".
TEST_F(OpeningFilesTest, TheFiltersListEveryPlayableFileInAnyLetterCaseOrEveryFile) {
  QStringList music;
  bool upper = false;
  for (const auto& extensions : {std::span<const std::string_view>(kModuleExtensions),
                                 std::span<const std::string_view>(kStreamExtensions)}) {
    for (const std::string_view ext : extensions) {
      const QString name = QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size()));
      music << ((upper = !upper) ? "PIECE" + name.toUpper() : "piece" + name);
    }
  }
  const QStringList others = {"notes.txt", "song.mod.bak", "tune.mp3.part", "mod"};
  QStringList everything = music + others;
  for (const QString& name : everything) MakeFile(name);
  form_->OpenAndPlay(Folder(music.first()));  // so that the dialog starts in that folder
  music.sort();
  everything.sort();

  LookAtTheDialog([&](QFileDialog* dialog) {
    const QString musicFilter = dialog->nameFilters().value(0);
    EXPECT_EQ(Listed(dialog, musicFilter, music.join(", ")), music.join(", "));
    EXPECT_EQ(Listed(dialog, kEveryFileFilter, everything.join(", ")), everything.join(", "));
  });
}

TEST_F(OpeningFilesTest, EveryOpenStartsInTheFolderOfTheLastFileOpened) {
  EXPECT_EQ(StartFolder(), QDir::rootPath());

  Open(MakeFile("first/a.wav"));  // typed, as the watcher does
  LookAtTheDialog([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->directory().absolutePath(), Folder("first"));
    EXPECT_EQ(dialog->findChild<QLineEdit*>("fileNameEdit")->text(), QString());
  });

  form_->OpenAndPlay(MakeFile("second/deeper/b.mod"));  // the command line or a drop
  EXPECT_EQ(StartFolder(), Folder("second/deeper"));

  Open(Folder("missing folder/c.wav"));  // a name in no folder: nothing to remember
  EXPECT_EQ(watcher_.messages.size(), 1);
  EXPECT_EQ(StartFolder(), Folder("second/deeper"));

  form_->close();
  form_ = std::make_unique<TForm1>(engine_);  // a later run
  form_->show();
  EXPECT_EQ(StartFolder(), Folder("second/deeper"));
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  EXPECT_TRUE(QFile::exists(config + "/mirelune/mirelune.conf")) << config.toStdString();
  EXPECT_FALSE(config.startsWith(QDir::homePath())) << "tests keep out of the user's ~/.config";

  ASSERT_TRUE(QDir(Folder("second/deeper")).removeRecursively());
  EXPECT_EQ(StartFolder(), Folder("second"));
}

// Drops delivered as the window system delivers them: to the native window under the pointer,
// which is the waterfall's own GL window over most of the main window, and the main window's
// (which hands it to the widget under the pointer) over the buttons.
class DropTest : public WindowTest {
 protected:
  struct Outcome {
    bool accepted;
    bool dropped;
  };
  Outcome Drop(const QList<QUrl>& urls, QWindow* window, QPoint at) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    if (!enter.isAccepted() || !move.isAccepted()) return {false, false};
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return {true, drop.isAccepted()};
  }
  Outcome DropOnTheWaterfall(const QList<QUrl>& urls) {
    QWindow* waterfall = nullptr;
    for (QWindow* window : QGuiApplication::allWindows()) {
      if (qobject_cast<TWaterfallWindow*>(window) != nullptr) waterfall = window;
    }
    EXPECT_NE(waterfall, nullptr);
    return Drop(urls, waterfall, QRect(QPoint(), waterfall->size()).center());
  }
  Outcome DropOnTheButtons(const QList<QUrl>& urls) {
    const QPoint panel = form_->Panel2->mapTo(form_.get(), form_->Panel2->rect().center());
    return Drop(urls, form_->windowHandle(), panel);
  }
};

TEST_F(DropTest, ADroppedFileIsOpenedAndPlayed) {
  const QString song = MakeFile(QString::fromUtf8("Sông été ♪.xm"));
  const Outcome outcome = DropOnTheWaterfall({QUrl::fromLocalFile(song)});
  EXPECT_TRUE(outcome.accepted);
  EXPECT_TRUE(outcome.dropped);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Player().State() == psPlaying; }, kWaitMs));
  EXPECT_EQ(engine_.OnlyModule().fileName, QFile::encodeName(song).toStdString());
  EXPECT_TRUE(form_->Graph->isEnabled());
  EXPECT_TRUE(form_->Timer1->isActive());
  EXPECT_TRUE(watcher_.messages.isEmpty());
}

TEST_F(DropTest, OfSeveralFilesTheFirstPlays) {
  const QString first = MakeFile("one.wav");
  const QString second = MakeFile("two.mod");
  ASSERT_TRUE(DropOnTheButtons({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}).dropped);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Player().State() == psPlaying; }, kWaitMs));
  EXPECT_EQ(engine_.OnlyStream().fileName, QFile::encodeName(first).toStdString());
  EXPECT_TRUE(engine_.modules.empty());
}

TEST_F(DropTest, WhatIsNotALocalFileIsRefused) {
  const struct {
    const char* what;
    QList<QUrl> urls;
  } cases[] = {
      {"a web address", {QUrl("https://example.org/song.mod")}},
      {"a folder", {QUrl::fromLocalFile(dir_.path())}},
      {"no address at all", {}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DropOnTheWaterfall(c.urls).accepted) << c.what;
    EXPECT_FALSE(DropOnTheButtons(c.urls).accepted) << c.what;
  }
  // An accepted drop opens its file from the event loop's next round (as a dropped file's does in
  // DropTest.ADroppedFileIsOpenedAndPlayed): let that round run.
  QCoreApplication::processEvents();
  EXPECT_EQ(Player().State(), psEmpty);
  EXPECT_FALSE(engine_.AnyLive());
  EXPECT_TRUE(watcher_.messages.isEmpty());
}

TEST_F(DropTest, AFileThatWillNotLoadGetsTheLoadMessage) {
  ASSERT_TRUE(
      DropOnTheWaterfall({QUrl::fromLocalFile(QDir(dir_.path()).filePath("gone.wav"))}).dropped);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher_.messages.isEmpty(); }, kWaitMs));
  EXPECT_EQ(watcher_.messages.join("|").toStdString(), "Error: Unable to locate music file");
  EXPECT_EQ(Player().State(), psEmpty);
}

}  // namespace
