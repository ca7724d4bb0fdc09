// The .xls writer: what it writes reads back in our reader and in LibreOffice; and workbooks LibreOffice
// writes (formula results, a large shared string table) read back in our reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <filesystem>
#include <sstream>

#include "TestSupport.h"
#include "platform/XlsReader.h"
#include "platform/XlsWriter.h"

using qvtest::ReadFile;
using qvtest::TempDir;
using qvtest::WriteFile;

namespace {

XlsCell T(const std::string& s) {
  return XlsCell::Text(s);
}
XlsCell N(double v) {
  return XlsCell::Number(v);
}

// Concatenates n copies of unit, so n = 0 gives "" and the length is in bytes: Repeat("长", 10000)
// is 30000 bytes of UTF-8.
std::string Repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Walks only the cells that were written, so any extra cell the reader finds beyond them goes
// unchecked; the sheet name must match exactly.
void ExpectSameCells(const XlsOutSheet& written, const XlsSheet& read) {
  EXPECT_EQ(read.name, written.name);
  for (size_t r = 0; r < written.rows.size(); ++r)
    for (size_t c = 0; c < written.rows[r].size(); ++c) {
      const XlsCell& w = written.rows[r][c];
      const XlsCell* got = read.Find(r, c);
      // An Empty cell must read back as no cell at all, unlike T(""), which is a text cell of
      // length zero.
      if (w.kind == XlsCell::Kind::Empty) {
        EXPECT_EQ(got, nullptr) << r << "," << c;
        continue;
      }
      // ASSERT returns from this helper on failure, so the dereferences below never see a null
      // pointer or a cell of another kind.
      ASSERT_NE(got, nullptr) << r << "," << c;
      ASSERT_EQ(got->kind, w.kind) << r << "," << c;
      if (w.kind == XlsCell::Kind::Text) {
        // substr counts bytes, so only the first kMaxXlsTextChars bytes of a written text are
        // expected back.
        EXPECT_EQ(got->text, w.text.substr(0, kMaxXlsTextChars)) << r << "," << c;
      } else {
        // Doubles are compared with ==, so values such as -0.1 and 1e-7 must come back bit for
        // bit.
        EXPECT_EQ(got->number, w.number) << r << "," << c;
      }
    }
}

// soffice --headless with a profile of its own: whether it is installed, whether it succeeded, and what it
// printed.
struct SofficeRun {
  bool installed = false;
  bool ok = false;
  std::string output;
};

// dir is used as a prefix with no separator added, so the profile and the log land inside it only
// if it ends in '/'.
SofficeRun RunSoffice(const std::string& dir, const std::vector<std::string>& args) {
  SofficeRun run;
  const char* candidates[] = {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"};
  std::string program;
  for (const char* c : candidates)
    if (access(c, X_OK) == 0) program = c;
  if (program.empty()) return run;
  run.installed = true;
  // -env:UserInstallation points soffice at a profile inside dir, so a run does not use the user's
  // own profile.
  std::vector<std::string> argv{program, "-env:UserInstallation=file://" + dir + "profile", "--headless",
                                "--norestore"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string log = dir + "soffice.log";
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    // Opened in the child after fork; if it fails, soffice writes to the streams it inherited and
    // the log stays as it was.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execv(a[0], a.data());
    // Reached only when execv fails; _exit skips the atexit handlers the child shares with the
    // test process, and 127 makes run.ok false.
    _exit(127);
  }
  int status = 0;
  // A failed fork (pid -1) skips the wait and leaves status 0, but run.ok still comes out false
  // through the pid > 0 check.
  if (pid > 0) waitpid(pid, &status, 0);
  run.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.output = ReadFile(log);
  // The raw wait status is appended undecoded, so an exit code of 1 shows as 256 on Linux.
  if (!run.ok) run.output += "\n(exit status " + std::to_string(status) + ")";
  return run;
}

// Quotes toggle quoted mode, commas end fields and '\n' ends rows. Inside quotes, commas and
// newlines stay in the field; a quote met in the middle of an unquoted field also opens quoting.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quoted) {
      // A doubled quote inside quotes stands for one: "可乐,""罐装""" gives 可乐,"罐装".
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        field += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (ch == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
    } else if (ch != '\r') {
      field += ch;
    }
  }
  // Keeps the last field of a text that does not end in '\n'. If the text does end in '\n', the
  // row opened after it stays empty and is popped below, so "a,b\n" gives one row.
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// Five rows of mixed cases followed by 3000 numbered rows, 3005 rows in all. Barcodes appear both
// as text and as a number, and a comma and quotes test CSV quoting. Leading and trailing blanks
// must survive.
XlsOutSheet Sample() {
  XlsOutSheet s{"Sheet1", {}};
  s.rows.push_back({T("条码"), T("名称"), T("数量"), T("备注")});
  s.rows.push_back({T("6901234567892"), T("矿泉水"), N(24), T("")});
  s.rows.push_back({T("6920202888883"), T("可乐,\"罐装\""), N(2.5), XlsCell()});
  s.rows.push_back({N(6954767412345), XlsCell(), N(-0.1), T("  前后空白  ")});
  // The 40000 x's are cut by the writer to kMaxXlsTextChars.
  s.rows.push_back({T(Repeat("长", 10000)), T(Repeat("x", 40000)), N(1e-7), T("end")});
  // Enough distinct strings to take the shared string table over several CONTINUE records.
  for (int i = 0; i < 3000; ++i) s.rows.push_back({T("商品名称" + std::to_string(i)), N(i)});
  return s;
}

}  // namespace

