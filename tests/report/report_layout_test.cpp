// Loading, checking and saving of .fr3 layouts: each broken file gets its message and leaves the design.
#include <gtest/gtest.h>

#include <QFile>

#include "report/QvReport.h"
#include "report/ReportLayout.h"
#include "shell/Dialogs.h"
#include "support/TestSupport.h"

using namespace report;

namespace {

// Page builds a one-page report whose page is itself valid (100 by 50 with 5 mm margins, so 90 by
// 40 lies between them), so a case can put its single fault in the extra attributes or the inner
// objects and the expected fault comes from there alone.
std::string Page(const std::string& attrs, const std::string& inner = "") {
  return "<Report Version=\"1\"><Page Name=\"P\" Width=\"100\" Height=\"50\" LeftMargin=\"5\" "
         "TopMargin=\"5\" "
         "RightMargin=\"5\" BottomMargin=\"5\" " +
         attrs + ">" + inner + "</Page></Report>";
}

// what goes into SCOPED_TRACE, xml is the whole file as written, and fault is the element or
// attribute name the refusal message must give right after the path line.
struct BrokenCase {
  const char* what;
  std::string xml;
  const char* fault;
};

}  // namespace

TEST(ReportLayout, BrokenFilesAreRefusedWithTheElementAtFaultAndKeepTheDesign) {
  // Five MiB of one character makes the file larger than 4 MiB, and the fault expected for that is
  // the root, Report, not the Text element holding it.
  const std::string bigText(5 * 1024 * 1024, 'x');
  // In "margins leave nothing", 10 plus 9.5 of a page 20 wide leaves 0.5, and the fault is named
  // on RightMargin. In "band past the page", Top 30 plus Height 11 is 41, more than the 40 between
  // Page()'s top and bottom margins.
  const std::vector<BrokenCase> cases = {
      {"not xml", "this is no xml", "XML"},
      {"other root", "<Layout Version=\"1\"/>", "Report"},
      {"version 2", "<Report Version=\"2\"/>", "Report.Version"},
      {"page too wide", "<Report Version=\"1\"><Page Width=\"2001\" Height=\"10\"/></Report>", "Page.Width"},
      {"page height 0", "<Report Version=\"1\"><Page Width=\"10\" Height=\"0\"/></Report>", "Page.Height"},
      {"bad number", "<Report Version=\"1\"><Page Width=\"ten\" Height=\"10\"/></Report>", "Page.Width"},
      {"margins leave nothing",
       "<Report Version=\"1\"><Page Width=\"20\" Height=\"20\" LeftMargin=\"10\" RightMargin=\"9.5\" "
       "TopMargin=\"0\" BottomMargin=\"0\"/></Report>",
       "Page.RightMargin"},
      {"font too big", Page("", "<Text Name=\"T\" Size=\"201\">x</Text>"), "Text.Size"},
      {"object too wide", Page("", "<Text Name=\"T\" Width=\"2500\">x</Text>"), "Text.Width"},
      {"negative top", Page("", "<Text Name=\"T\" Top=\"-1\">x</Text>"), "Text.Top"},
      {"zoom", Page("", "<Barcode Name=\"B\" Zoom=\"11\" Value=\"1\"/>"), "Barcode.Zoom"},
      {"rotation", Page("", "<Barcode Name=\"B\" Rotation=\"45\" Value=\"1\"/>"), "Barcode.Rotation"},
      {"barcode type", Page("", "<Barcode Name=\"B\" Type=\"EAN13\" Value=\"1\"/>"), "Barcode.Type"},
      {"expression", Page("", "<Barcode Name=\"B\" Expression=\"[a.b]\"/>"), "Barcode.Expression"},
      {"second band",
       Page("", "<Band Name=\"A\" Top=\"0\" Height=\"5\"/><Band Name=\"B\" Top=\"5\" Height=\"5\"/>"),
       "Band"},
      {"band past the page", Page("", "<Band Name=\"A\" Top=\"30\" Height=\"11\"/>"), "Band.Height"},
      {"flag", Page("", "<Text Name=\"T\" Bold=\"yes\">x</Text>"), "Text.Bold"},
      {"colour", Page("", "<Text Name=\"T\" Color=\"red\">x</Text>"), "Text.Color"},
      {"alignment", Page("", "<Text Name=\"T\" HAlign=\"Middle\">x</Text>"), "Text.HAlign"},
      {"orientation", Page("Orientation=\"Upright\""), "Page.Orientation"},
      {"over 4 MiB", Page("", "<Text Name=\"T\">" + bigText + "</Text>"), "Report"},
  };
  // Each of the 1001 Text objects is valid alone, so only their number can be at fault, and the
  // case expects Page as the element named.
  std::string many;
  for (int i = 0; i < 1001; ++i) many += "<Text Name=\"T\">x</Text>";

  qvtest::TempDir dir;
  std::vector<DialogRequest> shown;
  // The handler records each dialog and answers true instead of showing anything, so every load's
  // messages can be counted and read; it is set back to nullptr at the end of the test.
  SetDialogHandlerForTesting([&](const DialogRequest& r) {
    shown.push_back(r);
    return true;
  });
  QvReport rep(BuiltInDesign::GoodsLabel);
  // A copy of the design before any load; each refused load must leave rep.Layout() equal to it.
  const ReportLayout builtIn = rep.Layout();
  auto all = cases;
  all.push_back({"1001 objects", Page("", many), "Page"});
  for (const auto& c : all) {
    SCOPED_TRACE(c.what);
    // Every case writes the same path, replacing the previous case's file before loading.
    const std::string path = dir.file("broken.fr3");
    qvtest::WriteFile(path, c.xml);
    // Cleared per case so that exactly one dialog is required from this load alone.
    shown.clear();
    EXPECT_EQ(rep.LoadFromFile(QString::fromStdString(path)), LoadStatus::Refused);
    ASSERT_EQ(shown.size(), 1u);
    // The message is the fixed prefix, the path and CRLF, followed by the fault name; startsWith
    // lets any further detail follow the name.
    const QString expected = QStringLiteral("报表模板无法打开：") + QString::fromStdString(path) + "\r\n";
    EXPECT_TRUE(shown[0].text.startsWith(expected + QString::fromLatin1(c.fault)))
        << shown[0].text.toStdString();
    EXPECT_EQ(shown[0].title, AppTitle());
    EXPECT_EQ(rep.Layout(), builtIn);
    // The file name stays empty because no load in this test has succeeded.
    EXPECT_TRUE(rep.FileName().isEmpty());
  }

  // An unreadable file (a folder by that name) is refused the same way.
  shown.clear();
  // The temporary directory itself exists under that path but cannot be read as a file, and gives
  // one dialog.
  EXPECT_EQ(rep.LoadFromFile(QString::fromStdString(dir.path())), LoadStatus::Refused);
  EXPECT_EQ(shown.size(), 1u);
  // A missing file is no error and changes nothing.
  shown.clear();
  // A path that does not exist yields Missing, with no dialog and the design unchanged.
  EXPECT_EQ(rep.LoadFromFile(QString::fromStdString(dir.file("none.fr3"))), LoadStatus::Missing);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(rep.Layout(), builtIn);
  SetDialogHandlerForTesting(nullptr);
}

