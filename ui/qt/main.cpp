// tovaconv-gui: the conversion tool as one dialog window.
#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QIcon>
#include <QMessageBox>

#include <new>
#include <string_view>

#include "runtime/sjis_text.h"
#include "ui/qt/main_dialog.h"
#include "ui/qt/translations.h"

namespace {

const tova::SjisText kDialogFailed{u8"ダイアログウィンドウの生成に失敗しました。"};
const tova::SjisText kErrorCaption{u8"エラー"};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);  // takes Qt's own options out of argv
  // The files and folders given (a file manager's "Open with", the desktop
  // entry's %F) are converted at once with the remembered settings, as a
  // drop on the window is.
  // --browse FILE (the desktop entry's second action) opens the browser on
  // the file beside the dialog instead of converting it.
  QStringList files;
  QStringList browsed;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--browse") {
      if (i + 1 < argc) browsed.append(QFile::decodeName(argv[++i]));  // alone: the action without a file
    } else {
      files.append(QFile::decodeName(argv[i]));
    }
  }
  // Where the remembered settings go (~/.config/tovaconv/tovaconv-gui.conf).
  QCoreApplication::setOrganizationName(QStringLiteral("tovaconv"));
  QCoreApplication::setApplicationName(QStringLiteral("tovaconv-gui"));
  // The installed desktop entry and icon (ui/qt/desktop) go by this ID.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.tovaconv.Converter"));
  QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.tovaconv.Converter")));
  tova::InstallQtTranslations(&application);
  // The dialog decides when the program ends: closing it while a job runs
  // only asks the job to stop.
  QApplication::setQuitOnLastWindowClosed(false);

  tova::MainDialog* dialog = new (std::nothrow) tova::MainDialog;
  if (!dialog) {
    QMessageBox box(QMessageBox::NoIcon, tova::DisplayText(kErrorCaption),
                    tova::DisplayText(kDialogFailed), QMessageBox::Ok);
    box.exec();
    return -1;
  }
  QObject::connect(dialog, &tova::MainDialog::quitRequested, &application,
                   [](int code) { QCoreApplication::exit(code); });
  dialog->closeOnOutsideRequests();
  dialog->show();
  for (const QString& file : browsed) dialog->openBrowser(file);
  if (!files.isEmpty()) {
    QTimer::singleShot(0, dialog, [dialog, files] { dialog->startConversion(files); });
  }
  const int code = QApplication::exec();
  delete dialog;
  return code;
}
