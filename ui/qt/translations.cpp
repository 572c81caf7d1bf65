/*
 * Switches a Qt application to Japanese, the default locale first and then Qt's own texts, so a
 * failed load still leaves the locale changed.
 */
#include "ui/qt/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tova {

bool InstallQtTranslations(QCoreApplication* application) {
  if (!application) return false;
  // Dates, numbers and the choosers' own words follow Japanese too.
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  // The application, as parent, keeps the translator alive and deletes it; installTranslator takes
  // no ownership.
  auto* translator = new QTranslator(application);
  if (!translator->load(QLocale(QLocale::Japanese), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace tova