// Field-by-field checks of the two built-in designs, and a load of the shipped BillIn.fr3 through
// LoadLayoutFile.
TEST(ReportLayout, BuiltInDesignsAndTheShippedFileHoldWhatTheFormsPrint) {
  ReportLayout in = QvReport::BuiltInLayout(BuiltInDesign::ReportIn);
  ASSERT_EQ(in.pages.size(), 1u);
  EXPECT_EQ(in.pages[0].width, 106);
  EXPECT_EQ(in.pages[0].height, 64);
  EXPECT_EQ(in.pages[0].leftMargin, 10);
  EXPECT_EQ(in.pages[0].bottomMargin, 10);
  // The ReportIn built-in page has no band.
  EXPECT_FALSE(in.pages[0].band);

  ReportLayout label = QvReport::BuiltInLayout(BuiltInDesign::GoodsLabel);
  ASSERT_EQ(label.pages.size(), 1u);
  const auto& p = label.pages[0];
  EXPECT_EQ(p.width, 40);
  EXPECT_EQ(p.height, 30);
  EXPECT_EQ(p.topMargin, 0);
  ASSERT_TRUE(p.band);
  // The band repeats over the data set of this name.
  EXPECT_EQ(p.band->dataSet, "frxDBGoods");
  EXPECT_EQ(p.band->top, 5);
  EXPECT_EQ(p.band->height, 25);
  ASSERT_EQ(p.band->objects.size(), 2u);
  const auto& bar = p.band->objects[0];
  EXPECT_EQ(bar.kind, ReportObject::Kind::Barcode);
  EXPECT_EQ(bar.type, "Code128C");
  EXPECT_EQ(bar.expression, "<frxDBGoods.\"BarCode\">");
  EXPECT_EQ(bar.left, 9);
  EXPECT_EQ(bar.top, 8);
  EXPECT_EQ(bar.height, 15);
  EXPECT_EQ(bar.ratio, 2);
  EXPECT_EQ(bar.font, "Arial");
  EXPECT_EQ(bar.size, 8);
  // It keeps a long code on the label, and so does the template saved from it.
  EXPECT_TRUE(bar.keepInside);
  // Serialize then parse: keepInside must survive the save.
  auto saved = ParseLayout(SerializeLayout(label));
  ASSERT_TRUE(saved.layout);
  EXPECT_TRUE(saved.layout->pages[0].band->objects[0].keepInside);
  const auto& name = p.band->objects[1];
  EXPECT_EQ(name.text, "[frxDBGoods.\"PluName\"]");
  EXPECT_EQ(name.width, 25);
  EXPECT_EQ(name.size, 9);

  // QV_SOURCE_DIR is pasted into the literal, so the shipped file in the source tree is read, not
  // a copy.
  auto shipped = LoadLayoutFile(QStringLiteral(QV_SOURCE_DIR "/report/BillIn.fr3"));
  // On failure the load's message is printed with the assertion.
  ASSERT_EQ(shipped.status, LoadStatus::Loaded) << shipped.message.toStdString();
  ASSERT_TRUE(shipped.layout.pages[0].band);
  EXPECT_EQ(shipped.layout.pages[0].band->dataSet, "frxDBDataset1");
  EXPECT_EQ(shipped.layout.pages[0].band->height, 44);
  EXPECT_EQ(shipped.layout.pages[0].width, 106);
}

