// The dialog as a program of its own for the lost-display test: it writes
// an archive of many entries, starts converting it into OUTDIR and prints
// "started"; the test then takes the X server away. Qt ends the program
// with exit status 1 when its display connection breaks; before that, the
// job must have stopped at a check point, which this program reports on its
// way out ("job ended before exit: yes").
//   lost_display_runner OUTDIR
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "samples/sample_writer.h"
#include "ui/qt/main_dialog.h"

namespace {

tova::MainDialog* g_dialog = nullptr;

// Registered before the dialog's own exit handler, so it runs after it.
extern "C" void ReportAtExit() {
  if (g_dialog) std::fprintf(stderr, "job ended before exit: %s\n", g_dialog->isBusy() ? "no" : "yes");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string out = argv[1];
  std::vector<tova::samples::PakMember> members;
  for (int i = 0; i < 20000; ++i) {
    members.push_back({"e" + std::to_string(i) + ".dat", tova::samples::Bytes(4096, static_cast<uint8_t>(i))});
  }
  const tova::samples::Bytes pak = tova::samples::BuildPakV1(members);
  const std::string input = out + ".pak";
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(pak.data()), static_cast<std::streamsize>(pak.size()));

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QTemporaryDir settingsDirectory;
  QSettings settings(settingsDirectory.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  g_dialog = new tova::MainDialog(nullptr, &settings);
  std::atexit(ReportAtExit);
  g_dialog->setOutputFolder(QFile::decodeName(out.c_str()));
  g_dialog->setMessageSink([](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
  g_dialog->closeOnOutsideRequests();
  g_dialog->show();
  QTimer::singleShot(100, [input] {
    if (g_dialog->startConversion({QFile::decodeName(input.c_str())})) std::fprintf(stderr, "started\n");
  });
  return QApplication::exec();
}
