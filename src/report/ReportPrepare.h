// Preparation: a layout and its data sets become pages of placed items (texts with their fields filled in,
// barcodes as module strings), all in millimetres from the page's top left corner. Prepared pages hold
// copies of what they print, so a later reload of a list changes none of them.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <string>
#include <vector>

#include "report/ReportLayout.h"

namespace report {

// The rows a report reads under a user name ("frxDBDataset1"); fields by name without regard to case.
class ReportDataSource {
 public:
  virtual ~ReportDataSource() = default;
  virtual QString UserName() const = 0;
  virtual int RowCount() const = 0;
  virtual int FieldIndex(const QString& field) const = 0;  // -1 when absent
  virtual QString Text(int row, int field) const = 0;
};

// Width of one barcode module at zoom 1.
inline constexpr double kModuleMm = 0.2646;

struct PreparedItem {
  enum class Kind { Text, Barcode };
  Kind kind = Kind::Text;
  QRectF box;  // mm on the page; for a barcode the box it covers after rotation
  QString text;
  QString font;
  double size = 9;
  bool bold = false, italic = false;
  QColor color = Qt::black;
  HAlign hAlign = HAlign::Left;
  VAlign vAlign = VAlign::Top;
  bool wordWrap = false;
  // Barcode: the modules ("b"/"s") of the symbol, each moduleMm wide, drawn turned by rotation degrees.
  std::string modules;
  double moduleMm = kModuleMm;
  int rotation = 0;
  bool showText = true;
};

struct PreparedPage {
  double width = 0, height = 0;  // mm
  std::vector<PreparedItem> items;
};

struct PrepareOutcome {
  bool ok = true;
  QString error;  // "报表引用了不存在的字段：X."F"" or "报表引用了不存在的数据集：X"
  std::vector<PreparedPage> pages;
};

PrepareOutcome Prepare(const ReportLayout& layout, const std::vector<const ReportDataSource*>& dataSets);

// The modules of a barcode value in a layout's type ("Code128", "Code128A", "Code128B", "Code128C"); empty
// when no set encodes it.
std::string BarcodeModulesFor(const QString& type, const QString& value);

}  // namespace report
