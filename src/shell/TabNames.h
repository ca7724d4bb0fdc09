// Names and colours of the main window's tabs: the page "Page" + class and its caption panel "P" + class,
// and the panel colours, given as Windows colour values (0x00BBGGRR).
#pragma once

#include <QColor>
#include <QString>

inline constexpr unsigned kActiveTabColor = 6387180;    // red 236, green 117, blue 97
inline constexpr unsigned kInactiveTabColor = 6184542;  // grey 94

QColor ColorFromWindowsValue(unsigned value);

QString TabPageName(const QString& className);   // "Page" + class
QString TabPanelName(const QString& className);  // "P" + class
QString TabLabelName(const QString& className);  // "L" + class
// The page of a caption panel: "Page" + the panel's name without its first character.
QString PageNameOfPanel(const QString& panelName);
// The caption panel of a page: the page's name with its first "Page" replaced by "P".
QString PanelNameOfPage(const QString& pageName);
