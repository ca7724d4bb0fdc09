// Qt's own texts (standard buttons, file dialogs) in Chinese: Qt's translations for the system's locale when
// that is Chinese, else for zh_CN. The program's own texts are Chinese already and are not touched.
#pragma once

class QCoreApplication;
class QTranslator;

// Installs the translator on app (which owns it); nullptr when no translation file was found, and Qt's
// texts stay English.
QTranslator* InstallQtTranslations(QCoreApplication& app);
