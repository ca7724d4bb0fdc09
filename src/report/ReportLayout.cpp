/*
 * Turns report layout XML into a ReportLayout and back, and loads it from a file. ParseLayout
 * expects a Report root whose Version is exactly "1" and walks it through ReadChildren, which
 * hands Page, Band, Text and Barcode elements to ReadPage, ReadBand and ReadObject and keeps every
 * other element whole as an XmlNode. Attributes a reader does not use go to the matching
 * extraAttributes. A bad value throws Fault from deep in the readers; ParseLayout catches it, then
 * runs CheckLayout on the ranges, so a caller gets either a layout or the name of one fault.
 * SerializeLayout writes the known attributes first, then the kept extras; LoadLayoutFile adds a
 * size cap and a user-facing message.
 */
#include "report/ReportLayout.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>

namespace report {
namespace {

// Thrown inside the parser with the element and attribute at fault.
struct Fault {
  // Either "Element" or "Element.Attribute", for example "Page.Width"; this is the text a caller
  // later shows as the fault.
  QString where;
};

// Being [[noreturn]] is what lets ParseFlag end after this call without a return statement.
[[noreturn]] void Fail(const QString& element, const QString& attribute) {
  throw Fault{attribute.isEmpty() ? element : element + QLatin1Char('.') + attribute};
}

// Surrounding spaces are trimmed, so " 12.5 " reads as 12.5. The isfinite test also rejects an
// infinite or NaN result that the conversion lets through.
double ParseNumber(const QString& element, const QString& attr, const QString& text) {
  bool ok = false;
  double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) Fail(element, attr);
  return v;
}

// Only the exact strings "1" and "0" are accepted; "true", "yes" and " 1" all fail, because unlike
// numbers flags are not trimmed.
bool ParseFlag(const QString& element, const QString& attr, const QString& text) {
  if (text == QLatin1String("1")) return true;
  if (text == QLatin1String("0")) return false;
  Fail(element, attr);
}

// Exactly '#' and six hex digits: "#ff0000" passes, while "red", "#f00" and "#80ff0000" fail.
// QColor therefore only ever receives an RGB value, never a colour name or an alpha value.
QColor ParseColor(const QString& element, const QString& attr, const QString& text) {
  static const QRegularExpression re(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
  if (!re.match(text).hasMatch()) Fail(element, attr);
  return QColor(text);
}

// Must be called with the reader on a start element. It copies that element and, recursively, its
// children until the matching end element; each nested call consumes its own end element, so the
// break here ends only this level. Qualified names keep namespace prefixes, and pieces of text
// that are only whitespace are dropped.
XmlNode ReadUnknown(QXmlStreamReader& r) {
  XmlNode node;
  node.name = r.name().toString();
  for (const auto& a : r.attributes())
    node.attributes.append({a.qualifiedName().toString(), a.value().toString()});
  while (!r.atEnd()) {
    r.readNext();
    if (r.isEndElement()) break;
    if (r.isCharacters()) {
      if (!r.isWhitespace()) node.text += r.text();
    } else if (r.isStartElement())
      node.children.push_back(ReadUnknown(r));
  }
  return node;
}

// Reads the children of the current element: known ones through onKnown (which returns false for an
// unknown name), the rest into extras. Text content is returned.
template <typename F>
QString ReadChildren(QXmlStreamReader& r, std::vector<XmlNode>& extras, F onKnown) {
  QString text;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isEndElement()) break;
    if (r.isCharacters()) {
      text += r.text();
    } else if (r.isStartElement()) {
      if (!onKnown(r.name().toString())) extras.push_back(ReadUnknown(r));
    }
  }
  return text;
}

// Any value outside the named cases writes as "Left", the first HAlign value.
const char* AlignName(HAlign a) {
  switch (a) {
    case HAlign::Center:
      return "Center";
    case HAlign::Right:
      return "Right";
    default:
      return "Left";
  }
}
const char* AlignName(VAlign a) {
  switch (a) {
    case VAlign::Center:
      return "Center";
    case VAlign::Bottom:
      return "Bottom";
    default:
      return "Top";
  }
}

