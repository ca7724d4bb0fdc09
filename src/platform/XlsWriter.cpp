/*
 * Builds a BIFF8 workbook stream in memory and stores it as the "Workbook" stream of an OLE2
 * container made with libgsf. BuildBiff8Workbook makes two passes over the sheet sources. The
 * first collects every text into SharedStrings and counts cell records. The second writes the
 * globals (fonts, XFs, sheet records whose offsets are patched once each sheet's position is
 * known, the string table), then each sheet's dimension, window and cell records. Each text cell
 * takes the next entry of SharedStrings::cells, so both passes must visit the same cells in the
 * same order under the same row and column limits.
 */
#include "platform/XlsWriter.h"

#include <gsf/gsf.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "dac/Utf8.h"
#include "platform/AtomicFile.h"

namespace {

constexpr size_t kMaxRecordData = 8224;  // BIFF8's limit on a record's data
constexpr size_t kMinStreamSize =
    4096;                         // below this OLE2 keeps a stream in its mini stream; Excel never does
constexpr uint16_t kCellXf = 15;  // after the 15 style XFs
constexpr size_t kMaxSheetNameChars = 31;
constexpr size_t kMaxColumns = 256;
constexpr size_t kCellRecordSize = 4 + 14;  // the larger of LABELSST and NUMBER

// Little-endian writers; the pointer forms return the position after the bytes, so writes chain.
char* Put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
  return p + 2;
}
char* Put32(char* p, uint32_t v) {
  return Put16(Put16(p, static_cast<uint16_t>(v & 0xFFFF)), static_cast<uint16_t>(v >> 16));
}
void Put16(std::string& s, uint16_t v) {
  char b[2];
  Put16(b, v);
  s.append(b, 2);
}
void Put32(std::string& s, uint32_t v) {
  char b[4];
  Put32(b, v);
  s.append(b, 4);
}
// data must fit the 16-bit length field; WriteSst splits its data at kMaxRecordData to keep this.
void Record(std::string& out, uint16_t type, const std::string& data) {
  Put16(out, type);
  Put16(out, static_cast<uint16_t>(data.size()));
  out += data;
}
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// UTF-8 to UTF-16 code units into out, whose memory is reused; invalid bytes as U+FFFD, cut at `limit`
// units without splitting a pair.
void ToUtf16(std::string_view s, size_t limit, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    const char32_t cp = dac::NextUtf8CodePoint(s, next);
    // A pair is added only when both units fit: with limit 31 and 30 units written, a character
    // needing 2 units ends the text at 30.
    if (out.size() + (cp >= 0x10000 ? 2 : 1) > limit) break;
    dac::EmitUtf16(cp, [&](char16_t u) { out += u; });
    i = next;
  }
}

// One unit at or above 0x100 makes the whole string 16-bit.
bool Compressible(const std::u16string& s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x100; });
}

// Resizes once and writes in place. In the 8-bit form each unit keeps only its low byte, so wide
// may be false only for a Compressible string.
void PutChars(std::string& out, const std::u16string& s, size_t from, size_t count, bool wide) {
  const size_t at = out.size();
  out.resize(at + count * (wide ? 2 : 1));
  char* p = out.data() + at;
  for (size_t i = from; i < from + count; ++i) {
    if (wide)
      p = Put16(p, s[i]);
    else
      *p++ = static_cast<char>(s[i]);
  }
}

// A string with an 8-bit length, as sheet and font names are stored.
std::string ShortString(const std::string& text, size_t limit) {
  // The length goes into a single byte, so limit must not exceed 255.
  std::u16string u;
  ToUtf16(text, limit, u);
  std::string out;
  out += static_cast<char>(u.size());
  const bool wide = !Compressible(u);
  out += static_cast<char>(wide ? 1 : 0);
  PutChars(out, u, 0, u.size(), wide);
  return out;
}

// The distinct texts of the workbook in order of first use, found through an open-addressing table of
// their positions, so that a text seen again costs a hash and a compare; and for each text cell that gets
// a record, in writing order, the position of its text.
class SharedStrings {
 public:
  // A power-of-two slot count, so hash & mask selects a slot.
  SharedStrings() : slots_(1024, 0) {}

