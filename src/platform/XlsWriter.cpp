#include "platform/XlsWriter.h"

#include <gsf/gsf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/AtomicFile.h"

namespace {

constexpr size_t kMaxRecordData = 8224;  // BIFF8's limit on a record's data
constexpr size_t kMinStreamSize =
    4096;                         // below this OLE2 keeps a stream in its mini stream; Excel never does
constexpr uint16_t kCellXf = 15;  // after the 15 style XFs
constexpr size_t kMaxSheetNameChars = 31;

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}
void PutF64(std::string& s, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Put32(s, static_cast<uint32_t>(bits));
  Put32(s, static_cast<uint32_t>(bits >> 32));
}
void Record(std::string& out, uint16_t type, const std::string& data) {
  Put16(out, type);
  Put16(out, static_cast<uint16_t>(data.size()));
  out += data;
}
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// UTF-8 to UTF-16 code units, invalid bytes as U+FFFD, cut at `limit` units without splitting a pair.
std::u16string ToUtf16(const std::string& s, size_t limit) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      const size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? (c < 0xF0 ? 3 : 0) : c >= 0xC2 ? 2 : 0;
      if (len && i + len <= s.size()) {
        uint32_t v = c & (0xFF >> (len + 1));
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
          const auto b = static_cast<unsigned char>(s[i + k]);
          if ((b & 0xC0) != 0x80) ok = false;
          v = v << 6 | (b & 0x3F);
        }
        const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (ok && v >= min && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
          n = len;
        }
      }
    }
    const size_t units = cp >= 0x10000 ? 2 : 1;
    if (out.size() + units > limit) break;
    if (units == 2) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

bool Compressible(const std::u16string& s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x100; });
}

void PutChars(std::string& out, const std::u16string& s, size_t from, size_t count, bool wide) {
  for (size_t i = from; i < from + count; ++i) {
    if (wide)
      Put16(out, s[i]);
    else
      out += static_cast<char>(s[i]);
  }
}

// A string with an 8-bit length, as sheet and font names are stored.
std::string ShortString(const std::string& text, size_t limit) {
  const std::u16string u = ToUtf16(text, limit);
  std::string out;
  out += static_cast<char>(u.size());
  const bool wide = !Compressible(u);
  out += static_cast<char>(wide ? 1 : 0);
  PutChars(out, u, 0, u.size(), wide);
  return out;
}

// The shared string table as SST and CONTINUE records, with its EXTSST index.
void WriteSst(std::string& out, const std::vector<const std::string*>& strings, uint32_t total) {
  const size_t perBucket = std::max<size_t>(8, (strings.size() + 127) / 128);
  std::string ext;
  Put16(ext, static_cast<uint16_t>(perBucket));

  uint16_t type = 0x00FC;
  std::string data;
  Put32(data, total);
  Put32(data, static_cast<uint32_t>(strings.size()));
  auto flush = [&] {
    Record(out, type, data);
    type = 0x003C;
    data.clear();
  };
  for (size_t i = 0; i < strings.size(); ++i) {
    const std::u16string u = ToUtf16(*strings[i], kMaxXlsTextChars);
    const bool wide = !Compressible(u);
    const size_t charSize = wide ? 2 : 1;
    // The header and the first character stay together in one record.
    if (data.size() + 3 + (u.empty() ? 0 : charSize) > kMaxRecordData) flush();
    if (i % perBucket == 0) {
      Put32(ext, static_cast<uint32_t>(out.size() + 4 + data.size()));
      Put16(ext, static_cast<uint16_t>(4 + data.size()));
      Put16(ext, 0);
    }
    Put16(data, static_cast<uint16_t>(u.size()));
    data += static_cast<char>(wide ? 1 : 0);
    size_t done = 0;
    while (done < u.size()) {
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
  flush();
  Record(out, 0x00FF, ext);
}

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

}  // namespace

std::string BuildBiff8Workbook(const std::vector<XlsOutSheet>& sheets) {
  // Shared strings in order of first use.
  std::unordered_map<std::string_view, uint32_t> index;
  std::vector<const std::string*> strings;
  uint32_t total = 0;
  for (const auto& sheet : sheets)
    for (const auto& row : sheet.rows)
      for (const auto& cell : row)
        if (cell.kind == XlsCell::Kind::Text) {
          ++total;
          if (index.emplace(cell.text, static_cast<uint32_t>(strings.size())).second)
            strings.push_back(&cell.text);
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
    sheetOffsets.push_back(out.size() + 4);
    std::string d;
    Put32(d, 0);  // patched below
    d += Bytes({0, 0});
    d += ShortString(sheet.name, kMaxSheetNameChars);
    Record(out, 0x0085, d);
  }
  WriteSst(out, strings, total);
  Record(out, 0x000A, "");

  for (size_t s = 0; s < sheets.size(); ++s) {
    const auto& sheet = sheets[s];
    const uint32_t at = static_cast<uint32_t>(out.size());
    for (int k = 0; k < 4; ++k) out[sheetOffsets[s] + k] = static_cast<char>(at >> (8 * k) & 0xFF);
    Record(out, 0x0809, Bof(0x0010));
    const size_t rowCount = std::min(sheet.rows.size(), kMaxXlsRows);
    size_t columns = 0;
    for (size_t r = 0; r < rowCount; ++r)
      columns = std::max(columns, std::min<size_t>(sheet.rows[r].size(), 256));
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
    std::string cell;
    for (size_t r = 0; r < rowCount; ++r) {
      const auto& row = sheet.rows[r];
      for (size_t c = 0; c < row.size() && c < 256; ++c) {
        cell.clear();
        Put16(cell, static_cast<uint16_t>(r));
        Put16(cell, static_cast<uint16_t>(c));
        Put16(cell, kCellXf);
        if (row[c].kind == XlsCell::Kind::Text) {
          Put32(cell, index.at(row[c].text));
          Record(out, 0x00FD, cell);
        } else if (row[c].kind == XlsCell::Kind::Number) {
          PutF64(cell, row[c].number);
          Record(out, 0x0203, cell);
        }
      }
    }
    Record(out, 0x000A, "");
  }
  if (out.size() < kMinStreamSize) out.resize(kMinStreamSize, '\0');
  return out;
}

bool WriteXlsWorkbook(const std::string& path, const std::vector<XlsOutSheet>& sheets, std::string& error) {
  InitGsf();
  const std::string stream = BuildBiff8Workbook(sheets);

  GsfOutput* memory = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(memory);
  bool ok = ole != nullptr;
  if (ok) {
    GsfOutput* child = gsf_outfile_new_child(ole, "Workbook", FALSE);
    ok = child && gsf_output_write(child, stream.size(), reinterpret_cast<const guint8*>(stream.data()));
    if (child) {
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
    if (ok) bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  }
  if (!gsf_output_is_closed(memory)) gsf_output_close(memory);
  g_object_unref(memory);
  if (!ok) {
    error = path + ": the workbook could not be made";
    return false;
  }
  return WriteFileReplacing(path, bytes, kNewFileMode, error);
}
