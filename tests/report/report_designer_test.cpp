// The designer and the preview as real widgets (offscreen): add, move, save as and reopen; the question on
// closing with changes; a save that can't be written; screenshots into the build folder.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTest>
#include <QToolButton>

#include "ReportTestSupport.h"
#include "report/QvReport.h"
#include "report/QvReportDesigner.h"
#include "report/QvReportPreview.h"
#include "shell/Dialogs.h"
#include "support/TestSupport.h"

using namespace report;

namespace {

// Root passes every permission check; for the time of a test its thread gives up that power, so that a
// read-only folder is read-only for it too.
class NoPermissionOverride {
 public:
  NoPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~NoPermissionOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

QString ShotPath(const QString& name) {
  QDir().mkpath(QStringLiteral(QV_BINARY_DIR "/screenshots"));
  return QStringLiteral(QV_BINARY_DIR "/screenshots/") + name;
}

QPoint ToCanvas(DesignCanvas* c, QPointF mm) {
  return QPoint(static_cast<int>(20 + mm.x() * c->PixelsPerMm()),
                static_cast<int>(20 + mm.y() * c->PixelsPerMm()));
}

}  // namespace

TEST(ReportDesigner, AddMoveSaveAsReopenAndTheCloseQuestion) {
  qvtest::TempDir dir;
  qvtest::TableSource goods("frxDBGoods", {"BarCode", "PluName"}, {{"69012345", "Apple"}});
  QvReport rep(BuiltInDesign::GoodsLabel);
  rep.AddDataSet(&goods);
  const QString defaultPath = QString::fromStdString(dir.file("Goods.fr3"));
  auto designer = std::make_unique<QvReportDesigner>(&rep, defaultPath);
  QvReportDesigner& d = *designer;
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.windowTitle(), QStringLiteral("报表设计"));
  EXPECT_FALSE(d.btnAddBand->isEnabled());  // the label's page has its band

  QTest::mouseClick(d.btnAddText, Qt::LeftButton);
  QTest::mouseClick(d.btnAddBarcode, Qt::LeftButton);
  const auto& band = *d.Layout().pages[0].band;
  ASSERT_EQ(band.objects.size(), 4u);
  EXPECT_EQ(band.objects[2].kind, ReportObject::Kind::Text);
  EXPECT_EQ(band.objects[3].kind, ReportObject::Kind::Barcode);
  EXPECT_EQ(band.objects[3].expression, "<frxDBGoods.\"BarCode\">");
  EXPECT_TRUE(d.Modified());

  // Drag the label's barcode (9, 8 in the band at 5) by 3 mm right and 2 mm down, taking it below the new
  // objects at the band's corner.
  DesignCanvas* canvas = d.Canvas();
  QPoint from = ToCanvas(canvas, QPointF(20, 20));
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
  ASSERT_EQ(d.Selection().kind, DesignSelection::Kind::Object);
  ASSERT_EQ(d.Selection().index, 0);
  QMouseEvent move(
      QEvent::MouseMove,
      from + QPoint(static_cast<int>(3 * canvas->PixelsPerMm()), static_cast<int>(2 * canvas->PixelsPerMm())),
      canvas->mapToGlobal(from), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &move);
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, from);
  const auto& moved = d.Layout().pages[0].band->objects[0];
  EXPECT_NEAR(moved.left, 12, 0.3);
  EXPECT_NEAR(moved.top, 10, 0.3);
  // An arrow key moves it 0.5 mm; nothing leaves the page (79 modules of 0.2646 mm).
  const double left = moved.left;
  QTest::keyClick(canvas, Qt::Key_Right);
  EXPECT_DOUBLE_EQ(d.Layout().pages[0].band->objects[0].left, left + 0.5);
  for (int i = 0; i < 100; ++i) QTest::keyClick(canvas, Qt::Key_Right);
  const auto& edge = d.Layout().pages[0].band->objects[0];
  EXPECT_LE(edge.left + 79 * kModuleMm, 40.0 + 1e-6);
  EXPECT_GT(edge.left, 18.5);

  d.grab().save(ShotPath("report_designer.png"));

  const QString saved = QString::fromStdString(dir.file("label.fr3"));
  ASSERT_TRUE(d.SaveAs(saved));
  EXPECT_FALSE(d.Modified());
  EXPECT_EQ(d.FileName(), saved);
  auto reopened = LoadLayoutFile(saved);
  ASSERT_EQ(reopened.status, LoadStatus::Loaded) << reopened.message.toStdString();
  EXPECT_EQ(reopened.layout, d.Layout());

  // Closing with changes asks; Cancel keeps the window, No closes it and the report keeps the design.
  QTest::keyClick(canvas, Qt::Key_Up);
  EXPECT_TRUE(d.Modified());
  std::vector<QString> asked;
  DialogChoice answer = DialogChoice::Cancel;
  SetDialogChoiceHandlerForTesting([&](const DialogRequest& r) {
    asked.push_back(r.text);
    return answer;
  });
  d.close();
  EXPECT_TRUE(d.isVisible());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], QStringLiteral("报表已修改，是否保存？"));
  answer = DialogChoice::No;
  d.close();
  EXPECT_FALSE(d.isVisible());
  SetDialogChoiceHandlerForTesting(nullptr);
  rep.SetLayout(d.Layout(), d.FileName());
  EXPECT_EQ(rep.Layout().pages[0].band->objects.size(), 4u);
}