  // Linear probing from hash & mask; returns the 0-based position of the text. The table is kept
  // at most half full, so a free slot always ends a probe. total_ counts every call, duplicates
  // included, and becomes the table's total count.
  uint32_t Add(std::string_view text) {
    ++total_;
    const size_t hash = std::hash<std::string_view>{}(text);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == 0) {
        // Only a view is kept, so the text must stay alive until WriteSst has run.
        strings_.push_back(text);
        hashes_.push_back(hash);
        slots_[i] = static_cast<uint32_t>(strings_.size());
        // Growing right after an insert keeps the load at or below one half: the 513th string
        // doubles 1024 slots to 2048.
        if (strings_.size() * 2 > slots_.size()) Grow();
        return static_cast<uint32_t>(strings_.size() - 1);
      }
      if (hashes_[slot - 1] == hash && strings_[slot - 1] == text) return slot - 1;
    }
  }

  const std::vector<std::string_view>& strings() const { return strings_; }
  uint32_t total() const { return total_; }
  // One position per text cell that gets a record, in writing order; BuildBiff8Workbook reads them
  // back in that order.
  std::vector<uint32_t> cells;

 private:
  // Reinserts the positions using the stored hashes, so no text is hashed again.
  void Grow() {
    std::vector<uint32_t> bigger(slots_.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    for (size_t s = 0; s < strings_.size(); ++s) {
      size_t i = hashes_[s] & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = static_cast<uint32_t>(s + 1);
    }
    slots_.swap(bigger);
  }

  std::vector<uint32_t> slots_;  // position + 1; 0 is free
  std::vector<std::string_view> strings_;
  std::vector<size_t> hashes_;
  uint32_t total_ = 0;
};

// The shared string table as SST and CONTINUE records, with its EXTSST index.
void WriteSst(std::string& out, const SharedStrings& shared) {
  const std::vector<std::string_view>& strings = shared.strings();
  // Strings per index bucket: at least 8, and enough that no more than 128 buckets are needed.
  // 3000 strings give (3000 + 127) / 128 = 24.
  const size_t perBucket = std::max<size_t>(8, (strings.size() + 127) / 128);
  std::string ext;
  Put16(ext, static_cast<uint16_t>(perBucket));

  // The first record is SST and the rest are CONTINUE; flush switches the type after its first
  // write.
  uint16_t type = 0x00FC;
  std::string data;
  data.reserve(kMaxRecordData);
  Put32(data, shared.total());
  Put32(data, static_cast<uint32_t>(strings.size()));
  auto flush = [&] {
    Record(out, type, data);
    type = 0x003C;
    data.clear();
  };
  std::u16string u;
  for (size_t i = 0; i < strings.size(); ++i) {
    ToUtf16(strings[i], kMaxXlsTextChars, u);
    const bool wide = !Compressible(u);
    const size_t charSize = wide ? 2 : 1;
    // The header and the first character stay together in one record.
    if (data.size() + 3 + (u.empty() ? 0 : charSize) > kMaxRecordData) flush();
    // A bucket entry records the string's absolute stream offset and its offset within the current
    // record, both counting the 4-byte header. The flush above has already run, so they point into
    // the record the string starts in.
    if (i % perBucket == 0) {
      Put32(ext, static_cast<uint32_t>(out.size() + 4 + data.size()));
      Put16(ext, static_cast<uint16_t>(4 + data.size()));
      Put16(ext, 0);
    }
    Put16(data, static_cast<uint16_t>(u.size()));
    data += static_cast<char>(wide ? 1 : 0);
    size_t done = 0;
    while (done < u.size()) {
      // room counts whole characters, so a 16-bit unit is never split between records.
      size_t room = (kMaxRecordData - data.size()) / charSize;
      if (room == 0) {
        flush();
        data += static_cast<char>(wide ? 1 : 0);  // a continued string opens with its width
        room = (kMaxRecordData - data.size()) / charSize;
      }
      const size_t k = std::min(room, u.size() - done);
      PutChars(data, u, done, k, wide);
      done += k;
    }
  }
  // The last record is always written, even for an empty table, whose record holds only the two
  // counts.
  flush();
  Record(out, 0x00FF, ext);
}

// kind is the substream type; the reader requires 0x0005 on the first BOF of the stream.
std::string Bof(uint16_t kind) {
  std::string d;
  Put16(d, 0x0600);
  Put16(d, kind);
  Put16(d, 0x0DBB);
  Put16(d, 0x07CC);
  Put32(d, 0);
  Put32(d, 6);
  return d;
}

// style selects between the 15 style XFs and the one cell XF, index 15, that every cell record
// uses.
std::string Xf(bool style) {
  std::string d;
  Put16(d, 0);                               // font
  Put16(d, 0);                               // number format: General
  Put16(d, style ? 0xFFF5 : 0x0001);         // locked; a style XF, or a cell XF on style XF 0
  d += static_cast<char>(0x20);              // bottom-aligned
  d += static_cast<char>(0);                 // rotation
  d += static_cast<char>(0);                 // indent
  d += static_cast<char>(style ? 0xF4 : 0);  // for a style XF, attributes it leaves to its cells
  Put32(d, 0);                               // borders
  Put32(d, 0);
  Put16(d, 0x20C0);  // pattern colours: automatic
  return d;
}

