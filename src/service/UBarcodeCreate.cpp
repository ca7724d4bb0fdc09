// Code 128 table and renderer. The table is written as the standard's element widths (bar, space, bar,
// space, bar, space[, bar]) and expanded to module strings, so each row can be compared with the standard.
#include "service/UBarcodeCreate.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <array>
#include <vector>

namespace {

constexpr std::array<const char*, 107> kWidths = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213",  "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122",  "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221",  "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313",  "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321",  "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121",  "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421",  "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114",  "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212",  "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311",  "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

// Built once on first use; a function-local static is initialized only once even when request
// threads call at the same time. Widths alternate bar and space from a bar, so "212222" expands to
// "bbsbbssbbss".
const std::array<std::string, 107>& Patterns() {
  static const std::array<std::string, 107> table = [] {
    std::array<std::string, 107> t;
    for (size_t v = 0; v < kWidths.size(); ++v) {
      bool bar = true;
      for (const char* w = kWidths[v]; *w; ++w, bar = !bar)
        t[v].append(static_cast<size_t>(*w - '0'), bar ? 'b' : 's');
    }
    return t;
  }();
  return table;
}

// WinColor keeps red in the low byte, so 0x0000FF becomes red 255, green 0, blue 0.
QColor FromWinColor(WinColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// 96 dpi, so that point sizes measure as they do on a Windows screen.
constexpr int kDotsPerMeter96Dpi = 3780;

}  // namespace

// An out-of-range value leaves modules untouched, which is how Code128Modules repeats the previous
// pattern for a character without a symbol value.
void Code128Pattern(int value, std::string& modules) {
  if (value < 0 || value > kCode128Stop) return;
  modules = Patterns()[static_cast<size_t>(value)];
}

std::string Code128Modules(const QString& text, QChar codeSet) {
  const int start = codeSet == QLatin1Char('A') ? kCode128StartA : kCode128StartB;
  std::string result;
  std::string pattern;
  Code128Pattern(start, pattern);
  result += pattern;
  // Cleared so that an unmapped first character appends nothing instead of the start pattern
  // again.
  pattern.clear();
  // The check sum begins with the start value; each character adds its value times its 1-based
  // position, reduced mod 103 at every step. Example: start B (104) and "A" (value 33) give 137 %
  // 103 = 34.
  int64_t sum = start;
  int64_t position = 0;
  for (char32_t c : text.toUcs4()) {
    // Codes below 32 give a negative value, which can make the running sum negative.
    const int64_t value = static_cast<int64_t>(c) - 32;
    ++position;
    sum += position * value;
    sum %= 103;
    Code128Pattern(static_cast<int>(value > kCode128Stop || value < 0 ? -1 : value), pattern);
    result += pattern;
  }
  // The C++ remainder keeps the sign of a negative sum, so it is moved back into 0..102 before the
  // lookup.
  int check = static_cast<int>(sum % 103);
  if (check < 0) check += 103;
  Code128Pattern(check, pattern);
  result += pattern;
  Code128Pattern(kCode128Stop, pattern);
  result += pattern;
  return result;
}

bool Code128SetBEncodable(const QString& text) {
  for (char32_t c : text.toUcs4())
    if (c < 32 || c > 127) return false;
  return true;
}

bool Code128HasSymbolValues(const QString& text) {
  for (char32_t c : text.toUcs4())
    if (c < 32 || c > 32 + kCode128Stop) return false;
  return true;
}

Code128Size Code128ImageSize(const QString& text, int penWidth, int height) {
  const int64_t n = text.toUcs4().size();
  return {static_cast<int64_t>(penWidth) * (11 * n + 37) + 18, height};
}

void DrawCode128(QImage& bitmap, const QString& text, int penWidth, int height, WinColor background,
                 WinColor barColor, QChar codeSet, int leftMargin, int topMargin) {
  const Code128Size size = Code128ImageSize(text, penWidth, height);
  // QImage takes int dimensions, so a width or height that does not fit, or is not positive,
  // leaves a null image.
  if (size.width <= 0 || size.height <= 0 || size.width > INT32_MAX || size.height > INT32_MAX) {
    bitmap = QImage();
    return;
  }
  bitmap = QImage(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_RGB32);
  bitmap.setDotsPerMeterX(kDotsPerMeter96Dpi);
  bitmap.setDotsPerMeterY(kDotsPerMeter96Dpi);
  const QColor back = FromWinColor(background);
  const QColor bars = FromWinColor(barColor);

  QPainter painter(&bitmap);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The image is filled white and outlined in the background colour; bar and space modules are
  // painted over it later.
  painter.fillRect(bitmap.rect(), Qt::white);
  painter.setPen(back);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, bitmap.width() - 1, bitmap.height() - 1);

