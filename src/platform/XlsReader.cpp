/*
 * Reads an .xls workbook. ReadXlsWorkbook checks the file size, opens the OLE2 container with
 * libgsf and reads the whole "Workbook" stream into one buffer. ParseBiff8Workbook then walks its
 * records in two stages. The globals stage collects worksheet names with their stream offsets from
 * BOUNDSHEET, and the shared string table from SST and its CONTINUE records. Each worksheet
 * substream is then parsed from its offset into an XlsSheet. Records are located by RecordAt, and
 * text that may span CONTINUE records is read through PieceReader; any read past the available
 * bytes throws XlsError through Damaged().
 */
#include "platform/XlsReader.h"

#include <gsf/gsf.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "dac/Utf8.h"

namespace {

// User-facing reasons carried by XlsError; what() returns one of these, or an open failure built
// in ReadXlsWorkbook.
constexpr const char* kNotExcel97 = "不是 Excel 97-2003 工作簿";
constexpr const char* kDamaged = "工作簿已损坏";
constexpr const char* kPassword = "工作簿有密码保护";
constexpr const char* kTooLarge = "工作簿太大";

// Record type codes the parsers act on; records of any other type are stepped over by their
// length.
constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kBoundSheet = 0x0085, kSst = 0x00FC, kContinue = 0x003C,
                   kFilePass = 0x002F, kLabelSst = 0x00FD, kLabel = 0x0204, kNumber = 0x0203, kRk = 0x027E,
                   kMulRk = 0x00BD, kFormula = 0x0006, kString = 0x0207, kBoolErr = 0x0205;
// The first BOF of the stream must carry this version together with substream type 0x0005, or the
// file is reported as not a 97-2003 workbook rather than as damaged.
constexpr uint16_t kBiff8 = 0x0600;
constexpr size_t kMaxColumns = 256;  // the format's limit
// A 4-byte header plus 10 data bytes (RK, LABELSST); only used to bound the cell reservation in
// ParseBiff8Workbook.
constexpr size_t kMinCellRecordSize = 14;

// [[noreturn]] lets every bounds check end with this call alone, with no value returned on that
// path.
[[noreturn]] void Damaged() {
  throw XlsError(kDamaged);
}

// Little-endian reads; callers must already have checked that the bytes exist. Bytes 0x34 0x12
// give 0x1234.
uint16_t U16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// The eight little-endian bytes are assembled as an integer and copied into a double, so the
// result does not depend on host byte order.
double F64(const unsigned char* p) {
  uint64_t bits = static_cast<uint64_t>(U32(p)) | static_cast<uint64_t>(U32(p + 4)) << 32;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Bit 1 set: the upper 30 bits are a signed integer (shift by 2); clear: they are the top 30 bits
// of a double whose low 34 bits are zero. Bit 0 divides by 100. Example: rk 403 has bit 1 set, so
// 403 >> 2 = 100, then bit 0 gives 1.0; rk 402 gives 100.
double RkValue(uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

// UTF-16 code units to UTF-8; a surrogate split across pieces is carried in `pending`.
struct Utf16Decoder {
  std::string out;
  // A high surrogate waiting for its low half; 0 means none, since 0 is never a high surrogate.
  uint16_t pending = 0;
  void Unit(uint16_t u) {
    // A high surrogate followed by a low one forms one code point: D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    if (pending) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        dac::AppendUtf8(out, 0x10000 + ((static_cast<uint32_t>(pending) - 0xD800) << 10) + (u - 0xDC00));
        pending = 0;
        return;
      }
      // A high surrogate not followed by a low one becomes U+FFFD, and the current unit is then
      // handled on its own below.
      dac::AppendUtf8(out, 0xFFFD);
      pending = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF)
      pending = u;
    else if (u >= 0xDC00 && u <= 0xDFFF)
      dac::AppendUtf8(out, 0xFFFD);
    else
      dac::AppendUtf8(out, u);
  }
  // Call once at the end: a high surrogate still pending at the end of the text becomes U+FFFD.
  std::string Finish() {
    if (pending) dac::AppendUtf8(out, 0xFFFD);
    pending = 0;
    return std::move(out);
  }
};

// One record as stored: type, 16-bit data length, data. data is a view into the stream, so the
// stream must outlive the Record.
struct Record {
  uint16_t type;
  std::string_view data;
  size_t next;  // offset of the following record
};

// nullopt only when fewer than four bytes remain for a header; a header whose length runs past the
// end throws instead. Callers read nullopt as end of stream or as a missing EOF. With s.size() 10
// and pos 8, 12 > 10 gives nullopt.
std::optional<Record> RecordAt(std::string_view s, size_t pos) {
  if (pos + 4 > s.size()) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
  const size_t len = U16(p + 2);
  if (pos + 4 + len > s.size()) Damaged();
  return Record{U16(p), s.substr(pos + 4, len), pos + 4 + len};
}

// Bytes of one record and the CONTINUE records after it, read as one sequence. Character data that meets
// a piece boundary resumes after the width byte that opens the next piece.
class PieceReader {
 public:
  explicit PieceReader(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

  // pieces_ always holds at least the first record's data, so indexing piece_ is in range.
  size_t Available() const { return pieces_[piece_].size() - pos_; }
  bool NextPiece() {
    if (piece_ + 1 >= pieces_.size()) return false;
    ++piece_;
    pos_ = 0;
    return true;
  }
  // Crosses piece boundaries without consuming any width byte, as plain fields have none; empty
  // pieces are skipped, and running out of pieces throws.
  void Bytes(unsigned char* out, size_t n) {
    while (n > 0) {
      while (Available() == 0)
        if (!NextPiece()) Damaged();
      const size_t k = std::min(n, Available());
      std::memcpy(out, pieces_[piece_].data() + pos_, k);
      pos_ += k;
      out += k;
      n -= k;
    }
  }
  // n is 64-bit because 4 * runs + ext can exceed a 32-bit size_t. A skip longer than the
  // remaining data throws when the pieces run out, rather than wrapping.
  void Skip(uint64_t n) {
    while (n > 0) {
      while (Available() == 0)
        if (!NextPiece()) Damaged();
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, Available()));
      pos_ += k;
      n -= k;
    }
  }
  uint8_t U8() {
    unsigned char b;
    Bytes(&b, 1);
    return b;
  }
  uint16_t U16v() {
    unsigned char b[2];
    Bytes(b, 2);
    return U16(b);
  }
  uint32_t U32v() {
    unsigned char b[4];
    Bytes(b, 4);
    return U32(b);
  }
  // count characters, 8-bit (Latin-1) or 16-bit as `wide` says, the width changing at each piece.
  std::string Characters(size_t count, bool wide) {
    Utf16Decoder d;
    // Every piece after the first opens with an option byte whose bit 0 gives the width of the
    // characters that follow, so one string can switch width mid-way. An empty continuation piece
    // throws.
    while (count > 0) {
      if (Available() == 0) {
        if (!NextPiece() || Available() == 0) Damaged();
        wide = (U8() & 1) != 0;
        continue;
      }
      const auto* p = reinterpret_cast<const unsigned char*>(pieces_[piece_].data() + pos_);
      if (wide) {
        const size_t k = std::min(count, Available() / 2);
        // k is 0 when one odd byte is left in a wide piece; a 16-bit unit split across pieces is
        // treated as damage.
        if (k == 0) Damaged();
        for (size_t i = 0; i < k; ++i) d.Unit(U16(p + 2 * i));
        pos_ += 2 * k;
        count -= k;
      } else {
        const size_t k = std::min(count, Available());
        // 8-bit characters are Latin-1, so each byte is its own code point, passed on as one
        // UTF-16 unit.
        for (size_t i = 0; i < k; ++i) d.Unit(p[i]);
        pos_ += k;
        count -= k;
      }
    }
    return d.Finish();
  }
  // A unicode string with a 16-bit (or 8-bit) length, its flags, rich-text runs and extended data.
  std::string UnicodeString(bool shortLength) {
    // Layout: character count, then flags (bit 0 wide, bit 3 rich-text run count follows, bit 2
    // extended size follows), then the characters. The 4-byte runs and the extended bytes after
    // them are skipped, so the reader is left at the next string.
    const size_t count = shortLength ? U8() : U16v();
    const uint8_t flags = U8();
    uint16_t runs = 0;
    uint32_t ext = 0;
    if (flags & 0x08) runs = U16v();
    if (flags & 0x04) ext = U32v();
    std::string text = Characters(count, (flags & 1) != 0);
    Skip(4ull * runs + ext);
    return text;
  }