// All four font records built from this are identical.
std::string Font() {
  std::string d;
  Put16(d, 200);  // 10 points
  Put16(d, 0);
  Put16(d, 0x7FFF);
  Put16(d, 400);
  Put16(d, 0);
  d += Bytes({0, 0, 0, 0});
  d += ShortString("Arial", 31);
  return d;
}

// Exposes an XlsOutSheet's rows to the writer. Kinds other than Text and Number return a default
// view, and only Text and Number views get records.
class OutSheetCells : public XlsSheetCells {
 public:
  explicit OutSheetCells(const XlsOutSheet& sheet) : sheet_(sheet) {}
  size_t RowCount() const override { return sheet_.rows.size(); }
  size_t ColumnCount(size_t row) const override { return sheet_.rows[row].size(); }
  XlsCellView Cell(size_t row, size_t column) const override {
    const XlsCell& c = sheet_.rows[row][column];
    if (c.kind == XlsCell::Kind::Text) return XlsCellView::Text(c.text);
    if (c.kind == XlsCell::Kind::Number) return XlsCellView::Number(c.number);
    return {};
  }

 private:
  const XlsOutSheet& sheet_;
};

// cells is reserved first, so emplace_back never reallocates and the pointers kept in sources stay
// valid until f returns.
template <typename F>
auto WithSources(const std::vector<XlsOutSheet>& sheets, F&& f) {
  std::vector<OutSheetCells> cells;
  cells.reserve(sheets.size());
  std::vector<XlsSheetSource> sources;
  for (const auto& s : sheets) {
    cells.emplace_back(s);
    sources.push_back({s.name, &cells.back()});
  }
  return f(sources);
}

}  // namespace

