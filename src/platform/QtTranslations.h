// Qt's own texts and formats (standard buttons, file dialogs and their dates) in Chinese: the system's
// locale when that is Chinese, else zh_CN. The program's own texts are Chinese already and are not touched.
#pragma once

class QCoreApplication;
class QTranslator;

// Before the application object is made: Qt takes the dates it shows (a file dialog's) from the system
// locale, which it reads once from LC_ALL, LC_TIME and LANG; when that is not Chinese, LC_TIME becomes
// zh_CN.UTF-8 for this process. Numbers and messages keep the system's settings.
void UseChineseSystemDates();

// Sets the default locale and installs Qt's translations on app (which owns the translator); nullptr when
// no translation file was found, and Qt's texts stay English.
QTranslator* InstallQtTranslations(QCoreApplication& app);