 private:
  std::vector<std::string_view> pieces_;
  size_t piece_ = 0, pos_ = 0;
};

// The pieces of the record at pos: its data and that of the CONTINUE records right after it.
std::vector<std::string_view> PiecesFrom(std::string_view s, const Record& first, size_t& next) {
  // next ends at the first record that is not CONTINUE, or at the end of the stream, and the
  // caller resumes there. A truncated header on the way throws through RecordAt.
  std::vector<std::string_view> pieces{first.data};
  next = first.next;
  while (auto r = RecordAt(s, next)) {
    if (r->type != kContinue) break;
    pieces.push_back(r->data);
    next = r->next;
  }
  return pieces;
}

// For a string confined to one record (BOUNDSHEET, LABEL); reading past data throws, since there
// is no further piece.
std::string StringFromRecord(std::string_view data, bool shortLength) {
  PieceReader reader({data});
  return reader.UnicodeString(shortLength);
}

struct SheetEntry {
  std::string name;
  // Absolute stream position of the sheet's BOF, as given in BOUNDSHEET.
  uint32_t offset;
};

// Rows come from 16-bit fields, so the cast to uint32_t keeps them. A MULRK's first + i can exceed
// 255 and is rejected here.
void PutCell(XlsSheet& sheet, size_t row, size_t column, XlsCell cell) {
  if (column >= kMaxColumns) Damaged();
  sheet.Put(static_cast<uint32_t>(row), static_cast<uint16_t>(column), std::move(cell));
}

