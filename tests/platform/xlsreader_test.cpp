// The .xls reader on real workbooks of both writers' layouts, on hand-made BIFF8 streams for the records
// no fixture holds, and on damaged files, which end in a result or an XlsError and never in a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "platform/XlsReader.h"

using qvtest::ReadFile;
using qvtest::TempDir;
using qvtest::WriteFile;

namespace {

std::string Fixture(const std::string& name) {
  return std::string(QV_SOURCE_DIR) + "/tests/fixtures/xls/" + name;
}

std::string Text(const XlsSheet& s, size_t row, size_t col) {
  const XlsCell* c = s.Find(row, col);
  return c && c->kind == XlsCell::Kind::Text ? c->text : "<none>";
}

// --- hand-made streams
std::string U16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
std::string U32(unsigned v) {
  return U16(v & 0xFFFF) + U16(v >> 16);
}
std::string F64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
std::string Rec(unsigned type, const std::string& data) {
  return U16(type) + U16(data.size()) + data;
}
std::string Bof(unsigned kind) {
  return Rec(0x0809, U16(0x0600) + U16(kind) + std::string(12, '\0'));
}
std::string Eof() {
  return Rec(0x000A, "");
}
std::string Cell(unsigned row, unsigned col) {
  return U16(row) + U16(col) + U16(15);
}
// An 8-bit string with a 16-bit length.
std::string Str8(const std::string& latin1) {
  return U16(latin1.size()) + '\0' + latin1;
}

// A workbook of one worksheet "S" whose records are `cells`, with the given SST records.
std::string Workbook(const std::string& cells, const std::string& sst = "") {
  std::string globalsHead = Bof(0x0005);
  std::string boundSheetWithout = std::string(1, '\x01') + '\0' + "S";
  const size_t boundSheetSize = 4 + 4 + 2 + boundSheetWithout.size();
  const size_t sheetAt = globalsHead.size() + boundSheetSize + sst.size() + 4;
  std::string s = globalsHead + Rec(0x0085, U32(sheetAt) + U16(0) + boundSheetWithout) + sst + Eof();
  return s + Bof(0x0010) + cells + Eof();
}

const XlsCell& Only(const XlsWorkbook& b, unsigned row, unsigned col) {
  static const XlsCell none;
  const XlsCell* c = b.sheets.at(0).Find(row, col);
  return c ? *c : none;
}

}  // namespace

TEST(XlsReader, FixturesOfBothLayouts) {
  for (const char* suffix : {"", "-libreoffice"}) {
    SCOPED_TRACE(suffix);
    XlsWorkbook goods = ReadXlsWorkbook(Fixture(std::string("goods") + suffix + ".xls"));
    ASSERT_EQ(goods.sheets.size(), 1u);
    const XlsSheet& s = goods.sheets[0];
    EXPECT_EQ(s.name, "Sheet1");
    EXPECT_EQ(Text(s, 0, 0), "商品编码");
    EXPECT_EQ(Text(s, 0, 10), "备注");
    ASSERT_NE(s.Find(1, 1), nullptr);
    EXPECT_EQ(s.Find(1, 1)->kind, XlsCell::Kind::Number);
    EXPECT_EQ(s.Find(1, 1)->number, 6901234567892.0);
    EXPECT_EQ(Text(s, 2, 1), "6920202888883");
    EXPECT_EQ(Text(s, 3, 2), "可乐,罐装");
    EXPECT_EQ(Text(s, 3, 10), "含'引号");
    EXPECT_EQ(Text(s, 4, 1), "  6911111111116  ");
    EXPECT_EQ(Text(s, 4, 7), "abc");
    EXPECT_EQ(s.Find(5, 1), nullptr);  // the empty barcode: an absent cell
    EXPECT_EQ(Text(s, 6, 2), "之后不导入");
    EXPECT_EQ(s.Find(99, 0), nullptr);

    XlsWorkbook two = ReadXlsWorkbook(Fixture(std::string("two-sheets") + suffix + ".xls"));
    ASSERT_EQ(two.sheets.size(), 2u);
    EXPECT_EQ(two.sheets[0].name, "数据");
    EXPECT_EQ(two.sheets[1].name, "Sheet1");
    EXPECT_EQ(Text(two.sheets[1], 2, 1), "x2");
    EXPECT_EQ(Text(two.sheets[0], 3, 2), "第一页三");

    XlsWorkbook wrong = ReadXlsWorkbook(Fixture(std::string("goods-wrong-sheet") + suffix + ".xls"));
    ASSERT_EQ(wrong.sheets.size(), 1u);
    EXPECT_EQ(wrong.sheets[0].name, "商品");

    XlsWorkbook stockin = ReadXlsWorkbook(Fixture(std::string("stockin") + suffix + ".xls"));
    EXPECT_EQ(stockin.sheets.at(0).name, "sheet1");
    EXPECT_EQ(stockin.sheets[0].Find(3, 9)->number, 2.5);
    EXPECT_EQ(stockin.sheets[0].Find(4, 0), nullptr);
  }
  XlsWorkbook empty = ReadXlsWorkbook(Fixture("goods-empty-string-cell.xls"));
  const XlsCell* c = empty.sheets.at(0).Find(1, 10);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, XlsCell::Kind::Text);
  EXPECT_EQ(c->text, "");
}