// Attributes that belong only to the other kind, such as Width on a Barcode or Type on a Text, are
// not read into fields. They fall into extraAttributes and are written back unchanged.
ReportObject ReadObject(QXmlStreamReader& r, ReportObject::Kind kind) {
  ReportObject o;
  o.kind = kind;
  const QString el = r.name().toString();
  // A barcode's default size is 8 points rather than the struct's 9. It is set before the
  // attributes are read, so an explicit Size attribute still overrides it.
  if (kind == ReportObject::Kind::Barcode) o.size = 8;
  for (const auto& a : r.attributes()) {
    const QString n = a.name().toString();
    const QString v = a.value().toString();
    if (n == QLatin1String("Name")) {
      o.name = v;
    } else if (n == QLatin1String("Left")) {
      o.left = ParseNumber(el, n, v);
    } else if (n == QLatin1String("Top")) {
      o.top = ParseNumber(el, n, v);
    } else if (n == QLatin1String("Width") && kind == ReportObject::Kind::Text) {
      o.width = ParseNumber(el, n, v);
    } else if (n == QLatin1String("Height")) {
      o.height = ParseNumber(el, n, v);
    } else if (n == QLatin1String("Font")) {
      o.font = v;
    } else if (n == QLatin1String("Size")) {
      o.size = ParseNumber(el, n, v);
    } else if (n == QLatin1String("Bold") && kind == ReportObject::Kind::Text) {
      o.bold = ParseFlag(el, n, v);
    } else if (n == QLatin1String("Italic") && kind == ReportObject::Kind::Text) {
      o.italic = ParseFlag(el, n, v);
    } else if (n == QLatin1String("Color")) {
      o.color = ParseColor(el, n, v);
    } else if (n == QLatin1String("HAlign") && kind == ReportObject::Kind::Text) {
      if (v == QLatin1String("Left"))
        o.hAlign = HAlign::Left;
      else if (v == QLatin1String("Center"))
        o.hAlign = HAlign::Center;
      else if (v == QLatin1String("Right"))
        o.hAlign = HAlign::Right;
      else
        Fail(el, n);
    } else if (n == QLatin1String("VAlign") && kind == ReportObject::Kind::Text) {
      if (v == QLatin1String("Top"))
        o.vAlign = VAlign::Top;
      else if (v == QLatin1String("Center"))
        o.vAlign = VAlign::Center;
      else if (v == QLatin1String("Bottom"))
        o.vAlign = VAlign::Bottom;
      else
        Fail(el, n);
    } else if (n == QLatin1String("WordWrap") && kind == ReportObject::Kind::Text) {
      o.wordWrap = ParseFlag(el, n, v);
    } else if (n == QLatin1String("Type") && kind == ReportObject::Kind::Barcode) {
      o.type = v;
    } else if (n == QLatin1String("Expression") && kind == ReportObject::Kind::Barcode) {
      o.expression = v;
    } else if (n == QLatin1String("Value") && kind == ReportObject::Kind::Barcode) {
      o.value = v;
    } else if (n == QLatin1String("Ratio") && kind == ReportObject::Kind::Barcode) {
      o.ratio = ParseNumber(el, n, v);
    } else if (n == QLatin1String("Zoom") && kind == ReportObject::Kind::Barcode) {
      o.zoom = ParseNumber(el, n, v);
    } else if (n == QLatin1String("Rotation") && kind == ReportObject::Kind::Barcode) {
      // Parsed twice so that a fractional value fails: "90" and "90.0" both give 90, but "45.5"
      // casts to 45, compares unequal and fails. Whether the angle is a quarter turn is checked
      // later, in CheckObject.
      o.rotation = static_cast<int>(ParseNumber(el, n, v));
      if (o.rotation != ParseNumber(el, n, v)) Fail(el, n);
    } else if (n == QLatin1String("ShowText") && kind == ReportObject::Kind::Barcode) {
      o.showText = ParseFlag(el, n, v);
    } else if (n == QLatin1String("KeepInside") && kind == ReportObject::Kind::Barcode) {
      o.keepInside = ParseFlag(el, n, v);
    } else {
      // Kept under its qualified name, so a prefixed attribute is written back with the same
      // prefix.
      o.extraAttributes.append({a.qualifiedName().toString(), v});
    }
  }
  // An object has no known children, so every child element goes to extraChildren. All character
  // data between the tags, whitespace included, becomes the text, and only a Text object keeps it.
  QString text = ReadChildren(r, o.extraChildren, [](const QString&) { return false; });
  if (kind == ReportObject::Kind::Text) o.text = text;
  return o;
}