TEST(ReportLayout, SaveThenLoadGivesTheSameLayoutUnknownPartsIncluded) {
  // The XML holds parts the layout has no fields for: Author on Report, a Script element, Paper
  // and Frame attributes and a Picture with Data; the counts below show Script kept in the
  // layout's extraChildren and Picture in the band's.
  const QByteArray xml =
      "<Report Version=\"1\" Author=\"x\"><Script>ignored &amp; kept</Script>"
      "<Page Name=\"P\" Width=\"80.5\" Height=\"50\" LeftMargin=\"2\" TopMargin=\"3\" RightMargin=\"4\" "
      "BottomMargin=\"5\" Orientation=\"Landscape\" Paper=\"9\">"
      "<Text Name=\"Title\" Left=\"1\" Top=\"1\" Width=\"40\" Height=\"6\" Font=\"Arial\" Size=\"12\" "
      "Bold=\"1\" "
      "HAlign=\"Center\" VAlign=\"Bottom\" WordWrap=\"1\" Color=\"#FF0000\" Frame=\"all\">Head "
      "&lt;1&gt;</Text>"
      "<Band Kind=\"MasterData\" Name=\"B\" DataSet=\"ds\" Top=\"10\" Height=\"12.25\" Stretch=\"1\">"
      "<Barcode Name=\"C\" Left=\"2\" Top=\"1\" Height=\"9\" Type=\"Code128B\" "
      "Expression=\"&lt;ds.&quot;F&quot;&gt;\" "
      "Ratio=\"3\" Zoom=\"1.5\" Rotation=\"90\" ShowText=\"0\" Size=\"7\"/>"
      "<Picture Name=\"Logo\" Left=\"1\"><Data>AAAA</Data></Picture>"
      "</Band></Page></Report>";
  auto first = ParseLayout(xml);
  ASSERT_TRUE(first.layout) << first.fault.toStdString();
  const ReportLayout& l = *first.layout;
  EXPECT_TRUE(l.pages[0].landscape);
  // Entities are decoded on parse, so "Head &lt;1&gt;" becomes "Head <1>".
  EXPECT_EQ(l.pages[0].objects[0].text, "Head <1>");
  EXPECT_EQ(l.pages[0].objects[0].hAlign, HAlign::Center);
  EXPECT_EQ(l.pages[0].band->objects[0].rotation, 90);
  EXPECT_EQ(l.pages[0].band->objects[0].zoom, 1.5);
  EXPECT_EQ(l.pages[0].band->extraChildren.size(), 1u);
  EXPECT_EQ(l.extraChildren.size(), 1u);

  QByteArray saved = SerializeLayout(l);
  auto second = ParseLayout(saved);
  ASSERT_TRUE(second.layout) << second.fault.toStdString();
  // The second parse must equal the first layout, and the unknown parts must appear in the saved
  // text.
  EXPECT_EQ(*second.layout, l);
  EXPECT_TRUE(saved.contains("Paper=\"9\""));
  EXPECT_TRUE(saved.contains("Frame=\"all\""));
  EXPECT_TRUE(saved.contains("<Data>AAAA</Data>"));
  EXPECT_TRUE(saved.contains("Author=\"x\""));
  // Saving the reparsed layout gives byte-identical output, so a second round trip changes
  // nothing.
  EXPECT_EQ(SerializeLayout(*second.layout), saved);
}
