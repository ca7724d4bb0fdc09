/*
 * Turns a report layout and its data sets into prepared pages. Each page's fixed objects and band
 * objects are compiled once into literal and field segments. They are then placed per row, with
 * text evaluated, barcodes encoded into modules and, where asked, kept on the page. A band repeats
 * once per row of its data set and starts a new page, re-placing the fixed objects, when the next
 * row would pass the bottom margin. Unknown set or field names throw PrepareError while compiling,
 * and Prepare turns that into a failed outcome with no pages.
 */
#include "report/ReportPrepare.h"

#include <QRegularExpression>
#include <algorithm>
#include <optional>

#include "service/UBarcodeCreate.h"

namespace report {
namespace {

// Thrown by Resolver on an unknown set or field; only Prepare catches it, so one bad reference
// fails the whole report.
struct PrepareError {
  QString message;
};

// One text or barcode value, split once into literal parts and field inserts.
struct Segment {
  QString literal;
  const ReportDataSource* source = nullptr;  // null: literal
  // Index among source's fields from FieldIndex; read only when source is set.
  int field = -1;
};

class Resolver {
 public:
  // Holds a reference to sets, so the vector must outlive the Resolver, as it does within Prepare.
  explicit Resolver(const std::vector<const ReportDataSource*>& sets) : sets_(sets) {}

  // Linear search skipping null entries; when two sets share a name ignoring case the first wins.
  // It throws instead of returning null, so callers never check.
  const ReportDataSource* Set(const QString& name) const {
    for (auto* s : sets_)
      if (s && s->UserName().compare(name, Qt::CaseInsensitive) == 0) return s;
    throw PrepareError{QStringLiteral("报表引用了不存在的数据集：") + name};
  }

  Segment Field(const QString& set, const QString& field) const {
    const ReportDataSource* s = Set(set);
    int index = s->FieldIndex(field);
    if (index < 0)
      throw PrepareError{QStringLiteral("报表引用了不存在的字段：") + set + QStringLiteral(".\"") + field +
                         QLatin1Char('"')};
    return Segment{{}, s, index};
  }

