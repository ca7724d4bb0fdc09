/*
 * Wraps the platform calls for autostart, the desktop launcher and ini writes so that each one
 * reports to the user. On failure it shows the platform call's error text in the error box under
 * the application title and returns false; on success it shows a message and returns true.
 */
#include "shell/AutoRun.h"

#include "platform/Autostart.h"
#include "platform/DesktopLink.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "shell/Dialogs.h"
#include "shell/ProgramIcon.h"

namespace {
// Every failure path below goes through here, so each error box carries the same title.
void ShowError(const std::string& text, QWidget* parent) {
  ShowMessageTitled(AppTitle(), QString::fromStdString(text), DialogKind::Error, parent);
}
}  // namespace

bool ApplyAutoRun(bool enable, QWidget* parent) {
  std::string error;
  const std::string title = ApplicationTitle();
  if (enable) {
    if (!WriteAutostart(title, ProgramFilePath(), error, ProgramIconFile())) {
      ShowError(error, parent);
      return false;
    }
    ShowMessage(QStringLiteral("本服务端程序设置为自启动成功！"), parent);
    return true;
  }
  // Disabling when no entry exists still succeeds, but shows no message.
  bool removed = false;
  if (!DeleteAutostart(title, removed, error)) {
    ShowError(error, parent);
    return false;
  }
  if (removed) ShowMessage(QStringLiteral("取消自启动成功！"), parent);
  return true;
}

bool AutoRunNamesThisProgram() {
  std::string value = ReadAutostart(ApplicationTitle());
  // An empty entry never matches, even when the program path is also empty.
  return !value.empty() && value == ProgramFilePath();
}

bool CreateShortcut(QWidget* parent) {
  std::string error;
  if (!CreateDesktopLauncher(kShortcutName.toStdString(), ProgramFilePath(),
                             kShortcutDescription.toStdString(), error, ProgramIconFile())) {
    ShowError(error, parent);
    return false;
  }
  ShowMessage(QStringLiteral("快捷图标已发桌面"), parent);
  return true;
}

bool WriteIniValue(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& value, QWidget* parent) {
  if (IniFile(file).WriteString(section, key, value)) return true;
  ShowError("无法写入 " + file, parent);
  return false;
}