  const std::string modules = Code128Modules(text, codeSet);
  const int pointSize = 2 * penWidth + 6;
  // "MS Sans Serif" is not on Linux; asking for it lets fontconfig pick its substitute.
  QFont font(QStringLiteral("MS Sans Serif"), pointSize, penWidth > 1 ? QFont::Bold : QFont::Normal);
  // The text line height is measured with the default family at the same point size, not with the
  // drawing font; the text top sits that height plus topMargin above the bottom.
  QFont measureFont;
  measureFont.setPointSize(pointSize);
  const int lineHeight = QFontMetrics(measureFont, &bitmap).height();
  const int textTop = height - lineHeight - topMargin;

  painter.setFont(font);
  const QFontMetrics fm(font, &bitmap);
  painter.setPen(bars);
  int i = 0;
  for (char32_t c : text.toUcs4()) {
    const QString ch = QString::fromUcs4(&c, 1);
    // Example: leftMargin 10, penWidth 2, fourth character (i = 3) gives x = 10 * (2 * 3 + 1) =
    // 70.
    const int x = leftMargin * (penWidth * i + 1);
    ++i;
    // A white box behind each glyph, as wide as its advance.
    painter.fillRect(QRect(x, textTop, fm.horizontalAdvance(ch), fm.height()), Qt::white);
    painter.drawText(x, textTop + fm.ascent(), ch);
  }

  // Bars are drawn only when the text line leaves room below topMargin.
  if (textTop > topMargin) {
    int x = leftMargin;
    for (char m : modules) {
      // Each module is penWidth pixels wide; space modules are painted in the background colour.
      painter.fillRect(QRect(x, topMargin, penWidth, textTop - topMargin), m == 'b' ? bars : back);
      x += penWidth;
    }
  }
}

namespace {

constexpr int kCode128SwitchToC = 99;
constexpr int kCode128SwitchToB = 100;

// The symbol of a start value followed by data values: their patterns, the check symbol and the stop.
std::string Code128Symbol(const std::vector<int>& values) {
  std::string result;
  std::string pattern;
  // values must not be empty; the start value has weight 1 and each data value is weighted by its
  // index. Example: start C, 12, 34 gives 105 + 12 + 68 = 185, check 82.
  int64_t sum = values.front();
  for (size_t i = 0; i < values.size(); ++i) {
    Code128Pattern(values[i], pattern);
    result += pattern;
    if (i > 0) sum += static_cast<int64_t>(i) * values[i];
  }
  // All values are non-negative here, so the remainder needs no sign fix.
  Code128Pattern(static_cast<int>(sum % 103), pattern);
  result += pattern;
  Code128Pattern(kCode128Stop, pattern);
  result += pattern;
  return result;
}

bool IsDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The caller guarantees that both i and i + 1 are digits.
int DigitPair(const QString& text, qsizetype i) {
  return (text[i].unicode() - '0') * 10 + (text[i + 1].unicode() - '0');
}

}  // namespace

std::optional<std::string> Code128CModules(const QString& digits) {
  // An odd count could not be split into pairs, so it is refused.
  if (digits.isEmpty() || digits.size() % 2 != 0) return std::nullopt;
  for (QChar c : digits)
    if (!IsDigit(c)) return std::nullopt;
  std::vector<int> values{kCode128StartC};
  for (qsizetype i = 0; i < digits.size(); i += 2) values.push_back(DigitPair(digits, i));
  return Code128Symbol(values);
}

std::optional<std::string> Code128AutoModules(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  std::vector<int> values;
  int set = 0;  // 'B' or 'C' once started
  // The first call emits a start symbol, each later change a switch symbol; asking for the current
  // set adds nothing.
  auto enter = [&](int wanted) {
    if (set == wanted) return;
    if (values.empty())
      values.push_back(wanted == 'C' ? kCode128StartC : kCode128StartB);
    else
      values.push_back(wanted == 'C' ? kCode128SwitchToC : kCode128SwitchToB);
    set = wanted;
  };
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    qsizetype run = 0;
    while (i + run < n && IsDigit(text[i + run])) ++run;
    // "12345" has a run of 5: "1" goes in set B, then "23" and "45" in set C. "12" alone is all
    // set C, while "ab12" stays in set B.
    const bool useC = run >= 4 || (i == 0 && run == n && run % 2 == 0);
    if (useC) {
      if (run % 2 != 0) {
        // The odd digit goes first in set B, so that the pairs stay aligned.
        enter('B');
        // A set-B data value is the character code minus 32.
        values.push_back(text[i].unicode() - 32);
        ++i;
        --run;
      }
      enter('C');
      for (qsizetype k = 0; k < run; k += 2) values.push_back(DigitPair(text, i + k));
      i += run;
      continue;
    }
    const char16_t c = text[i].unicode();
    // Checked only here, since digits taken in set C are already valid.
    if (c < 32 || c > 127) return std::nullopt;
    enter('B');
    values.push_back(c - 32);
    ++i;
  }
  // The text is not empty, so values holds at least a start symbol.
  return Code128Symbol(values);
}