 private:
  const std::vector<const ReportDataSource*>& sets_;
};

std::vector<Segment> SplitText(const QString& text, const Resolver& resolver) {
  // Matches [Set."Field"]: the set name has no brackets, quotes or dots, and the field name has no
  // quote or closing bracket. For example, Total: [frxDBDataset1."Qty"] pcs gives the literal
  // "Total: ", a Qty field insert and the literal " pcs". Unmatched brackets stay literal.
  static const QRegularExpression re(QStringLiteral("\\[([^\\[\\]\".]+)\\.\"([^\"\\]]+)\"\\]"));
  std::vector<Segment> out;
  qsizetype pos = 0;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    auto m = it.next();
    // Only non-empty gaps become literals, so adjacent inserts leave no empty segment between
    // them.
    if (m.capturedStart() > pos) out.push_back(Segment{text.mid(pos, m.capturedStart() - pos)});
    out.push_back(resolver.Field(m.captured(1), m.captured(2)));
    pos = m.capturedEnd();
  }
  // An empty text yields no segments and evaluates to "".
  if (pos < text.size()) out.push_back(Segment{text.mid(pos)});
  return out;
}

// An object made ready to print once per row: its inserts resolved against the data sets.
struct CompiledObject {
  const ReportObject* object;
  std::vector<Segment> segments;
};

// A barcode whose expression names a field gets that field as its one segment; otherwise its fixed
// value is a single literal.
CompiledObject Compile(const ReportObject& o, const Resolver& resolver) {
  CompiledObject c{&o, {}};
  if (o.kind == ReportObject::Kind::Text) {
    c.segments = SplitText(o.text, resolver);
  } else if (auto ref = ParseBarcodeExpression(o.expression)) {
    c.segments.push_back(resolver.Field(ref->dataSet, ref->field));
  } else {
    c.segments.push_back(Segment{o.value});
  }
  return c;
}

// A data set's current row: the band's row for the band's own set, the first row for any other.
QString Evaluate(const std::vector<Segment>& segments, const ReportDataSource* bandSet, int bandRow) {
  QString out;
  for (const auto& s : segments) {
    if (!s.source) {
      out += s.literal;
      continue;
    }
    // Fixed objects are placed with the band's set and the row that opened the page, so a fixed
    // field of that set shows the page's first row.
    int row = s.source == bandSet ? bandRow : 0;
    // A row out of range, as in an empty set, adds nothing, so the insert prints empty.
    if (row >= 0 && row < s.source->RowCount()) out += s.source->Text(row, s.field);
  }
  return out;
}

// 1 pt is 1/72 inch: 9 pt gives 3.175 mm.
double PointsToMm(double pt) {
  return pt * 25.4 / 72.0;
}

// Code 128 wants ten modules of blank on either side of the symbol for a reader to find its ends.
constexpr double kQuietModules = 10;

// Moves a barcode along the run of its bars so that the symbol and its quiet zones lie on the page; its
// modules are narrowed only when they can't lie there at their width.
void KeepOnPage(PreparedItem& item, const ReportPage& page) {
  // At 90 or 270 degrees the bars run down the page, so the page height is the room; any other
  // rotation is measured across.
  const bool upright = item.rotation == 90 || item.rotation == 270;
  const double room = upright ? page.height : page.width;
  const double modules = static_cast<double>(item.modules.size());
  // Symbol plus both quiet zones must fit. For example, 200 modules at 0.2646 mm need 220 × 0.2646
  // ≈ 58.2 mm; with 50 mm of room moduleMm becomes 50/220 ≈ 0.227 mm.
  if ((modules + 2 * kQuietModules) * item.moduleMm > room)
    item.moduleMm = room / (modules + 2 * kQuietModules);
  const double length = modules * item.moduleMm;
  const double quiet = kQuietModules * item.moduleMm;
  // Clamps the start between the leading quiet zone and room − quiet − length. For example, with a
  // 210 mm room, 2.646 mm quiet and 52.92 mm length, a left edge of 180 moves to about 154.43.
  const double start =
      std::max(quiet, std::min(upright ? item.box.top() : item.box.left(), room - quiet - length));
  if (upright)
    item.box = QRectF(item.box.left(), start, item.box.width(), length);
  else
    item.box = QRectF(start, item.box.top(), length, item.box.height());
}

// Positions are the object's offsets plus x and y: the page margins for fixed objects, or the band
// row's top.
PreparedItem Place(const CompiledObject& c, const ReportPage& page, double x, double y,
                   const ReportDataSource* bandSet, int row) {
  const ReportObject& o = *c.object;
  PreparedItem item;
  item.text = Evaluate(c.segments, bandSet, row);
  item.font = o.font;
  item.size = o.size;
  item.bold = o.bold;
  item.italic = o.italic;
  item.color = o.color;
  if (o.kind == ReportObject::Kind::Text) {
    item.kind = PreparedItem::Kind::Text;
    item.box = QRectF(x + o.left, y + o.top, o.width, o.height);
    item.hAlign = o.hAlign;
    item.vAlign = o.vAlign;
    item.wordWrap = o.wordWrap;
    return item;
  }
  item.modules = BarcodeModulesFor(o.type, item.text);
  if (item.modules.empty()) {
    // Nothing encodes the value: it prints as text, as wide as its characters need.
    item.kind = PreparedItem::Kind::Text;
    // Estimates each character at 0.6 of the point size. For example, 10 characters at 9 pt give
    // 10 × 3.175 × 0.6 = 19.05 mm; an empty value still gets 1 mm.
    double width = std::max(1.0, item.text.size() * PointsToMm(o.size) * 0.6);
    item.box = QRectF(x + o.left, y + o.top, width, o.height);
    return item;
  }
  item.kind = PreparedItem::Kind::Barcode;
  // Zoom scales each module: zoom 2 gives 0.5292 mm.
  item.moduleMm = kModuleMm * o.zoom;
  item.rotation = o.rotation;
  item.showText = o.showText;
  double length = static_cast<double>(item.modules.size()) * item.moduleMm;
  bool upright = o.rotation == 90 || o.rotation == 270;
  // Upright barcodes swap the box's axes, so the bar run lies along the height.
  item.box = QRectF(x + o.left, y + o.top, upright ? o.height : length, upright ? length : o.height);
  if (o.keepInside) KeepOnPage(item, page);
  return item;
}

void PreparePage(const ReportPage& page, const Resolver& resolver, std::vector<PreparedPage>& out) {
  const double left = page.leftMargin, top = page.topMargin;
  std::vector<CompiledObject> fixed;
  for (const auto& o : page.objects) fixed.push_back(Compile(o, resolver));

  // Every new page repeats all fixed objects, evaluated for the row that opens it.
  auto newPage = [&](const ReportDataSource* set, int row) {
    PreparedPage p;
    p.width = page.width;
    p.height = page.height;
    for (const auto& c : fixed) p.items.push_back(Place(c, page, left, top, set, row));
    out.push_back(std::move(p));
  };

  if (!page.band) {
    newPage(nullptr, 0);
    return;
  }
  const ReportBand& band = *page.band;
  // An empty set name prints the band once with no set; an unknown name throws.
  const ReportDataSource* set = band.dataSet.isEmpty() ? nullptr : resolver.Set(band.dataSet);
  int rows = set ? set->RowCount() : 1;
  // An empty set still gives one page holding only the fixed objects, whose fields of that set
  // print empty.
  if (rows == 0) {
    newPage(set, 0);
    return;
  }
  std::vector<CompiledObject> bandObjects;
  for (const auto& o : band.objects) bandObjects.push_back(Compile(o, resolver));

  const double bottom = page.height - page.bottomMargin;
  double y = 0;
  for (int row = 0; row < rows; ++row) {
    // Row 0 always opens a page; the 1e-9 keeps an exact fit from breaking. For example, height
    // 297, margins 10, band.top 20 and height 30 put rows at y = 30…240, eight per page, then 270
    // + 30 > 287 breaks. A band taller than the page gets one row per page.
    if (row == 0 || y + band.height > bottom + 1e-9) {
      newPage(set, row);
      y = top + band.top;
    }
    for (const auto& c : bandObjects) out.back().items.push_back(Place(c, page, left, y, set, row));
    y += band.height;
  }
}

// True for an empty string; only reached for non-empty values.
bool AllDigits(const QString& s) {
  for (QChar c : s)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

}  // namespace

// An empty value gives no modules, so Place prints it as text.
std::string BarcodeModulesFor(const QString& type, const QString& value) {
  if (value.isEmpty()) return {};
  if (type == QLatin1String("Code128A")) {
    for (QChar c : value)
      if (c.unicode() < 32 || c.unicode() > 95) return {};
    return Code128Modules(value, QLatin1Char('A'));
  }
  if (type == QLatin1String("Code128B")) {
    if (!Code128SetBEncodable(value)) return {};
    return Code128Modules(value, QLatin1Char('B'));
  }
  if (type == QLatin1String("Code128C") && value.size() % 2 == 0 && AllDigits(value))
    return Code128CModules(value).value_or(std::string());
  // Reached by unknown types, by Code128C with odd length or non-digits, and by plain Code128.
  return Code128AutoModules(value).value_or(std::string());
}

// A layout with no pages yields one empty 210 × 297 mm page. On error the pages gathered so far
// are cleared.
PrepareOutcome Prepare(const ReportLayout& layout, const std::vector<const ReportDataSource*>& dataSets) {
  PrepareOutcome out;
  Resolver resolver(dataSets);
  try {
    for (const auto& page : layout.pages) PreparePage(page, resolver, out.pages);
    if (out.pages.empty()) out.pages.push_back(PreparedPage{210, 297, {}});
  } catch (const PrepareError& e) {
    out.ok = false;
    out.error = e.message;
    out.pages.clear();
  }
  return out;
}

}  // namespace report
