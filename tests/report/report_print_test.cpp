// Preparation, painting and PDF export: the built-in label and the shipped stock-in layout over small data
// sets, checked in the written PDF (pdfinfo, pdftotext) and by decoding the bars of rendered pages.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

#include "ReportTestSupport.h"
#include "report/QvReport.h"
#include "service/UBarcodeCreate.h"
#include "shell/Dialogs.h"
#include "support/TestSupport.h"

using namespace report;
using qvtest::TableSource;

namespace {

TableSource Goods() {
  return TableSource("frxDBGoods", {"ID", "BarCode", "PluName"},
                     {{"1", "12345678", "Apple"}, {"2", "69012345", "Pear"}, {"3", "00000017", "Plum"}});
}

TableSource BillLines(std::vector<QStringList> rows) {
  return TableSource(
      "frxDBDataset1",
      {"id", "BillNo", "LrDate", "LrTime", "VendorName", "BarCode", "PluName", "Counts", "Price"},
      std::move(rows));
}

QString PdfInfo(const QString& path) {
  return qvtest::RunTool("pdfinfo", {"-box", path});
}

QStringList PageSizes(const QString& path, int pages) {
  QStringList sizes;
  for (int i = 1; i <= pages; ++i) {
    QString info = qvtest::RunTool("pdfinfo", {"-f", QString::number(i), "-l", QString::number(i), path});
    auto m = QRegularExpression("Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts").match(info);
    // PDF page boxes come in whole points: a side is right when it is within half a point.
    auto mm = [](const QString& pts) { return std::round(pts.toDouble() * 25.4 / 72 * 2) / 2; };
    sizes << (m.hasMatch() ? QString::number(mm(m.captured(1)), 'f', 1) + "x" +
                                 QString::number(mm(m.captured(2)), 'f', 1)
                           : QStringLiteral("?"));
  }
  return sizes;
}

int PageCount(const QString& path) {
  auto m = QRegularExpression("Pages:\\s+(\\d+)").match(PdfInfo(path));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The PDF's pages rasterised by poppler, each decoded for Code 128 symbols.
std::vector<std::vector<std::string>> DecodePdfPages(const QString& path, const QString& dir) {
  qvtest::RunTool("pdftoppm", {"-r", "400", "-png", path, dir + "/page"});
  std::vector<std::vector<std::string>> out;
  for (int i = 1;; ++i) {
    QString png;
    for (const char* fmt : {"%1/page-%2.png", "%1/page-0%2.png", "%1/page-00%2.png"}) {
      QString p = QString::fromLatin1(fmt).arg(dir).arg(i);
      if (QFile::exists(p)) png = p;
    }
    if (png.isEmpty()) break;
    out.push_back(qvtest::DecodeCode128(QImage(png)));
  }
  return out;
}

// The characters of a text without its white space, sorted: what a text layer must hold, whatever order
// and spacing the extraction gives.
QString Letters(const QString& text) {
  QString out;
  for (QChar c : text)
    if (!c.isSpace()) out += c;
  std::sort(out.begin(), out.end());
  return out;
}

// Each page's text layer (pdftotext) holds every printed text as it was printed, and nothing else.
void ExpectTextLayerIsThePrintedText(const QString& pdf, const std::vector<PreparedPage>& pages) {
  QStringList layer = qvtest::RunTool("pdftotext", {pdf, "-"}).split('\f');
  ASSERT_GE(layer.size(), static_cast<qsizetype>(pages.size()));
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1) + ":\n" + layer[i].toStdString());
    QString printed;
    for (const auto& item : pages[i].items) {
      if (item.kind == PreparedItem::Kind::Barcode && !item.showText) continue;
      EXPECT_TRUE(layer[i].contains(item.text)) << item.text.toStdString();
      printed += item.text;
    }
    EXPECT_EQ(Letters(layer[i]), Letters(printed));
  }
}

}  // namespace