// Any name other than "Text" is read as a Barcode; both callers pass only "Text" or "Barcode".
void ReadObjectsInto(QXmlStreamReader& r, const QString& name, std::vector<ReportObject>& objects) {
  objects.push_back(
      ReadObject(r, name == QLatin1String("Text") ? ReportObject::Kind::Text : ReportObject::Kind::Barcode));
}

// Only Kind="MasterData" is accepted; when the attribute is absent, the field keeps that same
// value as its default.
ReportBand ReadBand(QXmlStreamReader& r) {
  ReportBand b;
  const QString el = QStringLiteral("Band");
  for (const auto& a : r.attributes()) {
    const QString n = a.name().toString();
    const QString v = a.value().toString();
    if (n == QLatin1String("Kind")) {
      if (v != QLatin1String("MasterData")) Fail(el, n);
      b.kind = v;
    } else if (n == QLatin1String("Name")) {
      b.name = v;
    } else if (n == QLatin1String("DataSet")) {
      b.dataSet = v;
    } else if (n == QLatin1String("Top")) {
      b.top = ParseNumber(el, n, v);
    } else if (n == QLatin1String("Height")) {
      b.height = ParseNumber(el, n, v);
    } else {
      b.extraAttributes.append({a.qualifiedName().toString(), v});
    }
  }
  // Text and Barcode children become the band's own objects; any other child is kept whole in the
  // band's extraChildren.
  ReadChildren(r, b.extraChildren, [&](const QString& name) {
    if (name != QLatin1String("Text") && name != QLatin1String("Barcode")) return false;
    ReadObjectsInto(r, name, b.objects);
    return true;
  });
  return b;
}

ReportPage ReadPage(QXmlStreamReader& r) {
  ReportPage p;
  const QString el = QStringLiteral("Page");
  for (const auto& a : r.attributes()) {
    const QString n = a.name().toString();
    const QString v = a.value().toString();
    if (n == QLatin1String("Name"))
      p.name = v;
    else if (n == QLatin1String("Width"))
      p.width = ParseNumber(el, n, v);
    else if (n == QLatin1String("Height"))
      p.height = ParseNumber(el, n, v);
    else if (n == QLatin1String("LeftMargin"))
      p.leftMargin = ParseNumber(el, n, v);
    else if (n == QLatin1String("TopMargin"))
      p.topMargin = ParseNumber(el, n, v);
    else if (n == QLatin1String("RightMargin"))
      p.rightMargin = ParseNumber(el, n, v);
    else if (n == QLatin1String("BottomMargin"))
      p.bottomMargin = ParseNumber(el, n, v);
    else if (n == QLatin1String("Orientation")) {
      if (v == QLatin1String("Portrait"))
        p.landscape = false;
      else if (v == QLatin1String("Landscape"))
        p.landscape = true;
      else
        Fail(el, n);
    } else {
      p.extraAttributes.append({a.qualifiedName().toString(), v});
    }
  }
  ReadChildren(r, p.extraChildren, [&](const QString& name) {
    if (name == QLatin1String("Band")) {
      // A page holds at most one band, so a second Band element fails with the fault "Band".
      if (p.band) Fail(QStringLiteral("Band"), QString());
      p.band = ReadBand(r);
      return true;
    }
    if (name == QLatin1String("Text") || name == QLatin1String("Barcode")) {
      ReadObjectsInto(r, name, p.objects);
      return true;
    }
    return false;
  });
  return p;
}

// Both ends are inclusive, so 0 and kMaxSideMm themselves pass.
bool Between(double v, double lo, double hi) {
  return v >= lo && v <= hi;
}