TEST(XlsWriter, RoundTripThroughOurReader) {
  TempDir dir;
  std::vector<XlsOutSheet> sheets{Sample(), {"第二页", {{T("a"), N(1)}}}};
  std::string error;
  ASSERT_TRUE(WriteXlsWorkbook(dir.file("out.xls"), sheets, error)) << error;
  XlsWorkbook back = ReadXlsWorkbook(dir.file("out.xls"));
  ASSERT_EQ(back.sheets.size(), 2u);
  ExpectSameCells(sheets[0], back.sheets[0]);
  ExpectSameCells(sheets[1], back.sheets[1]);
  // Row 4, column 1 holds the 40000 x's.
  EXPECT_EQ(back.sheets[0].Find(4, 1)->text.size(), kMaxXlsTextChars);  // cut at the format's limit

  // A tiny workbook still has Excel's stream layout, and 65,536 rows fill a sheet exactly.
  const std::string stream = BuildBiff8Workbook({{"S", {{T("x")}}}});
  EXPECT_EQ(stream.size(), 4096u);
  XlsOutSheet full{"Sheet1", {}}, rest{"Sheet2", {}};
  // The rows are numbered 0 to 65535, so the last one holds 65535 and "r" + 65535 % 100, that is
  // "r35".
  for (int i = 0; i < 65536; ++i) full.rows.push_back({N(i), T("r" + std::to_string(i % 100))});
  // With the full sheet this makes 70000 rows, split over two sheets.
  for (int i = 0; i < 4464; ++i) rest.rows.push_back({N(i)});
  ASSERT_TRUE(WriteXlsWorkbook(dir.file("big.xls"), {full, rest}, error)) << error;
  back = ReadXlsWorkbook(dir.file("big.xls"));
  ASSERT_EQ(back.sheets.size(), 2u);
  EXPECT_EQ(back.sheets[0].RowCount(), 65536u);
  EXPECT_EQ(back.sheets[0].Find(65535, 0)->number, 65535);
  EXPECT_EQ(back.sheets[0].Find(65535, 1)->text, "r35");
  EXPECT_EQ(back.sheets[1].RowCount(), 4464u);
}