TEST(ReportPrint, Code128SetsEncodeWhatTheyMayAndDecodeToTheirValues) {
  struct Case {
    const char* type;
    const char* value;
    bool bars;
  };
  const std::vector<Case> cases = {
      {"Code128C", "12345678", true},
      {"Code128C", "1234567", true},
      {"Code128", "6901234567892", true},
      {"Code128", "AB12345678cd", true},
      {"Code128B", "Hello, World", true},
      {"Code128A", "HELLO-42", true},
      {"Code128A", "lower", false},
      {"Code128", "中文", false},
      {"Code128B", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    std::string modules = BarcodeModulesFor(c.type, QString::fromUtf8(c.value));
    EXPECT_EQ(!modules.empty(), c.bars);
    if (modules.empty()) continue;
    PreparedPage page{120, 30, {}};
    PreparedItem item;
    item.kind = PreparedItem::Kind::Barcode;
    item.modules = modules;
    item.box = QRectF(10, 5, modules.size() * kModuleMm, 15);
    item.showText = false;
    page.items.push_back(item);
    auto found = qvtest::DecodeCode128(qvtest::RenderPage(page));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], c.value);
  }
  // Eight digits in set C: start, four pairs, check and stop, 79 modules (about 21 mm at zoom 1).
  EXPECT_EQ(BarcodeModulesFor("Code128C", "12345678").size(), 79u);
  // The mixed encoding starts in set C for a leading run of digits.
  std::string startC;
  Code128Pattern(kCode128StartC, startC);
  EXPECT_EQ(BarcodeModulesFor("Code128", "1234AB").substr(0, 11), startC);
}

TEST(ReportPrint, BuiltInLabelOverThreeGoodsRowsGivesThreeLabelPages) {
  qvtest::TempDir dir;
  TableSource goods = Goods();
  QvReport rep(BuiltInDesign::GoodsLabel);
  rep.AddDataSet(&goods);
  const QString pdf = QString::fromStdString(dir.file("labels.pdf"));
  ASSERT_TRUE(rep.ExportToPdf(pdf));
  ASSERT_EQ(rep.PreparedPages().size(), 3u);
  // Preparation copied the texts: a later change of the rows changes no prepared page.
  goods.rows()[0][2] = "Changed";
  bool named = false;
  for (const auto& item : rep.PreparedPages()[0].items) named |= item.text == "Apple";
  EXPECT_TRUE(named);

  EXPECT_EQ(PageCount(pdf), 3);
  EXPECT_EQ(PageSizes(pdf, 3), QStringList({"40.0x30.0", "40.0x30.0", "40.0x30.0"}));
  QString text = qvtest::RunTool("pdftotext", {"-layout", pdf, "-"});
  QStringList pages = text.split('\f');
  ASSERT_GE(pages.size(), 3);
  EXPECT_TRUE(pages[0].contains("Apple") && pages[0].contains("12345678")) << pages[0].toStdString();
  EXPECT_TRUE(pages[1].contains("Pear") && pages[1].contains("69012345")) << pages[1].toStdString();
  EXPECT_TRUE(pages[2].contains("Plum") && pages[2].contains("00000017")) << pages[2].toStdString();

  auto decoded = DecodePdfPages(pdf, QString::fromStdString(dir.path()));
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[0], std::vector<std::string>{"12345678"});
  EXPECT_EQ(decoded[1], std::vector<std::string>{"69012345"});
  EXPECT_EQ(decoded[2], std::vector<std::string>{"00000017"});
  // The same pages drawn into an image decode alike.
  EXPECT_EQ(qvtest::DecodeCode128(qvtest::RenderPage(rep.PreparedPages()[1])),
            std::vector<std::string>{"69012345"});
}