// Returns the first failing attribute as "Text.Size", "Barcode.Zoom" and so on, or an empty string
// when the object is within limits. Positions are checked only against 0..kMaxSideMm, not against
// the page or band they sit on.
QString CheckObject(const ReportObject& o) {
  const QString el = o.kind == ReportObject::Kind::Text ? QStringLiteral("Text") : QStringLiteral("Barcode");
  auto at = [&](const char* attr) { return el + QLatin1Char('.') + QLatin1String(attr); };
  if (!Between(o.left, 0, kMaxSideMm)) return at("Left");
  if (!Between(o.top, 0, kMaxSideMm)) return at("Top");
  if (o.kind == ReportObject::Kind::Text && !Between(o.width, 0, kMaxSideMm)) return at("Width");
  if (!Between(o.height, 0, kMaxSideMm)) return at("Height");
  if (!Between(o.size, kMinFontPt, kMaxFontPt)) return at("Size");
  if (o.kind == ReportObject::Kind::Barcode) {
    static const QStringList types = {QStringLiteral("Code128"), QStringLiteral("Code128A"),
                                      QStringLiteral("Code128B"), QStringLiteral("Code128C")};
    if (!types.contains(o.type)) return at("Type");
    // An empty expression is allowed; a non-empty one must have the <DataSet."Field"> form.
    if (!o.expression.isEmpty() && !ParseBarcodeExpression(o.expression)) return at("Expression");
    if (!Between(o.zoom, kMinZoom, kMaxZoom)) return at("Zoom");
    if (o.rotation != 0 && o.rotation != 90 && o.rotation != 180 && o.rotation != 270) return at("Rotation");
  }
  return {};
}

void WriteExtras(QXmlStreamWriter& w, const ExtraAttributes& attrs) {
  for (const auto& [n, v] : attrs) w.writeAttribute(n, v);
}

void WriteNode(QXmlStreamWriter& w, const XmlNode& node) {
  w.writeStartElement(node.name);
  WriteExtras(w, node.attributes);
  // Whitespace-only text is skipped, which matches ReadUnknown dropping it on reading.
  if (!node.text.trimmed().isEmpty()) w.writeCharacters(node.text);
  for (const auto& c : node.children) WriteNode(w, c);
  w.writeEndElement();
}

// Fifteen significant digits in shortest form, so 0.1 writes as "0.1" and 210 as "210", with no
// trailing zeros or binary noise.
QString Num(double v) {
  return QString::number(v, 'g', 15);
}

// Barcodes write no Width. KeepInside is written only when set, and an absent attribute reads back
// as false, so a barcode without it stays without it.
void WriteObject(QXmlStreamWriter& w, const ReportObject& o) {
  const bool text = o.kind == ReportObject::Kind::Text;
  w.writeStartElement(text ? QStringLiteral("Text") : QStringLiteral("Barcode"));
  w.writeAttribute(QStringLiteral("Name"), o.name);
  w.writeAttribute(QStringLiteral("Left"), Num(o.left));
  w.writeAttribute(QStringLiteral("Top"), Num(o.top));
  if (text) w.writeAttribute(QStringLiteral("Width"), Num(o.width));
  w.writeAttribute(QStringLiteral("Height"), Num(o.height));
  if (text) {
    w.writeAttribute(QStringLiteral("Font"), o.font);
    w.writeAttribute(QStringLiteral("Size"), Num(o.size));
    w.writeAttribute(QStringLiteral("Bold"), o.bold ? QStringLiteral("1") : QStringLiteral("0"));
    w.writeAttribute(QStringLiteral("Italic"), o.italic ? QStringLiteral("1") : QStringLiteral("0"));
    // QColor::name gives "#rrggbb" without alpha; after uppercasing, for example "#FF0000",
    // ParseColor accepts it on the next load.
    w.writeAttribute(QStringLiteral("Color"), o.color.name().toUpper());
    w.writeAttribute(QStringLiteral("HAlign"), QLatin1String(AlignName(o.hAlign)));
    w.writeAttribute(QStringLiteral("VAlign"), QLatin1String(AlignName(o.vAlign)));
    w.writeAttribute(QStringLiteral("WordWrap"), o.wordWrap ? QStringLiteral("1") : QStringLiteral("0"));
  } else {
    w.writeAttribute(QStringLiteral("Type"), o.type);
    w.writeAttribute(QStringLiteral("Expression"), o.expression);
    w.writeAttribute(QStringLiteral("Value"), o.value);
    w.writeAttribute(QStringLiteral("Ratio"), Num(o.ratio));
    w.writeAttribute(QStringLiteral("Zoom"), Num(o.zoom));
    w.writeAttribute(QStringLiteral("Rotation"), QString::number(o.rotation));
    w.writeAttribute(QStringLiteral("ShowText"), o.showText ? QStringLiteral("1") : QStringLiteral("0"));
    if (o.keepInside) w.writeAttribute(QStringLiteral("KeepInside"), QStringLiteral("1"));
    w.writeAttribute(QStringLiteral("Font"), o.font);
    w.writeAttribute(QStringLiteral("Size"), Num(o.size));
    w.writeAttribute(QStringLiteral("Color"), o.color.name().toUpper());
  }
  WriteExtras(w, o.extraAttributes);
  if (text && !o.text.isEmpty()) w.writeCharacters(o.text);
  for (const auto& c : o.extraChildren) WriteNode(w, c);
  w.writeEndElement();
}

}  // namespace