// Walks one worksheet substream from its BOF to the matching EOF, turning cell records into cells
// and passing over everything else.
void ParseSheet(std::string_view s, size_t pos, const std::vector<std::string>& sst, XlsSheet& sheet) {
  auto bof = RecordAt(s, pos);
  if (!bof || bof->type != kBof) Damaged();
  pos = bof->next;
  // A FORMULA with a text result: the text comes in the STRING record that follows.
  bool pendingText = false;
  size_t pendingRow = 0, pendingColumn = 0;
  while (true) {
    auto r = RecordAt(s, pos);
    if (!r) Damaged();  // no EOF
    const auto* p = reinterpret_cast<const unsigned char*>(r->data.data());
    const size_t len = r->data.size();
    size_t next = r->next;
    // Minimum data length for a record's fixed fields, checked before any of them is read through
    // p.
    auto need = [&](size_t n) {
      if (len < n) Damaged();
    };
    switch (r->type) {
      case kEof:
        return;
      case kBof:  // an embedded chart's substream: its records are not cells of this sheet
        // The chart substream ends at the first EOF found after its BOF; next is left past that
        // EOF.
        while (true) {
          auto e = RecordAt(s, next);
          if (!e) Damaged();
          next = e->next;
          if (e->type == kEof) break;
        }
        break;
      case kLabelSst: {
        // Row, column and XF index at 0, 2 and 4, then the 32-bit SST index, which must fall
        // inside the table read from the globals.
        need(10);
        const uint32_t index = U32(p + 6);
        if (index >= sst.size()) Damaged();
        PutCell(sheet, U16(p), U16(p + 2), XlsCell::Text(sst[index]));
        break;
      }
      case kLabel:
        // The string follows the 6-byte row, column and XF header, with a 16-bit character count.
        need(6);
        PutCell(sheet, U16(p), U16(p + 2), XlsCell::Text(StringFromRecord(r->data.substr(6), false)));
        break;
      case kNumber:
        // The 8-byte double sits at offset 6, hence 14 bytes.
        need(14);
        PutCell(sheet, U16(p), U16(p + 2), XlsCell::Number(F64(p + 6)));
        break;
      case kRk:
        need(10);
        PutCell(sheet, U16(p), U16(p + 2), XlsCell::Number(RkValue(U32(p + 6))));
        break;
      case kMulRk: {
        // Row and first column, then 6 bytes per cell (XF index, RK), then a 2-byte last column,
        // so len is 6 + 6 × count. With len 18 there are 2 cells, and the RK of cell i is at 4 +
        // 6i + 2.
        need(6);
        const size_t row = U16(p), first = U16(p + 2);
        const size_t count = (len - 6) / 6;
        if (len != 6 + 6 * count) Damaged();
        for (size_t i = 0; i < count; ++i)
          PutCell(sheet, row, first + i, XlsCell::Number(RkValue(U32(p + 4 + 6 * i + 2))));
        break;
      }
      case kBoolErr: {
        // Byte 6 is the value and byte 7 a flag: nonzero makes byte 6 an error code, zero a
        // boolean.
        need(8);
        XlsCell c;
        if (p[7]) {
          c.kind = XlsCell::Kind::Error;
          c.error = p[6];
        } else {
          c.kind = XlsCell::Kind::Boolean;
          c.boolean = p[6] != 0;
        }
        PutCell(sheet, U16(p), U16(p + 2), std::move(c));
        break;
      }
      case kFormula: {
        // Bytes 6 to 13 hold the cached result: a double unless the 16 bits at 12 are 0xFFFF, in
        // which case byte 6 gives the result type and byte 8 its value.
        need(14);
        const size_t row = U16(p), column = U16(p + 2);
        XlsCell c;
        if (U16(p + 12) != 0xFFFF) {
          c = XlsCell::Number(F64(p + 6));
        } else {
          switch (p[6]) {
            // The cell is placed now as an empty Text, and its text is filled in by the STRING
            // record that follows, if one comes in time.
            case 0:
              c.kind = XlsCell::Kind::Text;
              pendingText = true;
              pendingRow = row;
              pendingColumn = column;
              break;
            case 1:
              c.kind = XlsCell::Kind::Boolean;
              c.boolean = p[8] != 0;
              break;
            case 2:
              c.kind = XlsCell::Kind::Error;
              c.error = p[8];
              break;
            default:  // an empty text
              c.kind = XlsCell::Kind::Text;
              break;
          }
        }
        PutCell(sheet, row, column, std::move(c));
        break;
      }
      case kString: {
        // The text may continue into CONTINUE records, and next moves past them. A STRING with no
        // text formula waiting is read and dropped.
        PieceReader reader(PiecesFrom(s, *r, next));
        std::string text = reader.UnicodeString(false);
        if (pendingText) PutCell(sheet, pendingRow, pendingColumn, XlsCell::Text(std::move(text)));
        pendingText = false;
        break;
      }
      default:
        break;
    }
    // A text formula's wait survives only the record types listed here; any other record cancels
    // it, so a later STRING is not assigned to that cell.
    if (r->type != kString && r->type != kFormula && r->type != 0x04BC && r->type != 0x0221 &&
        r->type != 0x0236)
      pendingText = false;  // only shared-formula, array and table records come between
    // next may have been moved past a chart substream or past CONTINUE records.
    pos = next;
  }
}