// Both passes call the sources, which must give the same cells each time, or shared.cells falls
// out of step.
std::string BuildBiff8Workbook(const std::vector<XlsSheetSource>& sheets) {
  // Every text counts in the table, also those of rows and columns beyond the format's that get no cell.
  SharedStrings shared;
  size_t cellRecords = 0;
  for (const auto& sheet : sheets) {
    const size_t rows = sheet.cells->RowCount();
    for (size_t r = 0; r < rows; ++r) {
      const size_t columns = sheet.cells->ColumnCount(r);
      for (size_t c = 0; c < columns; ++c) {
        const XlsCellView cell = sheet.cells->Cell(r, c);
        const bool written = r < kMaxXlsRows && c < kMaxColumns;
        if (cell.kind == XlsCell::Kind::Text) {
          const uint32_t at = shared.Add(cell.text);
          // Only cells that get a record add a position, so the second pass can take positions
          // strictly in order.
          if (written) shared.cells.push_back(at);
        }
        // Counts the records for the reservation below.
        cellRecords += written && cell.kind != XlsCell::Kind::Empty;
      }
    }
  }

  std::string out;
  Record(out, 0x0809, Bof(0x0005));
  Record(out, 0x0042, Bytes({0xB0, 0x04}));  // CODEPAGE 1200: texts are UTF-16
  Record(out, 0x003D, Bytes({0, 0, 0, 0, 0x40, 0x38, 0x60, 0x1D, 0x38, 0, 0, 0, 0, 0, 1, 0, 0x58, 0x02}));
  for (int i = 0; i < 4; ++i) Record(out, 0x0031, Font());  // font 4 is never referenced in this format
  for (int i = 0; i < 15; ++i) Record(out, 0x00E0, Xf(true));
  Record(out, 0x00E0, Xf(false));
  Record(out, 0x0293, Bytes({0x00, 0x80, 0x00, 0xFF}));  // built-in style Normal on XF 0
  std::vector<size_t> sheetOffsets;
  for (const auto& sheet : sheets) {
    // Position of the offset field: past the 4-byte header of the record about to be appended.
    sheetOffsets.push_back(out.size() + 4);
    std::string d;
    Put32(d, 0);  // patched below
    d += Bytes({0, 0});
    d += ShortString(sheet.name, kMaxSheetNameChars);
    Record(out, 0x0085, d);
  }
  WriteSst(out, shared);
  Record(out, 0x000A, "");
  // Reserves for every cell record at the larger size, 18 bytes, plus 128 bytes per sheet for its
  // other records.
  out.reserve(out.size() + cellRecords * kCellRecordSize + sheets.size() * 128);

  size_t nextText = 0;
  for (size_t s = 0; s < sheets.size(); ++s) {
    const XlsSheetCells& cells = *sheets[s].cells;
    // The sheet starts here. Its offset is written into the sheet record's field byte by byte, low
    // byte first, as the reader's U32 expects.
    const uint32_t at = static_cast<uint32_t>(out.size());
    for (int k = 0; k < 4; ++k) out[sheetOffsets[s] + k] = static_cast<char>(at >> (8 * k) & 0xFF);
    Record(out, 0x0809, Bof(0x0010));
    const size_t rowCount = std::min(cells.RowCount(), kMaxXlsRows);
    size_t columns = 0;
    // The column extent is the widest row within the limits that apply when the cells are written.
    for (size_t r = 0; r < rowCount; ++r)
      columns = std::max(columns, std::min(cells.ColumnCount(r), kMaxColumns));
    std::string dim;
    Put32(dim, 0);
    Put32(dim, static_cast<uint32_t>(rowCount));
    Put16(dim, 0);
    Put16(dim, static_cast<uint16_t>(columns));
    Put16(dim, 0);
    Record(out, 0x0200, dim);
    std::string window;
    Put16(window, s == 0 ? 0x06B6 : 0x00B6);  // grid, headers, zeros; the first sheet selected
    window += Bytes({0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Record(out, 0x023E, window);
    // One buffer reused for each cell record, sized for the larger NUMBER record.
    char record[kCellRecordSize];
    for (size_t r = 0; r < rowCount; ++r) {
      const size_t n = std::min(cells.ColumnCount(r), kMaxColumns);
      for (size_t c = 0; c < n; ++c) {
        const XlsCellView cell = cells.Cell(r, c);
        if (cell.kind == XlsCell::Kind::Text) {
          // 10 data bytes: row, column, XF, then the string's table position.
          char* p = Put16(Put16(record, 0x00FD), 10);
          p = Put16(Put16(Put16(p, static_cast<uint16_t>(r)), static_cast<uint16_t>(c)), kCellXf);
          Put32(p, shared.cells[nextText++]);
          out.append(record, 4 + 10);
        } else if (cell.kind == XlsCell::Kind::Number) {
          // The double's bits are written low half first, the order in which the reader's F64
          // reads them.
          uint64_t bits;
          std::memcpy(&bits, &cell.number, sizeof bits);
          char* p = Put16(Put16(record, 0x0203), 14);
          p = Put16(Put16(Put16(p, static_cast<uint16_t>(r)), static_cast<uint16_t>(c)), kCellXf);
          Put32(Put32(p, static_cast<uint32_t>(bits)), static_cast<uint32_t>(bits >> 32));
          out.append(record, 4 + 14);
        }
      }
    }
    Record(out, 0x000A, "");
  }
  // The zeros come after the last EOF, where no sheet offset points.
  if (out.size() < kMinStreamSize) out.resize(kMinStreamSize, '\0');
  return out;
}

std::string BuildBiff8Workbook(const std::vector<XlsOutSheet>& sheets) {
  return WithSources(sheets, [](const std::vector<XlsSheetSource>& s) { return BuildBiff8Workbook(s); });
}

// Builds the stream and writes it as the only "Workbook" child of an OLE2 container in memory. The
// child is closed before the container, so the container is complete before its bytes are taken;
// only then is the file written. Any failure up to that point gives a single generic message.
bool WriteXlsWorkbook(const std::string& path, const std::vector<XlsSheetSource>& sheets,
                      std::string& error) {
  InitGsf();
  const std::string stream = BuildBiff8Workbook(sheets);

  GsfOutput* memory = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(memory);
  bool ok = ole != nullptr;
  if (ok) {
    GsfOutput* child = gsf_outfile_new_child(ole, "Workbook", FALSE);
    ok = child && gsf_output_write(child, stream.size(), reinterpret_cast<const guint8*>(stream.data()));
    if (child) {
      // Closing runs even after a failed write, and ok keeps an earlier failure.
      ok = gsf_output_close(child) && ok;
      g_object_unref(child);
    }
    ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
    g_object_unref(ole);
  }
  std::string bytes;
  if (ok) {
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
    const gsf_off_t size = gsf_output_size(memory);
    ok = data && size > 0;
    // The bytes belong to the memory output, so they are taken before it is released.
    if (ok) bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  }
  // Closing the container may already have closed the memory output, hence the check.
  if (!gsf_output_is_closed(memory)) gsf_output_close(memory);
  g_object_unref(memory);
  if (!ok) {
    error = path + "：无法生成工作簿";
    return false;
  }
  return WriteFileReplacing(path, bytes, kNewFileMode, error);
}

bool WriteXlsWorkbook(const std::string& path, const std::vector<XlsOutSheet>& sheets, std::string& error) {
  return WithSources(sheets,
                     [&](const std::vector<XlsSheetSource>& s) { return WriteXlsWorkbook(path, s, error); });
}
