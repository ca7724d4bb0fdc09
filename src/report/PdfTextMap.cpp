/*
 * Rewrites the ToUnicode CMaps of a PDF so that a glyph reads back as the CJK ideograph and not as
 * a radical or numeral whose compatibility form is that ideograph. WithIdeographTextMap reads the
 * file's classic cross-reference table, visits each distinct object named after /ToUnicode, checks
 * its stream header and hands the stream body to FixCMap. FixCMap expands the bfchar and bfrange
 * blocks into single mappings, folds their text through IdeographFor and writes them back as
 * bfchar blocks. The new objects are spliced into a copy, then every in-use xref offset and the
 * startxref value are moved by the size changes before them. A layout it can't follow gives the
 * input back unchanged.
 */
#include "report/PdfTextMap.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

namespace report {
namespace {

// The radicals and numerals below the ideograph blocks whose compatibility form is one ideograph.
char16_t IdeographFor(char16_t c) {
  // Only code units from 0x2E80 up to just below 0x3400 are candidates; anything else is returned
  // as it is without normalising.
  if (c < 0x2E80 || c >= 0x3400) return c;
  QString folded = QString(QChar(c)).normalized(QString::NormalizationForm_KC);
  // A unit whose NFKC form is more than one unit, or none, keeps its own value.
  if (folded.size() != 1) return c;
  char16_t d = folded[0].unicode();
  // Only a fold into Extension A (0x3400–0x4DBF) or the unified block (0x4E00–0x9FFF) counts. For
  // example ⽇ U+2F47 folds to 日 U+65E5, which lies in the unified block, so U+65E5 comes back.
  const bool ideograph = (d >= 0x3400 && d <= 0x4DBF) || (d >= 0x4E00 && d <= 0x9FFF);
  return ideograph ? d : c;
}

// Four hex digits per UTF-16 code unit; a trailing group of fewer than four digits is dropped, so
// "65E50" gives one unit.
QString Utf16FromHex(QByteArrayView hex) {
  QString out;
  for (qsizetype i = 0; i + 4 <= hex.size(); i += 4)
    out += QChar(static_cast<char16_t>(QByteArray(hex.sliced(i, 4).data(), 4).toUInt(nullptr, 16)));
  return out;
}

// The inverse of Utf16FromHex: each unit as four upper-case digits, so U+0041 becomes "0041" and
// U+65E5 becomes "65E5".
QByteArray HexFromUtf16(const QString& text) {
  QByteArray out;
  for (QChar c : text) out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
  return out;
}

// One glyph code with the text it reads as, after bfrange entries have been expanded code by code.
struct Mapping {
  QByteArray code;  // the glyph's code in the font's encoding, as hex
  QString text;
};

// The ToUnicode CMap with its radicals replaced; nullopt when it needs no change or can't be read.
std::optional<QByteArray> FixCMap(const QByteArray& cmap) {
  // A block runs from its "N beginbfchar" or "N beginbfrange" to the matching end keyword, found
  // through the backreference; the count N is not used.
  static const QRegularExpression block(QStringLiteral("(\\d+)\\s+begin(bfrange|bfchar)\\s(.*?)end\\2"),
                                        QRegularExpression::DotMatchesEverythingOption);
  // A range entry is a low code, a high code, and then either one destination string or an array
  // of them in square brackets.
  static const QRegularExpression range(
      QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>\\s*(?:<([0-9A-Fa-f]+)>|\\[([^\\]]*)\\])"));
  static const QRegularExpression single(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>"));
  static const QRegularExpression hex(QStringLiteral("<([0-9A-Fa-f]+)>"));
  // Latin-1 keeps one character per byte, so match offsets in text are byte offsets in cmap, which
  // left() and mid() below depend on.
  const QString text = QString::fromLatin1(cmap);
  std::vector<Mapping> mappings;
  // first and last span from the start of the first block to the end of the last; that whole span,
  // with any text between blocks, is what gets replaced.
  qsizetype first = -1, last = -1;
  for (auto b = block.globalMatch(text); b.hasNext();) {
    auto m = b.next();
    if (first < 0) first = m.capturedStart();
    last = m.capturedEnd();
    const QString body = m.captured(3);
    if (m.captured(2) == QLatin1String("bfchar")) {
      for (auto e = single.globalMatch(body); e.hasNext();) {
        auto c = e.next();
        mappings.push_back({c.captured(1).toLatin1(), Utf16FromHex(c.captured(2).toLatin1())});
      }
      continue;
    }
    for (auto e = range.globalMatch(body); e.hasNext();) {
      auto r = e.next();
      const QByteArray lo = r.captured(1).toLatin1();
      const uint from = lo.toUInt(nullptr, 16), to = r.captured(2).toUInt(nullptr, 16);
      // A reversed range or one of more than 65,536 codes refuses the whole CMap, so its stream
      // stays as it was.
      if (to < from || to - from > 0xFFFF) return std::nullopt;
      // A code keeps the digit width of the range's low bound: for <0001> <0003>, g = 2 is written
      // "0002".
      auto code = [&](uint g) { return QByteArray::number(g, 16).rightJustified(lo.size(), '0').toUpper(); };
      // The array form pairs successive codes with successive entries; entries past the high code
      // are ignored and codes past the last entry get no mapping.
      if (r.capturedLength(4) > 0 || r.captured(3).isEmpty()) {
        uint g = from;
        const QString list = r.captured(4);
        for (auto h = hex.globalMatch(list); h.hasNext() && g <= to; ++g)
          mappings.push_back({code(g), Utf16FromHex(h.next().captured(1).toLatin1())});
      } else {
        // A range maps successive codes to successive values of its last code unit.
        QString start = Utf16FromHex(r.captured(3).toLatin1());
        // A range with an empty destination can't be expanded, so the CMap is left alone.
        if (start.isEmpty()) return std::nullopt;
        for (uint g = from; g <= to; ++g) {
          QString t = start;
          // Only the last unit advances, with no carry: <10> <12> <4E00> gives 10→4E00, 11→4E01,
          // 12→4E02.
          t.back() = QChar(static_cast<char16_t>(start.back().unicode() + (g - from)));
          mappings.push_back({code(g), t});
        }
      }
    }
  }
  // changed is set only when some unit really folded; without it the caller keeps the stream bytes
  // as they are.
  bool changed = false;
  for (auto& m : mappings) {
    for (QChar& c : m.text) {
      char16_t d = IdeographFor(c.unicode());
      if (d != c.unicode()) {
        c = QChar(d);
        changed = true;
      }
    }
  }
  if (!changed) return std::nullopt;
  // Written back as single mappings, at most 100 to a block as the format allows.
  QByteArray out = cmap.left(first);
  // Mappings go out in blocks of 100 with their count in front, so 250 mappings make blocks of
  // 100, 100 and 50.
  for (size_t i = 0; i < mappings.size(); i += 100) {
    const size_t n = std::min<size_t>(100, mappings.size() - i);
    out += QByteArray::number(static_cast<qulonglong>(n)) + " beginbfchar\n";
    for (size_t j = i; j < i + n; ++j)
      out += '<' + mappings[j].code + "> <" + HexFromUtf16(mappings[j].text) + ">\n";
    out += "endbfchar\n";
  }
  // Everything after the last block, such as the end of the CMap, is kept byte for byte.
  out += cmap.mid(last);
  return out;
}

// Skips the whitespace this parser expects between PDF tokens: space, CR, LF and tab.
qsizetype SkipSpace(const QByteArray& s, qsizetype i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\r' || s[i] == '\n' || s[i] == '\t')) ++i;
  return i;
}

// at is the byte position of the entry in the table, which lets its offset be rewritten in place;
// used is true for an "n" entry.
struct XrefEntry {
  qsizetype at;  // where the entry's ten-digit offset is written
  qsizetype offset;
  bool used;
};

// The entries of the file's one cross-reference table, by object number.
std::optional<std::map<int, XrefEntry>> ReadXref(const QByteArray& pdf, qsizetype& xrefAt) {
  // The last startxref wins; its number must point at an "xref" keyword, so a file with a
  // cross-reference stream is refused.
  const qsizetype sx = pdf.lastIndexOf("startxref");
  if (sx < 0) return std::nullopt;
  qsizetype i = SkipSpace(pdf, sx + 9), j = i;
  while (j < pdf.size() && std::isdigit(static_cast<unsigned char>(pdf[j]))) ++j;
  bool ok = false;
  xrefAt = pdf.mid(i, j - i).toLongLong(&ok);
  if (!ok || xrefAt < 0 || !pdf.mid(xrefAt).startsWith("xref")) return std::nullopt;
  std::map<int, XrefEntry> entries;
  static const QRegularExpression head(QStringLiteral("^(\\d+) (\\d+)\\s"));
  qsizetype p = SkipSpace(pdf, xrefAt + 4);
  // Subsections follow until "trailer": a "start count" header, then count fixed 20-byte entries
  // of ten offset digits, a space, five generation digits, a space and the type letter.
  while (p < pdf.size() && !pdf.mid(p).startsWith("trailer")) {
    // 32 bytes are enough to hold a subsection header with its two numbers.
    auto m = head.match(QString::fromLatin1(pdf.mid(p, 32)));
    if (!m.hasMatch()) return std::nullopt;
    const int start = m.captured(1).toInt();
    const int count = m.captured(2).toInt();
    p = SkipSpace(pdf, p + m.capturedLength());
    for (int k = 0; k < count; ++k, p += 20) {
      // An entry running past the end or without spaces at bytes 10 and 16 makes the table
      // unreadable.
      if (p + 20 > pdf.size() || pdf[p + 10] != ' ' || pdf[p + 16] != ' ') return std::nullopt;
      // A later subsection listing the same object number overwrites the earlier entry.
      entries[start + k] = {p, pdf.mid(p, 10).toLongLong(), pdf[p + 17] == 'n'};
    }
    p = SkipSpace(pdf, p);
  }
  return entries;
}

}  // namespace

// Without a readable table nothing can be relocated, so the original comes back.
QByteArray WithIdeographTextMap(const QByteArray& pdf) {
  qsizetype xrefAt = 0;
  auto xref = ReadXref(pdf, xrefAt);
  if (!xref) return pdf;
  struct Replacement {
    qsizetype from, to;
    QByteArray with;
  };
  std::vector<Replacement> replacements;
  // Only an object of generation 0 whose dictionary holds a direct /Length and nothing else
  // matches, the way QPdfWriter writes these streams.
  static const QRegularExpression streamHead(
      QStringLiteral("^(\\d+) 0 obj\\s*<<\\s*/Length\\s+(\\d+)\\s*>>\\s*stream\\r?\\n"));
  std::vector<int> done;
  // Occurrences at or past the table are skipped, so only object bodies are searched.
  for (qsizetype k = pdf.indexOf("/ToUnicode"); k >= 0 && k < xrefAt; k = pdf.indexOf("/ToUnicode", k + 1)) {
    qsizetype n = SkipSpace(pdf, k + 10), e = n;
    while (e < pdf.size() && std::isdigit(static_cast<unsigned char>(pdf[e]))) ++e;
    if (e == n) continue;  // the name inside some stream's data
    const int object = pdf.mid(n, e - n).toInt();
    // done keeps each CMap object to one visit when several fonts name it.
    if (std::find(done.begin(), done.end(), object) != done.end()) continue;
    done.push_back(object);
    auto entry = xref->find(object);
    // An object missing from the table or marked free is skipped.
    if (entry == xref->end() || !entry->second.used) continue;
    const qsizetype at = entry->second.offset;
    // 128 bytes cover the object header and the stream keyword.
    auto m = streamHead.match(QString::fromLatin1(pdf.mid(at, 128)));
    if (!m.hasMatch() || m.captured(1).toInt() != object) continue;
    const qsizetype bodyAt = at + m.capturedLength();
    const qsizetype length = m.captured(2).toLongLong();
    // The stream body must end before the table; anything else is not rewritten.
    if (bodyAt + length > xrefAt) continue;
    auto fixed = FixCMap(pdf.mid(bodyAt, length));
    if (!fixed) continue;
    // The header is rebuilt with the new length; the replacement ends where the old body ends, so
    // the "endstream" after it is kept.
    QByteArray head = QByteArray::number(object) + " 0 obj\n<< /Length " +
                      QByteArray::number(static_cast<qlonglong>(fixed->size())) + " >>\nstream\n";
    replacements.push_back({at, bodyAt + length, head + *fixed});
  }
  if (replacements.empty()) return pdf;
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.from < b.from; });
  // An offset moves by the size change of every replacement that starts before it: replacing 300
  // bytes at 1000 with 340 moves every later offset by +40.
  auto moved = [&](qsizetype offset) {
    qsizetype shift = 0;
    for (const auto& r : replacements)
      if (r.from < offset) shift += r.with.size() - (r.to - r.from);
    return offset + shift;
  };
  QByteArray out;
  qsizetype copied = 0;
  for (const auto& r : replacements) {
    // Overlapping replacements can't both be spliced, so the original is returned.
    if (r.from < copied) return pdf;
    out += pdf.mid(copied, r.from - copied);
    out += r.with;
    copied = r.to;
  }
  out += pdf.mid(copied);
  // Table entries lie after every replacement, so each entry's own position e.at is moved too
  // before its ten digits are overwritten.
  for (const auto& [object, e] : *xref) {
    if (!e.used) continue;
    QByteArray digits = QByteArray::number(static_cast<qlonglong>(moved(e.offset))).rightJustified(10, '0');
    // An offset that needs more than ten digits can't be written into the fixed-width entry, so
    // the original is returned.
    if (digits.size() != 10) return pdf;
    out.replace(moved(e.at), 10, digits);
  }
  // startxref follows the table, so a change in the width of its number moves nothing that was
  // already fixed.
  const qsizetype sx = out.lastIndexOf("startxref");
  qsizetype i = SkipSpace(out, sx + 9), j = i;
  while (j < out.size() && std::isdigit(static_cast<unsigned char>(out[j]))) ++j;
  out.replace(i, j - i, QByteArray::number(static_cast<qlonglong>(moved(xrefAt))));
  return out;
}

}  // namespace report