// Every kind of cell and text the writer meets: the sample above, texts that need the wide form, are cut
// or hold bytes that are no UTF-8, rows of more than 256 columns and a sheet name longer than the format's.
std::vector<XlsOutSheet> EdgeSheets() {
  // The sheet name is 40 CJK characters.
  XlsOutSheet edges{Repeat("名", 40), {}};
  std::vector<XlsCell> wide;
  // Every third column is text ("c" plus c % 7, so c = 9 gives "c2") and the rest are numbers c *
  // 0.25 (c = 7 gives 1.75).
  for (int c = 0; c < 300; ++c) wide.push_back(c % 3 ? N(c * 0.25) : T("c" + std::to_string(c % 7)));
  edges.rows.push_back(wide);
  // Holds bytes that are not valid UTF-8, a truncated sequence, two empty texts next to an Empty
  // cell, and a number near the double's limit.
  edges.rows.push_back({T("\xff\xfe bad \xc3"), T("é à"), T("😀 astral"), T(""), T(""), XlsCell(), N(-1e300)});
  // Each 😀 is outside the BMP (four UTF-8 bytes, a surrogate pair in UTF-16), so a cut can fall
  // between the two halves of a character.
  edges.rows.push_back({T(Repeat("😀", 20000)), T(Repeat("é", 9000)), T(Repeat("长", 33000))});
  edges.rows.push_back({});
  // i % 1500 repeats names: 0–499 occur four times and 500–1499 three times, so the shared string
  // table must merge duplicates.
  for (int i = 0; i < 5000; ++i)
    edges.rows.push_back({T("商品名称" + std::to_string(i % 1500)), N(i), T(std::to_string(i))});
  // The third sheet has no rows at all.
  return {Sample(), edges, {"S3", {}}};
}

std::string Sha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The bytes the writer has always written for these sheets: a faster writer must not change one of them.
TEST(XlsWriter, TheBytesWrittenStayTheSame) {
  // Both the stream size and its SHA-256 are fixed, so any change to a single output byte fails
  // here.
  const std::vector<XlsOutSheet> sheets = EdgeSheets();
  const std::string stream = BuildBiff8Workbook(sheets);
  EXPECT_EQ(stream.size(), 614430u);
  EXPECT_EQ(Sha256(stream), "5e33f3506d93993b6341da76025ce338ba5c67b96a746f35a9ce07c0084db55e");
  TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteXlsWorkbook(dir.file("out.xls"), sheets, error)) << error;
  const std::string file = ReadFile(dir.file("out.xls"));
  EXPECT_EQ(file.size(), 621056u);
  EXPECT_EQ(Sha256(file), "a4be015f3e31013ed3e2037f20617f298e7c830e3575c621048587047589d75a");
}

TEST(XlsWriter, FailureLeavesTheOldFile) {
  TempDir dir;
  WriteFile(dir.file("old.xls"), "old");
  std::filesystem::create_directory(dir.file("old.xls.d"));
  std::string error;
  // The parent folder does not exist, so the write must fail and the error must name the path.
  EXPECT_FALSE(WriteXlsWorkbook(dir.file("none/x.xls"), {Sample()}, error));
  EXPECT_NE(error.find("none/x.xls"), std::string::npos);
  // The file inside makes old.xls.d a folder that is not empty.
  WriteFile(dir.file("old.xls.d/keep"), "k");
  EXPECT_FALSE(WriteXlsWorkbook(dir.file("old.xls.d"), {Sample()}, error));  // a folder in its place
  EXPECT_EQ(ReadFile(dir.file("old.xls")), "old");
  size_t entries = 0;
  // Exactly old.xls and old.xls.d may remain, so neither failed write leaves a partial or
  // temporary file behind.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(XlsWriter, LibreOfficeReadsWhatWeWrite) {
  TempDir dir;
  const XlsOutSheet sheet = Sample();
  std::string error;
  ASSERT_TRUE(WriteXlsWorkbook(dir.file("out.xls"), {sheet}, error)) << error;
  // soffice writes out.csv next to out.xls in dir, and ParseCsv undoes its quoting.
  const SofficeRun run = RunSoffice(dir.path(), {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1",
                                                 "--outdir", dir.path(), dir.file("out.xls")});
  // Checked only after the attempt, because RunSoffice is what tells whether soffice is present.
  if (!run.installed) GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is not installed";
  ASSERT_TRUE(run.ok) << run.output;
  ASSERT_TRUE(std::filesystem::exists(dir.file("out.csv"))) << run.output;
  const auto rows = ParseCsv(ReadFile(dir.file("out.csv")));
  ASSERT_EQ(rows.size(), sheet.rows.size());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"条码", "名称", "数量", "备注"}));
  // The number 24 comes back as "24" and the empty text as an empty field.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"6901234567892", "矿泉水", "24", ""}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"6920202888883", "可乐,\"罐装\"", "2.5", ""}));
  // The 13-digit number must print in full, not in exponent form.
  EXPECT_EQ(rows[3][0], "6954767412345");
  EXPECT_EQ(rows[3][2], "-0.1");
  EXPECT_EQ(rows[3][3], "  前后空白  ");
  // Column 0 is compared whole, while column 1 comes back cut to kMaxXlsTextChars.
  EXPECT_EQ(rows[4][0], Repeat("长", 10000));
  EXPECT_EQ(rows[4][1].size(), kMaxXlsTextChars);
  // Row 3004 is the fifth sample row plus i = 2999.
  EXPECT_EQ(rows[3004][0], "商品名称2999");
  EXPECT_EQ(rows[3004][1], "2999");
}

