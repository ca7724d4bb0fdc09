/*
 * Builds the main window's tab object names from a form class name, and turns Windows colour
 * values into QColor.
 */
#include "shell/TabNames.h"

// Red sits in the low byte: e.g. 6184542 is 0x5E5E5E, giving 94 for red, green and blue.
QColor ColorFromWindowsValue(unsigned value) {
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

QString TabPageName(const QString& className) {
  return QStringLiteral("Page") + className;
}
QString TabPanelName(const QString& className) {
  return QStringLiteral("P") + className;
}
QString TabLabelName(const QString& className) {
  return QStringLiteral("L") + className;
}

// Drops the first character, so "PTFFormSet" gives "PageTFFormSet".
QString PageNameOfPanel(const QString& panelName) {
  return QStringLiteral("Page") + panelName.mid(1);
}

// Only the first "Page" found is replaced; a name without it comes back unchanged.
QString PanelNameOfPage(const QString& pageName) {
  QString name = pageName;
  int at = name.indexOf(QStringLiteral("Page"));
  if (at >= 0) name.replace(at, 4, QStringLiteral("P"));
  return name;
}
