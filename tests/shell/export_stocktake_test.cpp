// The stock-take text export: the line layout (padding, signs, delimiters, order numbers, line ends) and the
// file written from `exp` and `PdBill` of a real database, byte for byte in the ANSI code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/CommonRoutines.h"
#include "dac/Query.h"
#include "platform/TextCodec.h"
#include "shell/ExpPdData.h"
#include "shell/Unitmain.h"

namespace {

const LocalDateTime kNow{2024, 3, 15, 9, 30, 5, 120};

// Layout with only a comma delimiter; every other field keeps its default, which the cases below
// show as no signs, no order number and no line end.
ExportLayout Plain() {
  ExportLayout l;
  l.delimiter = ",";
  return l;
}

// Each case formats one line from values, widths and a line number and compares it with the exact
// text, so padding, trimming and signs are checked together.
TEST(ExportLine, PaddingSignsAndAdditions) {
  struct Case {
    const char* name;
    ExportLayout layout;
    std::vector<std::string> values;
    std::vector<int64_t> widths;
    int64_t line;
    std::string text;
  };
  ExportLayout signs = Plain();
  signs.leftSign = "[";
  signs.rightSign = "]";
  ExportLayout tab = Plain();
  // Delimiter item 1 with no custom text; the "Tab is one space" case expects a single space
  // between values.
  tab.delimiter = ExportDelimiter(ExportKind::StockTake, 1, "");
  ExportLayout order3 = signs;
  order3.addOrder = true;
  order3.orderLenText = "3";
  // Width "0" and the non-integer "x" below both drop the order column for a stock take, so only
  // "[a]" is left.
  ExportLayout orderOff = order3;
  orderOff.orderLenText = "0";
  ExportLayout orderBad = order3;
  orderBad.orderLenText = "x";
  // With both line-end flags set, the line ends in CR then LF: "a\r\n".
  ExportLayout ends = Plain();
  ends.addEnter = true;
  ends.addWrap = true;
  const Case cases[] = {
      {"width pads", Plain(), {"12"}, {6}, 1, "12    "},
      {"longer kept whole", Plain(), {"1234567"}, {6}, 1, "1234567"},
      {"characters counted", Plain(), {"可乐"}, {6}, 1, "可乐    "},
      {"trimmed first", Plain(), {"  7 \t"}, {3}, 1, "7  "},
      {"no width", Plain(), {"a", "b"}, {0, 0}, 1, "a,b"},
      {"signs around padding", signs, {"1", "x"}, {3, 0}, 1, "[1  ],[x]"},
      {"Tab is one space", tab, {"a", "b"}, {0, 0}, 1, "a b"},
      {"order padded", order3, {"a"}, {0}, 7, "[007],[a]"},
      {"order kept whole", order3, {"a"}, {0}, 1000, "[1000],[a]"},
      {"order width 0", orderOff, {"a"}, {0}, 7, "[a]"},
      {"order width no integer", orderBad, {"a"}, {0}, 7, "[a]"},
      {"CR then LF", ends, {"a"}, {0}, 1, "a\r\n"},
  };
  // The case name is streamed into the failure message, so a failing row names itself.
  for (const auto& c : cases)
    EXPECT_EQ(FormatExportLine(c.layout, c.values, c.widths, c.line), c.text) << c.name;
  // The bill lists' export stops on an order width that is no integer.
  ExportLayout listOrderBad = orderBad;
  // The same non-integer order width that a stock take drops makes the bill list kind throw.
  listOrderBad.kind = ExportKind::BillList;
  EXPECT_THROW(FormatExportLine(listOrderBad, {"a"}, {0}, 7), std::runtime_error);
}

TEST(ExportLine, DelimiterItems) {
  // Item 0 is a comma and item 2 is "?" whatever custom text is given; item 3 gives the custom
  // text back as ";" for a stock take, and whole for a bill list.
  EXPECT_EQ(ExportDelimiter(ExportKind::StockTake, 0, "x"), ",");
  EXPECT_EQ(ExportDelimiter(ExportKind::StockTake, 2, "x"), "?");
  EXPECT_EQ(ExportDelimiter(ExportKind::StockTake, 3, " ;\t"), ";");
  EXPECT_EQ(ExportDelimiter(ExportKind::BillList, 3, " ;\t"), " ;\t");
}

// Each exp row gives field, width and content; the Order row adds no column, the "other" row's
// content is bound as :S2 rather than written into the SQL, and aliases S1.. follow the kept rows,
// so widths come out as 0, 2, 5.
TEST(ExportQuery, ColumnsFollowExpRowsAndBindTexts) {
  const ExpQuery q = BuildExpQuery(
      {{"barcode", 0, "barcode"}, {"Order", 3, "3"}, {"other", 2, "12'A"}, {"Counts", 5, "Counts"}}, " B1 ");
  EXPECT_EQ(q.sql, "SELECT barcode AS S1,:S2 AS S2,Counts AS S3 FROM PdBill WHERE BillNo = :BillNo");
  EXPECT_EQ(q.params, (std::vector<std::pair<std::string, std::string>>{{"S2", "12'A"}, {"BillNo", "B1"}}));
  EXPECT_EQ(q.widths, (std::vector<int64_t>{0, 2, 5}));
  // A list with only the Order row, or a field that is not a bare column name, throws instead of
  // building SQL.
  EXPECT_THROW(BuildExpQuery({{"Order", 3, "3"}}, "B1"), std::runtime_error);
  EXPECT_THROW(BuildExpQuery({{"barcode, (SELECT 1)", 0, ""}}, "B1"), std::runtime_error);
}

class StockTakeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is fixed at kNow, so every export in this fixture is named PD20240315093005.TXT
    // unless that name is taken.
    SetLocalClockForTesting([] { return kNow; });
    qvtest::CreateSchemaDatabase(dir.file("DB/QvInOut.db"));
    conn = dac::CreateConnection(TForm_main::LocalConnectionString(dir.file("DB/QvInOut.db")));
    conn->Open();
    std::filesystem::create_directories(dir.file("out"));
    // Two rows for B1 and one for B2; B1's second count is the text '6', which the byte test
    // expects to be written as 6.
    Exec(
        "INSERT INTO PdBill (BillNo, BarCode, PluName, Counts, VendorCode) VALUES "
        "('B1', 'B01', '矿泉水', 24, 'V'), ('B2', 'X', 'x', 1, 'V'), ('B1', 'B02', '面包', '6', 'V')");
  }
  // The clock is reset so that later tests see the real time.
  void TearDown() override { SetLocalClockForTesting({}); }
  void Exec(const std::string& sql) {
    dac::Query q(conn.get());
    q.SetSQL(sql);
    q.ExecSQL();
  }
  // Runs the export with a new query on the fixture's connection and returns the path that was
  // written.
  std::string Export(const ExportLayout& layout, const std::string& folder, const std::string& billNo) {
    dac::Query q(conn.get());
    return WriteStockTakeExport(q, layout, folder, billNo);
  }

  qvtest::TempDir dir;
  std::unique_ptr<dac::Connection> conn;
};

