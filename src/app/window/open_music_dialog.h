#pragma once

#include <QFileDialog>
#include <QString>

// The Open Music dialog: Qt's own (non-native) file-open dialog titled "Select a music file", with
// the music filter first and selected and a second filter, "All files", that shows every file. It
// hands back the files chosen in its list (several with Ctrl or Shift, which make a queue) or the
// single name typed, existing or not. Qt reads double quotes
// in the typed name as separators of a list of names ("a" "b"); a typed name that contains quotes
// and names an existing file is taken literally instead, so a file called  Live "Take 2".wav  can
// be typed as it is.
//
// Lifetime: make one for each Open and destroy it as soon as exec() returns. Its name field's
// completer lists folders in the background and may try to show its popup again when a listing
// arrives after the dialog closed; a dialog that is gone cannot.
//
// Threads: UI thread only.
class TOpenMusicDialog : public QFileDialog {
  Q_OBJECT

 public:
  static const char* const kTitle;
  static const char* const kEveryFileFilter;
  // "All (*.mod *.s3m ...)": every extension the player plays (see playable_extensions.h).
  static QString MusicFilter();

  // Starts in startFolder with an empty name field.
  TOpenMusicDialog(QWidget* parent, const QString& startFolder);

  // Every chosen file's full path, in the list's name order; empty if there is none.
  QStringList ChosenFiles() const;

 public slots:
  void accept() override;
  void done(int result) override;

 private:
  QString LiteralTypedFile() const;
  void HideNameCompletion();

  QString FLiteralChoice;  // set when the typed name was taken literally
};
