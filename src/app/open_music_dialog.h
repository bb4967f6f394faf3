#pragma once

#include <QFileDialog>
#include <QString>

// Qt's own (non-native) file-open dialog that hands back whatever single name the user chose or
// typed, existing or not. Qt reads double quotes in the typed name as separators of a list of names
// ("a" "b"); a typed name that contains quotes and names an existing file is taken literally
// instead, so a file called  Live "Take 2".wav  can be typed as it is.
//
// Threads: UI thread only.
class TOpenMusicDialog : public QFileDialog {
  Q_OBJECT

 public:
  TOpenMusicDialog(QWidget* parent, const QString& caption);

  // The full path of the chosen file after exec() returned Accepted; empty if there is none.
  QString ChosenFile() const;

 public slots:
  void accept() override;

 private:
  QString LiteralTypedFile() const;

  QString FLiteralChoice;  // set when the typed name was taken literally
};