// Builds a flat ODF spreadsheet whose first row holds formulas with number, text, boolean, error
// and empty-text results. soffice converts it to .xls, and our reader must read those stored
// results along with 3000 distinct strings.
TEST(XlsWriter, WorkbooksLibreOfficeWritesReadBack) {
  TempDir dir;
  std::ostringstream rows;
  // Escaping is not needed here, because the strings are fixed CJK text and digits.
  for (int i = 0; i < 3000; ++i)
    rows << "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>文字" << i
         << "</text:p></table:table-cell></table:table-row>\n";
  const std::string fods =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
      "<office:body><office:spreadsheet><table:table table:name=\"Sheet1\">"
      "<table:table-row>"
      "<table:table-cell table:formula=\"of:=1+1.5\" office:value-type=\"float\" office:value=\"2.5\"/>"
      "<table:table-cell table:formula=\"of:=&quot;ab&quot;&amp;&quot;c&quot;\" office:value-type=\"string\" "
      "><text:p>abc</text:p></table:table-cell>"
      "<table:table-cell table:formula=\"of:=1=1\" office:value-type=\"boolean\" "
      "office:boolean-value=\"true\"/>"
      "<table:table-cell table:formula=\"of:=1/0\"/>"
      "<table:table-cell table:formula=\"of:=&quot;&quot;\" office:value-type=\"string\" "
      "><text:p/></table:table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"6901234567892\"/>"
      "</table:table-row>\n" +
      rows.str() + "</table:table></office:spreadsheet></office:body></office:document>\n";
  WriteFile(dir.file("in.fods"), fods);
  const SofficeRun run = RunSoffice(
      dir.path(), {"--convert-to", "xls:MS Excel 97", "--outdir", dir.path(), dir.file("in.fods")});
  if (!run.installed) GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is not installed";
  ASSERT_TRUE(run.ok) << run.output;
  ASSERT_TRUE(std::filesystem::exists(dir.file("in.xls"))) << run.output;
  XlsWorkbook b = ReadXlsWorkbook(dir.file("in.xls"));
  ASSERT_GE(b.sheets.size(), 1u);
  const XlsSheet& s = b.sheets[0];
  ASSERT_NE(s.Find(0, 0), nullptr);
  EXPECT_EQ(s.Find(0, 0)->number, 2.5);
  ASSERT_NE(s.Find(0, 1), nullptr);
  EXPECT_EQ(s.Find(0, 1)->text, "abc");
  ASSERT_NE(s.Find(0, 2), nullptr);
  EXPECT_EQ(s.Find(0, 2)->kind, XlsCell::Kind::Boolean);
  EXPECT_TRUE(s.Find(0, 2)->boolean);
  ASSERT_NE(s.Find(0, 3), nullptr);
  EXPECT_EQ(s.Find(0, 3)->kind, XlsCell::Kind::Error);
  EXPECT_EQ(XlsErrorText(s.Find(0, 3)->error), "#DIV/0!");
  ASSERT_NE(s.Find(0, 4), nullptr);
  EXPECT_EQ(s.Find(0, 4)->kind, XlsCell::Kind::Text);
  // A formula giving "" must read as a text cell of length zero, not as a missing cell.
  EXPECT_EQ(s.Find(0, 4)->text, "");
  EXPECT_EQ(s.Find(0, 5)->number, 6901234567892.0);
  // Data rows start at 1 because row 0 holds the formulas.
  for (int i : {0, 1234, 2999}) {
    ASSERT_NE(s.Find(1 + i, 0), nullptr) << i;
    EXPECT_EQ(s.Find(1 + i, 0)->text, "文字" + std::to_string(i));
  }
}