// The built-in label moves a long code left, and narrows it only when it still does not fit, so that the
// symbol and its quiet zones of ten modules stay on the 40 mm label; a stored template prints as it is.
TEST(ReportPrint, BuiltInLabelKeepsLongCodesInsideTheLabelAndDecodable) {
  struct Case {
    const char* code;
    double left;  // where the symbol starts; 0: wherever it fits
    bool narrowed;
  };
  const std::vector<Case> cases = {
      {"12345678", 9, false},
      {"6901234567892", 0, false},
      {"69012345678929", 0, false},
      {"123456789012345678901", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TableSource goods("frxDBGoods", {"ID", "BarCode", "PluName"}, {{"1", c.code, "Apple"}});
    QvReport rep(BuiltInDesign::GoodsLabel);
    rep.AddDataSet(&goods);
    ASSERT_TRUE(rep.PrepareReport());
    ASSERT_EQ(rep.PreparedPages().size(), 1u);
    const PreparedPage& page = rep.PreparedPages()[0];
    const PreparedItem* bar = nullptr;
    for (const auto& item : page.items)
      if (item.kind == PreparedItem::Kind::Barcode) bar = &item;
    ASSERT_TRUE(bar);
    const double quiet = 10 * bar->moduleMm;
    EXPECT_GE(bar->box.left(), quiet - 1e-9);
    EXPECT_LE(bar->box.right() + quiet, page.width + 1e-9);
    EXPECT_NEAR(bar->box.width(), bar->modules.size() * bar->moduleMm, 1e-9);
    if (c.left > 0) {
      EXPECT_DOUBLE_EQ(bar->box.left(), c.left);
    }
    EXPECT_EQ(bar->moduleMm < kModuleMm, c.narrowed);
    EXPECT_EQ(qvtest::DecodeCode128(qvtest::RenderPage(page)), std::vector<std::string>{c.code});
  }

  // A template of the operator's own places the symbol where it says.
  qvtest::TempDir dir;
  const std::string path = dir.file("Goods.fr3");
  qvtest::WriteFile(path,
                    "<Report Version=\"1\"><Page Width=\"40\" Height=\"30\" LeftMargin=\"0\" TopMargin=\"0\" "
                    "RightMargin=\"0\" BottomMargin=\"0\"><Band Kind=\"MasterData\" DataSet=\"frxDBGoods\" "
                    "Top=\"5\" Height=\"25\"><Barcode Name=\"BarCode1\" Left=\"9\" Top=\"8\" Height=\"15\" "
                    "Type=\"Code128C\" Expression=\"&lt;frxDBGoods.&quot;BarCode&quot;&gt;\"/></Band></Page>"
                    "</Report>");
  TableSource goods("frxDBGoods", {"ID", "BarCode", "PluName"}, {{"1", "6901234567892", "Apple"}});
  QvReport stored(BuiltInDesign::GoodsLabel);
  ASSERT_EQ(stored.LoadFromFile(QString::fromStdString(path)), LoadStatus::Loaded);
  stored.AddDataSet(&goods);
  ASSERT_TRUE(stored.PrepareReport());
  ASSERT_EQ(stored.PreparedPages()[0].items.size(), 1u);
  const PreparedItem& bar = stored.PreparedPages()[0].items[0];
  EXPECT_DOUBLE_EQ(bar.box.left(), 9);
  EXPECT_DOUBLE_EQ(bar.moduleMm, kModuleMm);
}

TEST(ReportPrint, ShippedBillLayoutPrintsOneLabelPerLine) {
  qvtest::TempDir dir;
  TableSource lines = BillLines({
      {"1", "20251018104205837", "2025-10-18", "10:42:05", "东方供应", "6901234567892", "苹果", "3", "4"},
      {"2", "20251018104205837", "2025-10-18", "10:42:05", "东方供应", "6901234567908", "香蕉", "2.5", "12"},
      {"3", "20251018104205837", "2025-10-18", "10:42:05", "东方供应", "6901234567915", "橙子", "12", "7.5"},
  });
  QvReport rep(BuiltInDesign::ReportIn);
  ASSERT_EQ(rep.LoadFromFile(QStringLiteral(QV_SOURCE_DIR "/report/BillIn.fr3")), LoadStatus::Loaded);
  rep.AddDataSet(&lines);
  const QString pdf = QString::fromStdString(dir.file("bill.pdf"));
  ASSERT_TRUE(rep.ExportToPdf(pdf));
  EXPECT_EQ(PageCount(pdf), 3);
  EXPECT_EQ(PageSizes(pdf, 3), QStringList({"106.0x64.0", "106.0x64.0", "106.0x64.0"}));
  QStringList pages = qvtest::RunTool("pdftotext", {pdf, "-"}).split('\f');
  ASSERT_GE(pages.size(), 3);
  const char* names[] = {"苹果", "香蕉", "橙子"};
  const char* counts[] = {"数量：3", "数量：2.5", "数量：12"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto has = [&](const QString& t) { return pages[i].contains(t); };
    EXPECT_TRUE(has("单号：20251018104205837")) << pages[i].toStdString();
    EXPECT_TRUE(has(QString::fromUtf8(names[i]))) << pages[i].toStdString();
    EXPECT_TRUE(has(QString::fromUtf8(counts[i]))) << pages[i].toStdString();
    EXPECT_TRUE(has("供应商：东方供应")) << pages[i].toStdString();
  }
  auto decoded = DecodePdfPages(pdf, QString::fromStdString(dir.path()));
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[0], std::vector<std::string>{"6901234567892"});
  EXPECT_EQ(decoded[2], std::vector<std::string>{"6901234567915"});
}