TEST(XlsReader, CellRecordsOfEveryKind) {
  // RK: integer, integer ×100, float, float ×100.
  auto rkFloat = [](double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return static_cast<unsigned>(bits >> 32);
  };
  std::string cells =
      Rec(0x027E, Cell(0, 0) + U32((12345u << 2) | 2)) +
      Rec(0x027E, Cell(0, 1) + U32((static_cast<unsigned>(-250) << 2) | 3)) +
      Rec(0x027E, Cell(0, 2) + U32(rkFloat(1.5))) + Rec(0x027E, Cell(0, 3) + U32(rkFloat(2.5) | 1)) +
      // MULRK over columns 4 and 5.
      Rec(0x00BD, U16(0) + U16(4) + U16(15) + U32((7u << 2) | 2) + U16(15) + U32(rkFloat(0.5)) + U16(5)) +
      Rec(0x0203, Cell(1, 0) + F64(-3.25)) + Rec(0x0205, Cell(1, 1) + std::string("\x01\x00", 2)) +  // TRUE
      Rec(0x0205, Cell(1, 2) + std::string("\x07\x01", 2)) +               // #DIV/0!
      Rec(0x0204, Cell(1, 3) + Str8("label")) + Rec(0x0201, Cell(1, 4)) +  // BLANK: no value
      // FORMULA results: number, text (from STRING), boolean, error, empty text.
      Rec(0x0006, Cell(2, 0) + F64(42) + U16(0) + U32(0) + U16(0)) +
      Rec(0x0006,
          Cell(2, 1) + std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8) + U16(0) + U32(0) + U16(0)) +
      Rec(0x04BC, std::string(8, '\0')) +  // a shared formula may come between
      Rec(0x0207, Str8("from formula")) +
      Rec(0x0006,
          Cell(2, 2) + std::string("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8) + U16(0) + U32(0) + U16(0)) +
      Rec(0x0006,
          Cell(2, 3) + std::string("\x02\x00\x2A\x00\x00\x00\xFF\xFF", 8) + U16(0) + U32(0) + U16(0)) +
      Rec(0x0006,
          Cell(2, 4) + std::string("\x03\x00\x00\x00\x00\x00\xFF\xFF", 8) + U16(0) + U32(0) + U16(0)) +
      Rec(0x1234, "unknown records are passed over");
  XlsWorkbook b = ParseBiff8Workbook(Workbook(cells));
  ASSERT_EQ(b.sheets.size(), 1u);
  EXPECT_EQ(b.sheets[0].name, "S");
  EXPECT_EQ(Only(b, 0, 0).number, 12345);
  EXPECT_EQ(Only(b, 0, 1).number, -2.5);
  EXPECT_EQ(Only(b, 0, 2).number, 1.5);
  EXPECT_EQ(Only(b, 0, 3).number, 0.025);
  EXPECT_EQ(Only(b, 0, 4).number, 7);
  EXPECT_EQ(Only(b, 0, 5).number, 0.5);
  EXPECT_EQ(Only(b, 1, 0).number, -3.25);
  EXPECT_EQ(Only(b, 1, 1).kind, XlsCell::Kind::Boolean);
  EXPECT_TRUE(Only(b, 1, 1).boolean);
  EXPECT_EQ(Only(b, 1, 2).kind, XlsCell::Kind::Error);
  EXPECT_EQ(XlsErrorText(Only(b, 1, 2).error), "#DIV/0!");
  EXPECT_EQ(Only(b, 1, 3).text, "label");
  EXPECT_EQ(b.sheets[0].Find(1, 4), nullptr);
  EXPECT_EQ(Only(b, 2, 0).number, 42);
  EXPECT_EQ(Only(b, 2, 1).text, "from formula");
  EXPECT_EQ(Only(b, 2, 2).kind, XlsCell::Kind::Boolean);
  EXPECT_TRUE(Only(b, 2, 2).boolean);
  EXPECT_EQ(XlsErrorText(Only(b, 2, 3).error), "#N/A");
  EXPECT_EQ(Only(b, 2, 4).kind, XlsCell::Kind::Text);
  EXPECT_EQ(Only(b, 2, 4).text, "");
}

TEST(XlsReader, SharedStringsAcrossContinueRecords) {
  // String 0 "abcdef" starts 8-bit and goes on 16-bit in the CONTINUE ("def" as UTF-16 with "é" and "中").
  // String 1 is rich text with two runs and extended data, split between the records without a width
  // byte at a string boundary; string 2 is empty.
  std::string sst =
      Rec(0x00FC, U32(3) + U32(3) + U16(6) + '\0' + "abc") +
      Rec(0x003C, std::string("\x01", 1) + U16('d') + U16(0xE9) + U16(0x4E2D)) +
      Rec(0x003C, U16(2) + '\x0C' + U16(2) + U32(3) + "xy" + std::string(8, 'r') + "ext" + U16(0) + '\0');
  std::string cells =
      Rec(0x00FD, Cell(0, 0) + U32(0)) + Rec(0x00FD, Cell(0, 1) + U32(1)) + Rec(0x00FD, Cell(0, 2) + U32(2));
  XlsWorkbook b = ParseBiff8Workbook(Workbook(cells, sst));
  EXPECT_EQ(Only(b, 0, 0).text, "abcdé中");
  EXPECT_EQ(Only(b, 0, 1).text, "xy");
  EXPECT_EQ(Only(b, 0, 2).kind, XlsCell::Kind::Text);
  EXPECT_EQ(Only(b, 0, 2).text, "");

  // An index past the table, a count the data cannot hold: damaged.
  EXPECT_THROW(ParseBiff8Workbook(Workbook(Rec(0x00FD, Cell(0, 0) + U32(3)), sst)), XlsError);
  std::string tooMany = Rec(0x00FC, U32(0xFFFFFFFF) + U32(0xFFFFFFFF) + U16(1) + '\0' + "a");
  try {
    ParseBiff8Workbook(Workbook("", tooMany));
    ADD_FAILURE();
  } catch (const XlsError& e) {
    EXPECT_STREQ(e.what(), "工作簿已损坏");
  }
}

TEST(XlsReader, FilesThatAreNoWorkbookOrDamaged) {
  TempDir dir;
  auto reason = [](const std::string& path) -> std::string {
    try {
      ReadXlsWorkbook(path);
      return "read";
    } catch (const XlsError& e) {
      return e.what();
    }
  };
  WriteFile(dir.file("zip.xls"), "PK\x03\x04 an .xlsx renamed");
  EXPECT_EQ(reason(dir.file("zip.xls")), "不是 Excel 97-2003 工作簿");
  EXPECT_EQ(reason(dir.file("missing.xls")).rfind("无法打开 " + dir.file("missing.xls") + "：", 0), 0u);
  // BIFF5 in the stream position of BIFF8: the version is checked.
  EXPECT_THROW(ParseBiff8Workbook(Rec(0x0809, U16(0x0500) + U16(5) + std::string(4, '\0')) + Eof()),
               XlsError);
  try {
    ParseBiff8Workbook(Bof(5) + Rec(0x002F, std::string(6, '\0')) + Eof());
    ADD_FAILURE();
  } catch (const XlsError& e) {
    EXPECT_STREQ(e.what(), "工作簿有密码保护");
  }
  // A sheet offset beyond the stream, a record longer than the stream, a column beyond the format.
  EXPECT_THROW(ParseBiff8Workbook(Bof(5) + Rec(0x0085, U32(999999) + U16(0) + "\x01\x00S") + Eof()),
               XlsError);
  EXPECT_THROW(ParseBiff8Workbook(Bof(5) + U16(0x0085) + U16(500) + "xx"), XlsError);
  EXPECT_THROW(ParseBiff8Workbook(Workbook(Rec(0x0203, U16(0) + U16(300) + U16(15) + F64(1)))), XlsError);

  // Every fixture cut at many points and with bytes flipped: a result or an XlsError.
  for (const char* name :
       {"goods.xls", "goods-libreoffice.xls", "two-sheets.xls", "goods-empty-string-cell.xls"}) {
    const std::string bytes = ReadFile(Fixture(name));
    for (size_t cut = 0; cut < bytes.size(); cut += 97) {
      WriteFile(dir.file("cut.xls"), bytes.substr(0, cut));
      EXPECT_NE(reason(dir.file("cut.xls")), "") << name << " cut at " << cut;
    }
    for (size_t at = 0; at < bytes.size(); at += 13) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0xA5);
      WriteFile(dir.file("flip.xls"), flipped);
      reason(dir.file("flip.xls"));
    }
  }
}