TEST_F(StockTakeFile, TheExampleByteForByte) {
  Exec(
      "INSERT INTO exp (field, content) VALUES ('barcode', 'barcode'), ('pluname', 'pluname'), "
      "('Counts', 'Counts')");
  ExportLayout layout = Plain();
  layout.leftSign = "[";
  layout.rightSign = "]";
  // The title is written as the first line, followed by CRLF.
  layout.title = "盘点单";
  const std::string path = Export(layout, dir.file("out"), "B1");
  EXPECT_EQ(path, dir.file("out/PD20240315093005.TXT"));
  // The expected text is converted to the ANSI code page, so the file must hold those bytes and
  // not UTF-8.
  EXPECT_EQ(qvtest::ReadFile(path), Utf8ToAnsi("盘点单\r\n[B01],[矿泉水],[24]\r\n[B02],[面包],[6]\r\n"));
  EXPECT_EQ(qvtest::ReadFile(path).substr(0, 6), "\xC5\xCC\xB5\xE3\xB5\xA5");  // 盘点单 in GBK, no BOM
}

// Columns follow the order of the exp rows (Order, other, vendorcode, barcode); an empty or NULL
// len means no padding, so "12'A" pads to 5 and "B01" pads to 4.
TEST_F(StockTakeFile, WidthsOrderNumbersAndFixedTextFromExp) {
  Exec(
      "INSERT INTO exp (field, len, content) VALUES ('Order', NULL, '2'), ('other', 5, '12''A'), "
      "('vendorcode', '', 'vendorcode'), ('barcode', 4, 'barcode')");
  ExportLayout layout = Plain();
  // A blank title writes no title line.
  layout.title = "   ";
  layout.addOrder = true;
  layout.orderLenText = "2";
  layout.addEnter = true;
  // addEnter puts CR at the end of the line and the file adds its own CRLF, which gives "\r\r\n".
  EXPECT_EQ(qvtest::ReadFile(Export(layout, dir.file("out/"), "B1")),
            "01,12'A ,V,B01 \r\r\n02,12'A ,V,B02 \r\r\n");
}

