// The dialog as a program of its own for the path tests: run from wherever
// it is copied to, with no output setting, so the output tree and the saved
// log go into the default output folder (~/tovaconv), as tovaconv-gui's do.
// It converts the files named before "--drop" through the
// file chooser, then the files after it through a drop onto the window,
// saves the log where the save dialog proposes it and quits. Its settings
// live in a temporary file.
//   dialog_runner FILE... [--drop FILE...]
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cstdio>

#include "ui/qt/main_dialog.h"

namespace {

bool WaitForIdle(tova::MainDialog* dialog) {
  return QTest::qWaitFor([dialog] { return !dialog->isBusy(); }, 20000);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList chosen, dropped;
  bool drop = false;
  for (int i = 1; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--drop") {
      drop = true;
      continue;
    }
    (drop ? dropped : chosen) << QFile::decodeName(argv[i]);
  }

  QTemporaryDir settingsDirectory;
  QSettings settings(settingsDirectory.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  tova::MainDialog dialog(nullptr, &settings);
  dialog.setMessageSink([](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
  dialog.setLogChooser([](const QString& proposed, QString* path, tova::LogEncoding* encoding) {
    *path = proposed;
    *encoding = tova::LogEncoding::Cp932;
    return true;
  });
  dialog.setFileChooser([&chosen](const QString&, QStringList* files) {
    *files = chosen;
    return !chosen.isEmpty();
  });
  dialog.show();
  if (!chosen.isEmpty()) {
    dialog.convertCommand();
    if (!WaitForIdle(&dialog)) return 3;
  }
  if (!dropped.isEmpty()) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : dropped) urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &enter);
    if (!enter.isAccepted()) return 4;
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &event);
    if (!dialog.isBusy()) return 5;
    if (!WaitForIdle(&dialog)) return 3;
  }
  dialog.saveLogCommand();
  return 0;
}