// Returns -1 when stat fails, leaving errno set for the caller's message.
gsf_off_t FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

}  // namespace

void InitGsf() {
  static std::once_flag once;
  // call_once runs the setup once, even when the reader and the writer both call InitGsf.
  std::call_once(once, [] {
    gsf_init();
    // A damaged container is reported as an XlsError; libgsf's own warnings about it would only go to stderr.
    for (const char* domain : {"libgsf", "libgsf:msole"})
      g_log_set_handler(
          domain,
          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                      G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_CRITICAL),
          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

// Binary search over cells_, which Put keeps sorted. Coordinates too large for the stored widths
// cannot match, so they return nullptr instead of being truncated by the casts (column 65536 would
// become 0).
const XlsCell* XlsSheet::Find(size_t row, size_t column) const {
  if (row > UINT32_MAX || column > UINT16_MAX) return nullptr;
  const auto r = static_cast<uint32_t>(row);
  const auto c = static_cast<uint16_t>(column);
  auto it = std::lower_bound(
      cells_.begin(), cells_.end(), std::make_pair(r, c),
      [](const Entry& e, const std::pair<uint32_t, uint16_t>& k) { return Before(e, k.first, k.second); });
  return it != cells_.end() && it->row == r && it->column == c ? &it->cell : nullptr;
}

// cells_ is sorted by row, so the last entry holds the highest row; a sheet whose last cell is in
// row 9 gives 10.
size_t XlsSheet::RowCount() const {
  return cells_.empty() ? 0 : static_cast<size_t>(cells_.back().row) + 1;
}

// Cells arriving in row-major order, as sheet records usually come, append in constant time.
// Others take a binary search and an insert, and a cell at an existing position replaces the
// earlier one.
void XlsSheet::Put(uint32_t row, uint16_t column, XlsCell cell) {
  if (cells_.empty() || Before(cells_.back(), row, column)) {
    cells_.push_back({row, column, std::move(cell)});
    return;
  }
  auto it = std::lower_bound(
      cells_.begin(), cells_.end(), std::make_pair(row, column),
      [](const Entry& e, const std::pair<uint32_t, uint16_t>& k) { return Before(e, k.first, k.second); });
  if (it != cells_.end() && it->row == row && it->column == column)
    it->cell = std::move(cell);
  else
    cells_.insert(it, {row, column, std::move(cell)});
}

// Any code not listed, 0x2A included, gives "#N/A".
std::string XlsErrorText(uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    default:
      return "#N/A";
  }
}

// A wrong version or substream type in the first BOF means another format, not damage, so the
// message differs.
XlsWorkbook ParseBiff8Workbook(std::string_view s) {
  auto bof = RecordAt(s, 0);
  if (!bof || bof->type != kBof || bof->data.size() < 4) throw XlsError(kNotExcel97);
  const auto* bp = reinterpret_cast<const unsigned char*>(bof->data.data());
  if (U16(bp) != kBiff8 || U16(bp + 2) != 0x0005) throw XlsError(kNotExcel97);

  std::vector<SheetEntry> entries;
  std::vector<std::string> sst;
  size_t pos = bof->next;
  while (true) {
    auto r = RecordAt(s, pos);
    if (!r) Damaged();  // the globals end without EOF
    size_t next = r->next;
    const auto* p = reinterpret_cast<const unsigned char*>(r->data.data());
    if (r->type == kEof) break;
    // FILEPASS means the rest of the stream is encrypted, so parsing stops with the password
    // reason.
    if (r->type == kFilePass) throw XlsError(kPassword);
    if (r->type == kBoundSheet) {
      // 32-bit BOF offset, a byte at 4 not used here, sheet type at 5 (0 for a worksheet), then
      // the name with an 8-bit length. Other sheet types are left out of entries.
      if (r->data.size() < 8) Damaged();
      const uint32_t offset = U32(p);
      const uint8_t type = p[5];
      std::string name = StringFromRecord(r->data.substr(6), true);
      if (type == 0) entries.push_back({std::move(name), offset});
    } else if (r->type == kSst) {
      // Total count at 0 and unique count at 4, then the strings, which may run on through
      // CONTINUE records that next skips.
      if (r->data.size() < 8) Damaged();
      const uint32_t unique = U32(p + 4);
      PieceReader reader(PiecesFrom(s, *r, next));
      reader.Skip(8);
      // Each string takes at least three bytes, so a count beyond the data ends in Damaged() here
      // rather than in a large allocation.
      for (uint32_t i = 0; i < unique; ++i) sst.push_back(reader.UnicodeString(false));
    }
    pos = next;
  }

  XlsWorkbook book;
  for (auto& e : entries) {
    if (e.offset >= s.size()) Damaged();
    XlsSheet sheet;
    sheet.name = std::move(e.name);
    // Room for as many cells as the sheet's bytes can hold (a cell record takes at least 14), so that the
    // array is not moved while it grows; the bound comes from the bytes, not from a count in the file.
    size_t end = s.size();
    // A sheet's bytes are taken to run up to the nearest later sheet offset or the stream end.
    // With size 10000, this offset 2000 and another at 5000, 3000 / 14 = 214 cells are reserved.
    for (const auto& other : entries)
      if (other.offset > e.offset && other.offset < end) end = other.offset;
    sheet.Reserve((end - e.offset) / kMinCellRecordSize);
    ParseSheet(s, e.offset, sst, sheet);
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

XlsWorkbook ReadXlsWorkbook(const std::string& path) {
  InitGsf();
  // The file size is checked before the container is opened, so an oversized file is refused
  // without reading it. The stream size is checked again below, since it comes from the container.
  const gsf_off_t size = FileSize(path);
  // errno is still the value stat left.
  if (size < 0) throw XlsError("无法打开 " + path + "：" + std::strerror(errno));
  if (static_cast<uint64_t>(size) > kMaxXlsFileSize) throw XlsError(kTooLarge);

  GError* err = nullptr;
  std::unique_ptr<GsfInput, decltype(&g_object_unref)> file(gsf_input_stdio_new(path.c_str(), &err),
                                                            g_object_unref);
  if (!file) {
    // Without a GError, the path stands in as the reason.
    std::string reason = err ? err->message : path;
    if (err) g_error_free(err);
    throw XlsError("无法打开 " + path + "：" + reason);
  }
  std::unique_ptr<GsfInfile, decltype(&g_object_unref)> ole(gsf_infile_msole_new(file.get(), &err),
                                                            g_object_unref);
  // err is freed whether or not a container came back; only a null result decides the outcome.
  if (err) g_error_free(err);
  if (!ole) throw XlsError(kNotExcel97);
  std::unique_ptr<GsfInput, decltype(&g_object_unref)> stream(gsf_infile_child_by_name(ole.get(), "Workbook"),
                                                              g_object_unref);
  if (!stream) throw XlsError(kNotExcel97);
  const gsf_off_t streamSize = gsf_input_size(stream.get());
  if (streamSize < 0 || static_cast<uint64_t>(streamSize) > kMaxXlsFileSize) throw XlsError(kDamaged);
  // The whole stream goes into one buffer. The Record views point into it while parsing, and the
  // cells receive their own strings.
  std::string bytes(static_cast<size_t>(streamSize), '\0');
  if (streamSize > 0 &&
      !gsf_input_read(stream.get(), static_cast<size_t>(streamSize), reinterpret_cast<guint8*>(bytes.data())))
    throw XlsError(kDamaged);
  return ParseBiff8Workbook(bytes);
}