// For example <Orders."Qty">, after trimming, gives dataSet "Orders" and field "Qty". The data set
// part may not contain <, >, '.' or '"', and the field part may not contain '"'; anything else
// returns nullopt.
std::optional<FieldRef> ParseBarcodeExpression(const QString& expression) {
  static const QRegularExpression re(QStringLiteral("^<([^<>.\"]+)\\.\"([^\"]+)\">$"));
  auto m = re.match(expression.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  return FieldRef{m.captured(1), m.captured(2)};
}

// Stops at the first fault, page by page. A printable area under kMinPrintableMm is blamed on the
// right or bottom margin: width 210 with margins of 105 and 105 leaves 0 mm, so the result is
// "Page.RightMargin". The object count adds page and band objects, and any count over 1000 fails
// as "Page". A band must end inside the printable height: with 277 mm printable, top 260 and
// height 20 reach 280, so the result is "Band.Height".
QString CheckLayout(const ReportLayout& layout) {
  for (const auto& p : layout.pages) {
    if (!Between(p.width, 1, kMaxSideMm)) return QStringLiteral("Page.Width");
    if (!Between(p.height, 1, kMaxSideMm)) return QStringLiteral("Page.Height");
    if (p.leftMargin < 0) return QStringLiteral("Page.LeftMargin");
    if (p.rightMargin < 0) return QStringLiteral("Page.RightMargin");
    if (p.topMargin < 0) return QStringLiteral("Page.TopMargin");
    if (p.bottomMargin < 0) return QStringLiteral("Page.BottomMargin");
    if (p.PrintableWidth() < kMinPrintableMm) return QStringLiteral("Page.RightMargin");
    if (p.PrintableHeight() < kMinPrintableMm) return QStringLiteral("Page.BottomMargin");
    size_t count = p.objects.size() + (p.band ? p.band->objects.size() : 0);
    if (count > static_cast<size_t>(kMaxObjectsPerPage)) return QStringLiteral("Page");
    for (const auto& o : p.objects)
      if (auto f = CheckObject(o); !f.isEmpty()) return f;
    if (p.band) {
      const auto& b = *p.band;
      if (!Between(b.top, 0, kMaxSideMm)) return QStringLiteral("Band.Top");
      if (!Between(b.height, 0, kMaxSideMm)) return QStringLiteral("Band.Height");
      if (b.top + b.height > p.PrintableHeight()) return QStringLiteral("Band.Height");
      for (const auto& o : b.objects)
        if (auto f = CheckObject(o); !f.isEmpty()) return f;
    }
  }
  return {};
}

// The size cap is tested before any parsing. Every attribute of Report other than Version is kept
// in the layout's extras.
ParseOutcome ParseLayout(const QByteArray& xml) {
  ParseOutcome out;
  if (xml.size() > kMaxFileBytes) {
    out.fault = QStringLiteral("Report");
    return out;
  }
  QXmlStreamReader r(xml);
  try {
    if (!r.readNextStartElement() || r.name() != QLatin1String("Report")) Fail(QStringLiteral("Report"), {});
    if (r.attributes().value(QLatin1String("Version")) != QLatin1String("1"))
      Fail(QStringLiteral("Report"), QStringLiteral("Version"));
    ReportLayout layout;
    for (const auto& a : r.attributes())
      if (a.name() != QLatin1String("Version"))
        layout.extraAttributes.append({a.qualifiedName().toString(), a.value().toString()});
    ReadChildren(r, layout.extraChildren, [&](const QString& name) {
      if (name != QLatin1String("Page")) return false;
      layout.pages.push_back(ReadPage(r));
      return true;
    });
    // A malformed document ends ReadChildren quietly without throwing, so the reader's error is
    // checked here, before the range checks run on a partial layout.
    if (r.hasError()) throw Fault{QStringLiteral("XML: ") + r.errorString()};
    if (auto f = CheckLayout(layout); !f.isEmpty()) throw Fault{f};
    out.layout = std::move(layout);
  } catch (const Fault& f) {
    // When the reader has also met an XML error, its message is reported instead of the element
    // named in the Fault.
    out.fault = r.hasError() ? QStringLiteral("XML: ") + r.errorString() : f.where;
  }
  return out;
}

// Autoformatted with a one-space indent. For each page it writes the known attributes, then the
// extras, then the page objects, the band and finally the kept unknown children.
QByteArray SerializeLayout(const ReportLayout& layout) {
  QByteArray bytes;
  QXmlStreamWriter w(&bytes);
  w.setAutoFormatting(true);
  w.setAutoFormattingIndent(1);
  w.writeStartDocument();
  w.writeStartElement(QStringLiteral("Report"));
  w.writeAttribute(QStringLiteral("Version"), QStringLiteral("1"));
  WriteExtras(w, layout.extraAttributes);
  for (const auto& p : layout.pages) {
    w.writeStartElement(QStringLiteral("Page"));
    w.writeAttribute(QStringLiteral("Name"), p.name);
    w.writeAttribute(QStringLiteral("Width"), Num(p.width));
    w.writeAttribute(QStringLiteral("Height"), Num(p.height));
    w.writeAttribute(QStringLiteral("LeftMargin"), Num(p.leftMargin));
    w.writeAttribute(QStringLiteral("TopMargin"), Num(p.topMargin));
    w.writeAttribute(QStringLiteral("RightMargin"), Num(p.rightMargin));
    w.writeAttribute(QStringLiteral("BottomMargin"), Num(p.bottomMargin));
    w.writeAttribute(QStringLiteral("Orientation"),
                     p.landscape ? QStringLiteral("Landscape") : QStringLiteral("Portrait"));
    WriteExtras(w, p.extraAttributes);
    for (const auto& o : p.objects) WriteObject(w, o);
    if (p.band) {
      const auto& b = *p.band;
      w.writeStartElement(QStringLiteral("Band"));
      w.writeAttribute(QStringLiteral("Kind"), b.kind);
      w.writeAttribute(QStringLiteral("Name"), b.name);
      w.writeAttribute(QStringLiteral("DataSet"), b.dataSet);
      w.writeAttribute(QStringLiteral("Top"), Num(b.top));
      w.writeAttribute(QStringLiteral("Height"), Num(b.height));
      WriteExtras(w, b.extraAttributes);
      for (const auto& o : b.objects) WriteObject(w, o);
      for (const auto& c : b.extraChildren) WriteNode(w, c);
      w.writeEndElement();
    }
    for (const auto& c : p.extraChildren) WriteNode(w, c);
    w.writeEndElement();
  }
  for (const auto& c : layout.extraChildren) WriteNode(w, c);
  w.writeEndElement();
  w.writeEndDocument();
  return bytes;
}

// A path that does not exist returns Missing with a default layout and no message. Every other
// failure returns Refused, whose message is the fixed prefix, the path, CRLF, and then the fault
// or the file error text.
FileOutcome LoadLayoutFile(const QString& path) {
  FileOutcome out;
  QFileInfo info(path);
  if (!info.exists()) return out;
  auto refuse = [&](const QString& fault) {
    out.status = LoadStatus::Refused;
    out.message = QStringLiteral("报表模板无法打开：") + path + QStringLiteral("\r\n") + fault;
    return out;
  };
  if (info.size() > kMaxFileBytes) return refuse(QStringLiteral("Report"));
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return refuse(f.errorString());
  // Reads at most one byte past the cap, so a file that grew after the size check is still caught
  // here without reading all of it.
  QByteArray bytes = f.read(kMaxFileBytes + 1);
  if (bytes.size() > kMaxFileBytes) return refuse(QStringLiteral("Report"));
  auto parsed = ParseLayout(bytes);
  if (!parsed.layout) return refuse(parsed.fault);
  out.status = LoadStatus::Loaded;
  out.layout = std::move(*parsed.layout);
  return out;
}

// Uses the struct's defaults: a 210 × 297 mm portrait page named "Page1" with 10 mm margins, no
// band and no objects.
ReportPage NewDesignerPage() {
  return ReportPage{};
}

}  // namespace report