TEST_F(StockTakeFile, AnExportThatCannotRunWritesNothingAndSaysWhy) {
  ExportLayout layout = Plain();
  // Returns "wrote <path>" on success and the exception text on failure, so each check shows which
  // of the two happened.
  auto failure = [&](const std::string& folder) {
    try {
      return "wrote " + Export(layout, folder, "B1");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(failure(dir.file("out")), "没有设置导出内容");  // no field chosen
  Exec("INSERT INTO exp (field, content) VALUES ('Order', '3')");
  EXPECT_EQ(failure(dir.file("out")), "没有设置导出内容");  // only the order number
  Exec("INSERT INTO exp (field, content) VALUES ('barcode', 'barcode')");
  // A blank folder is checked before the folder's existence: it returns an empty path without
  // throwing.
  EXPECT_EQ(Export(layout, "", "B1"), "");  // a blank folder means no export, and is no failure
  // The message is the file path followed by the system's error text.
  EXPECT_EQ(failure(dir.file("missing")),
            dir.file("missing/PD20240315093005.TXT") + ": No such file or directory");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
  Exec("INSERT INTO exp (field, content) VALUES ('nosuchcolumn', 'x')");
  // A column that does not exist fails in the query with the database's message, and the folder
  // stays empty, so no file is created before the query runs.
  EXPECT_EQ(failure(dir.file("out")), "no such column: nosuchcolumn");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
}

// The shop's import reads the PD<second> names, so a taken second moves on to the next free one.
TEST_F(StockTakeFile, AnExportInATakenSecondGoesToTheNextFreeOne) {
  Exec("INSERT INTO exp (field, content) VALUES ('barcode', 'barcode')");
  const std::string first = Export(Plain(), dir.file("out"), "B1");
  // The first export took second 05 and the clock has not moved, so the next export skips 05 and
  // the file placed by hand at 06, and lands on 07.
  qvtest::WriteFile(dir.file("out/PD20240315093006.TXT"), "placed by hand");
  const std::string second = Export(Plain(), dir.file("out"), "B2");
  EXPECT_EQ(first, dir.file("out/PD20240315093005.TXT"));
  EXPECT_EQ(second, dir.file("out/PD20240315093007.TXT"));
  EXPECT_EQ(qvtest::ReadFile(first), "B01\r\nB02\r\n");
  EXPECT_EQ(qvtest::ReadFile(second), "X\r\n");
  EXPECT_EQ(qvtest::ReadFile(dir.file("out/PD20240315093006.TXT")), "placed by hand");

  // The fractional 900 ms plays no part in the name; with 23:59:59 taken, the next second moves
  // into the next day, month and year: 20250101000000.
  SetLocalClockForTesting([] { return LocalDateTime{2024, 12, 31, 23, 59, 59, 900}; });
  qvtest::WriteFile(dir.file("out/PD20241231235959.TXT"), "");
  EXPECT_EQ(Export(Plain(), dir.file("out"), "B2"), dir.file("out/PD20250101000000.TXT"));
}

}  // namespace
