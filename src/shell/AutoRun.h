// The main window's two system switches on the platform layers: autostart of this program with the
// session, and the desktop shortcut; with their messages.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

// Switches autostart on or off and shows its message: "本服务端程序设置为自启动成功！" on enabling,
// "取消自启动成功！" only when an entry was removed. A failure is shown in the error box; false then.
bool ApplyAutoRun(bool enable, QWidget* parent = nullptr);
// True when the autostart entry starts exactly this program file.
bool AutoRunNamesThisProgram();

// The shortcut's name, and the text stored as its description.
inline const QString kShortcutName = QStringLiteral("Qorvan扫码");
inline const QString kShortcutDescription = QStringLiteral("www.qorvan.com\r\n");
// Makes the desktop shortcut and shows "快捷图标已发桌面"; a failure is shown in the error box.
bool CreateShortcut(QWidget* parent = nullptr);

// Writes one ini key; a failure is shown in the error box ("Unable to write to <file>"). false then.
bool WriteIniValue(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& value, QWidget* parent = nullptr);