// Digits after Latin letters, ideographs whose glyphs the CJK font shares with Kangxi radicals (日) and a
// Latin ligature pair: the text layer gives back what was printed, on a bill in the CJK font and on a label
// in Arial with the CJK font as its fallback.
TEST(ReportPrint, PdfTextLayerIsExactlyThePrintedText) {
  if (QStandardPaths::findExecutable("pdftotext").isEmpty()) GTEST_SKIP() << "pdftotext is missing";
  qvtest::TempDir dir;
  TableSource lines = BillLines({
      {"1", "BTEST01", "2025-10-18", "10:42:05", "日光五金 Office", "A1", "日光灯 fine", "3", "4.5"},
      {"2", "BTEST01", "2025-10-18", "10:42:05", "日光五金 Office", "6901234567892", "晒日 A1", "12", "7"},
  });
  QvReport bill(BuiltInDesign::ReportIn);
  ASSERT_EQ(bill.LoadFromFile(QStringLiteral(QV_SOURCE_DIR "/report/BillIn.fr3")), LoadStatus::Loaded);
  bill.AddDataSet(&lines);
  const QString billPdf = QString::fromStdString(dir.file("bill.pdf"));
  ASSERT_TRUE(bill.ExportToPdf(billPdf));
  {
    SCOPED_TRACE("bill");
    ExpectTextLayerIsThePrintedText(billPdf, bill.PreparedPages());
  }
  EXPECT_TRUE(qvtest::RunTool("pdftotext", {billPdf, "-"}).contains("单号：BTEST01"));
  EXPECT_TRUE(qvtest::RunTool("pdftotext", {billPdf, "-"}).contains("日期：2025-10-18"));

  // The ideographs of the first ten Kangxi radicals in a row: a run the map writes as one range.
  TableSource goods("frxDBGoods", {"BarCode", "PluName"},
                    {{"A1", "日光灯 A1"}, {"00000017", "Office fi"}, {"12345678", "一丨丶丿乙亅二亠人儿"}});
  QvReport label(BuiltInDesign::GoodsLabel);
  label.AddDataSet(&goods);
  const QString labelPdf = QString::fromStdString(dir.file("label.pdf"));
  ASSERT_TRUE(label.ExportToPdf(labelPdf));
  SCOPED_TRACE("label");
  ExpectTextLayerIsThePrintedText(labelPdf, label.PreparedPages());
}

