// The report layout: pages with at most one data band, text and barcode objects, as read from and written
// to a .fr3 file (UTF-8 XML of our own dialect, lengths in millimetres). Loading checks every value against
// the ranges the renderer can print; elements and attributes it does not know are carried along so that a
// save writes them back.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace report {

// An element the loader does not know, kept whole for saving.
struct XmlNode {
  QString name;
  QList<std::pair<QString, QString>> attributes;
  QString text;
  std::vector<XmlNode> children;
  bool operator==(const XmlNode&) const = default;
};

using ExtraAttributes = QList<std::pair<QString, QString>>;

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct ReportObject {
  enum class Kind { Text, Barcode };
  Kind kind = Kind::Text;
  QString name;
  double left = 0, top = 0, width = 30, height = 5;  // a barcode's width follows its code
  QString font = QStringLiteral("Arial");
  double size = 9;  // points
  bool bold = false, italic = false;
  QColor color = Qt::black;
  // Text
  HAlign hAlign = HAlign::Left;
  VAlign vAlign = VAlign::Top;
  bool wordWrap = false;
  QString text;
  // Barcode
  QString type = QStringLiteral("Code128");
  QString expression;  // <DataSet."Field">, or empty for the literal value
  QString value;
  double ratio = 2;
  double zoom = 1;
  int rotation = 0;
  bool showText = true;
  // Moved, and narrowed only when that is not enough, so that the symbol and its quiet zones stay on the
  // page whatever the length of the code (the built-in label's barcode).
  bool keepInside = false;

  ExtraAttributes extraAttributes;
  std::vector<XmlNode> extraChildren;
  bool operator==(const ReportObject&) const = default;
};

struct ReportBand {
  QString kind = QStringLiteral("MasterData");
  QString name;
  QString dataSet;  // empty: the band prints once
  double top = 0, height = 20;
  std::vector<ReportObject> objects;
  ExtraAttributes extraAttributes;
  std::vector<XmlNode> extraChildren;
  bool operator==(const ReportBand&) const = default;
};

struct ReportPage {
  QString name = QStringLiteral("Page1");
  double width = 210, height = 297;
  double leftMargin = 10, topMargin = 10, rightMargin = 10, bottomMargin = 10;
  bool landscape = false;
  std::optional<ReportBand> band;
  std::vector<ReportObject> objects;  // on the page itself, inside the margins, on every printed page
  ExtraAttributes extraAttributes;
  std::vector<XmlNode> extraChildren;
  bool operator==(const ReportPage&) const = default;

  double PrintableWidth() const { return width - leftMargin - rightMargin; }
  double PrintableHeight() const { return height - topMargin - bottomMargin; }
};

struct ReportLayout {
  std::vector<ReportPage> pages;
  ExtraAttributes extraAttributes;
  std::vector<XmlNode> extraChildren;
  bool operator==(const ReportLayout&) const = default;
};

// Limits of what a layout may hold.
inline constexpr double kMaxSideMm = 2000;
inline constexpr double kMinPrintableMm = 1;
inline constexpr double kMinFontPt = 1, kMaxFontPt = 200;
inline constexpr double kMinZoom = 0.1, kMaxZoom = 10;
inline constexpr int kMaxObjectsPerPage = 1000;
inline constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

// A reference to a field of a data set, as a text insert [X."F"] or a barcode expression <X."F"> names it.
struct FieldRef {
  QString dataSet;
  QString field;
};
std::optional<FieldRef> ParseBarcodeExpression(const QString& expression);

struct ParseOutcome {
  std::optional<ReportLayout> layout;
  QString fault;  // the element and attribute at fault when layout is empty
};
ParseOutcome ParseLayout(const QByteArray& xml);
QByteArray SerializeLayout(const ReportLayout& layout);
// The fault of a layout built in memory (the designer's), empty when it is within the limits.
QString CheckLayout(const ReportLayout& layout);

enum class LoadStatus { Loaded, Missing, Refused };
struct FileOutcome {
  LoadStatus status = LoadStatus::Missing;
  ReportLayout layout;
  QString message;  // for Refused: "报表模板无法打开：" + path + "\r\n" + fault
};
FileOutcome LoadLayoutFile(const QString& path);

// The designer's new page: A4 portrait, 10 mm margins.
ReportPage NewDesignerPage();

}  // namespace report
