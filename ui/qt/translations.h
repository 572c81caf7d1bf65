// Qt's own texts (the file and folder choosers, the message boxes' buttons)
// in Japanese, like every other text of the program.
#pragma once

class QCoreApplication;

namespace tova {

// Loads Qt's Japanese translations into the application, whatever the
// user's language: the program speaks Japanese only. False when they are
// not installed (Qt then shows its English texts).
bool InstallQtTranslations(QCoreApplication* application);

}  // namespace tova