TEST(ReportDesigner, ASaveThatCantBeWrittenShowsItsErrorAndKeepsTheOldFile) {
  qvtest::TempDir dir;
  QDir().mkpath(QString::fromStdString(dir.file("ro")));
  const std::string target = dir.file("ro/Goods.fr3");
  qvtest::WriteFile(target, "old layout");
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
  std::vector<DialogRequest> shown;
  SetDialogHandlerForTesting([&](const DialogRequest& r) {
    shown.push_back(r);
    return true;
  });
  {
    QvReport rep(BuiltInDesign::GoodsLabel);
    QvReportDesigner d(&rep, QString::fromStdString(target));
    d.AddText();
    NoPermissionOverride asUser;
    EXPECT_FALSE(d.Save());
    EXPECT_TRUE(d.Modified());
  }
  chmod(dir.file("ro").c_str(), 0755);
  SetDialogHandlerForTesting(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].text.isEmpty());
  EXPECT_EQ(qvtest::ReadFile(target), "old layout");
  EXPECT_EQ(QDir(QString::fromStdString(dir.file("ro"))).entryList(QDir::Files).size(), 1);
}

TEST(ReportDesigner, NewDesignIsA4WithTenMillimetreMargins) {
  QvReport rep(BuiltInDesign::ReportIn);
  QvReportDesigner d(&rep, QStringLiteral("/nonexistent/BillIn.fr3"));
  d.NewDesign();
  const auto& p = d.Layout().pages[0];
  EXPECT_EQ(p.width, 210);
  EXPECT_EQ(p.height, 297);
  EXPECT_EQ(p.leftMargin, 10);
  EXPECT_EQ(p.bottomMargin, 10);
  EXPECT_FALSE(p.landscape);
  EXPECT_TRUE(d.btnAddBand->isEnabled());
}

TEST(ReportPreview, ShowsThePreparedPagesAtFullSizeAndExportsThem) {
  qvtest::TempDir dir;
  qvtest::TableSource goods("frxDBGoods", {"BarCode", "PluName"},
                            {{"12345678", "Apple"}, {"87654321", "Pear"}});
  QvReport rep(BuiltInDesign::GoodsLabel);
  rep.AddDataSet(&goods);
  ASSERT_TRUE(rep.PrepareReport());
  QPrinter printer(QPrinter::HighResolution);
  QvReportPreview preview(rep.PreparedPages(), &printer);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  ASSERT_NE(preview.PreviewWidget(), nullptr);
  EXPECT_DOUBLE_EQ(preview.PreviewWidget()->zoomFactor(), 1.0);
  EXPECT_EQ(preview.PreviewWidget()->pageCount(), 2);
  EXPECT_EQ(preview.ExportPdfAction()->text(), QStringLiteral("导出PDF"));
  preview.grab().save(ShotPath("report_preview.png"));
  const QString pdf = QString::fromStdString(dir.file("preview.pdf"));
  ASSERT_TRUE(preview.ExportPdf(pdf));
  EXPECT_TRUE(qvtest::RunTool("pdftotext", {pdf, "-"}).contains("Pear"));
}