TEST(ReportPrint, EmptyDataBuiltInPageAndMissingReferences) {
  qvtest::TempDir dir;
  std::vector<DialogRequest> shown;
  SetDialogHandlerForTesting([&](const DialogRequest& r) {
    shown.push_back(r);
    return true;
  });
  // No rows, and the built-in page: one empty page each.
  TableSource none = BillLines({});
  QvReport shipped(BuiltInDesign::ReportIn);
  shipped.LoadFromFile(QStringLiteral(QV_SOURCE_DIR "/report/BillIn.fr3"));
  shipped.AddDataSet(&none);
  ASSERT_TRUE(shipped.PrepareReport());
  ASSERT_EQ(shipped.PreparedPages().size(), 1u);
  EXPECT_TRUE(shipped.PreparedPages()[0].items.empty());

  QvReport builtIn(BuiltInDesign::ReportIn);
  const QString pdf = QString::fromStdString(dir.file("empty.pdf"));
  ASSERT_TRUE(builtIn.ExportToPdf(pdf));
  EXPECT_EQ(PageCount(pdf), 1);
  EXPECT_EQ(PageSizes(pdf, 1), QStringList({"106.0x64.0"}));

  // An unknown field stops the preparation: its message, and no PDF.
  TableSource wrong("frxDBDataset1", {"id", "BarCode"}, {{"1", "123"}});
  QvReport rep(BuiltInDesign::ReportIn);
  rep.LoadFromFile(QStringLiteral(QV_SOURCE_DIR "/report/BillIn.fr3"));
  rep.AddDataSet(&wrong);
  const QString none_pdf = QString::fromStdString(dir.file("none.pdf"));
  EXPECT_FALSE(rep.ExportToPdf(none_pdf));
  EXPECT_FALSE(QFile::exists(none_pdf));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, QStringLiteral("报表引用了不存在的字段：frxDBDataset1.\"PluName\""));

  // A data set nobody bound.
  shown.clear();
  QvReport label(BuiltInDesign::GoodsLabel);
  EXPECT_FALSE(label.PrepareReport());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, QStringLiteral("报表引用了不存在的数据集：frxDBGoods"));
  SetDialogHandlerForTesting(nullptr);
}

TEST(ReportPrint, RowsFillAPageBelowEachOtherBeforeANewPageStarts) {
  ReportLayout l;
  ReportPage p;
  p.width = 100;
  p.height = 50;  // printable 30 mm: band at 5, rows of 10 mm: two rows per page
  ReportBand b;
  b.dataSet = "ds";
  b.top = 5;
  b.height = 10;
  ReportObject t;
  t.text = "[ds.\"n\"] of [other.\"n\"]";
  t.width = 50;
  b.objects.push_back(t);
  p.band = b;
  l.pages.push_back(p);
  l.pages.push_back(ReportPage{});  // a second page with no band prints once, as A4
  TableSource ds("ds", {"n"}, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}});
  TableSource other("OTHER", {"N"}, {{"x"}, {"y"}});
  auto out = Prepare(l, {&ds, &other});
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  ASSERT_EQ(out.pages.size(), 4u);
  ASSERT_EQ(out.pages[0].items.size(), 2u);
  EXPECT_EQ(out.pages[0].items[0].text, "1 of x");
  EXPECT_DOUBLE_EQ(out.pages[0].items[0].box.top(), 15);
  EXPECT_DOUBLE_EQ(out.pages[0].items[1].box.top(), 25);
  EXPECT_EQ(out.pages[2].items.size(), 1u);
  EXPECT_EQ(out.pages[2].items[0].text, "5 of x");
  EXPECT_EQ(out.pages[3].width, 210);
  EXPECT_TRUE(out.pages[3].items.empty());
}
