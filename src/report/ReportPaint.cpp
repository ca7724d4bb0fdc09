#include "report/ReportPaint.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <algorithm>

namespace report {
namespace {

QFont MakeFont(const QPainter& painter, const PreparedItem& item, double pt) {
  QFont f(item.font);
  f.setPointSizeF(MillimetreFontSize(painter, pt));
  f.setBold(item.bold);
  f.setItalic(item.italic);
  // Hinting follows device pixels and would change widths between screen and paper.
  f.setHintingPreference(QFont::PreferNoHinting);
  // Shaped glyphs (ligatures, the CJK font's digits after Latin letters) are ones a PDF's text layer can't
  // map back to their characters; the glyphs of the characters themselves print the same text.
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}

int Alignment(const PreparedItem& item) {
  int a = 0;
  switch (item.hAlign) {
    case HAlign::Left:
      a |= Qt::AlignLeft;
      break;
    case HAlign::Center:
      a |= Qt::AlignHCenter;
      break;
    case HAlign::Right:
      a |= Qt::AlignRight;
      break;
  }
  switch (item.vAlign) {
    case VAlign::Top:
      a |= Qt::AlignTop;
      break;
    case VAlign::Center:
      a |= Qt::AlignVCenter;
      break;
    case VAlign::Bottom:
      a |= Qt::AlignBottom;
      break;
  }
  if (item.wordWrap) a |= Qt::TextWordWrap;
  return a;
}

void PaintText(QPainter& painter, const PreparedItem& item) {
  painter.save();
  painter.setClipRect(item.box, Qt::IntersectClip);
  painter.setFont(MakeFont(painter, item, item.size));
  painter.setPen(item.color);
  painter.drawText(item.box, Alignment(item), item.text);
  painter.restore();
}

void PaintBarcode(QPainter& painter, const PreparedItem& item) {
  const double length = static_cast<double>(item.modules.size()) * item.moduleMm;
  const bool upright = item.rotation == 90 || item.rotation == 270;
  const double height = upright ? item.box.width() : item.box.height();
  painter.save();
  painter.translate(item.box.center());
  painter.rotate(item.rotation);
  painter.translate(-length / 2, -height / 2);
  const double textHeight = item.showText ? item.size * 25.4 / 72.0 * 1.25 : 0;
  const double bars = std::max(0.0, height - textHeight);
  painter.setPen(Qt::NoPen);
  for (size_t i = 0; i < item.modules.size();) {
    size_t j = i;
    while (j < item.modules.size() && item.modules[j] == item.modules[i]) ++j;
    if (item.modules[i] == 'b')
      painter.fillRect(QRectF(i * item.moduleMm, 0, (j - i) * item.moduleMm, bars), item.color);
    i = j;
  }
  if (item.showText) {
    QFont font = MakeFont(painter, item, item.size);
    painter.setFont(font);
    painter.setPen(item.color);
    // The text gets the font's whole height and no clip: the preview replays the page at screen size,
    // where the glyphs sit lower than on paper and the room below the bars cut off the digits' feet.
    const double fontHeight = QFontMetricsF(font, painter.device()).height();
    painter.drawText(QRectF(0, bars, length, std::max(textHeight, fontHeight)),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, item.text);
  }
  painter.restore();
}

}  // namespace

double MillimetreFontSize(const QPainter& painter, double pt) {
  const QPaintDevice* device = painter.device();
  int dpi = device ? device->logicalDpiY() : 96;
  if (dpi <= 0) dpi = 96;
  return pt * 25.4 / dpi;
}

void PaintItem(QPainter& painter, const PreparedItem& item) {
  if (item.kind == PreparedItem::Kind::Barcode)
    PaintBarcode(painter, item);
  else
    PaintText(painter, item);
}

void PaintPage(QPainter& painter, const PreparedPage& page, double dotsPerMm) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.scale(dotsPerMm, dotsPerMm);
  for (const auto& item : page.items) PaintItem(painter, item);
  painter.restore();
}

}  // namespace report
