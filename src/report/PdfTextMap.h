// The text layer of a PDF that QPdfWriter wrote. Qt maps each embedded glyph back to the lowest code point
// the font's cmap gives it; a CJK font shares the glyphs of many ideographs with their Kangxi radicals, which
// come first, so 日 would read back as ⽇ (U+2F47) and a search for it would fail.
#pragma once

#include <QByteArray>

namespace report {

// The PDF with its ToUnicode maps giving the ideograph in place of a radical or numeral that stands for
// one; a PDF laid out otherwise than QPdfWriter lays it out comes back unchanged.
QByteArray WithIdeographTextMap(const QByteArray& pdf);

}  // namespace report
