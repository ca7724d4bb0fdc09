// The designer and the preview as real widgets (offscreen): add, move, save as and reopen; the question on
// closing with changes; a save that can't be written; the page fitted and zoomed, the captions, where new
// objects go; the preview's page counter and zoom; screenshots into the build folder.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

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
  return c->ToPixels(mm).toPoint();
}

// The captions of the property panel, top to bottom.
QStringList PropertyCaptions(QvReportDesigner& d) {
  QStringList out;
  for (int i = 0; i < d.formProps->rowCount(); ++i)
    if (auto* item = d.formProps->itemAt(i, QFormLayout::LabelRole))
      if (auto* label = qobject_cast<QLabel*>(item->widget())) out << label->text();
  return out;
}

// An object's rectangle in the pixels of the canvas.
QRectF ObjectPixels(DesignCanvas* c, const ReportPage& page, bool inBand, const ReportObject& o) {
  QRectF mm = c->ObjectRectMm(page, inBand, o);
  return QRectF(c->ToPixels(mm.topLeft()), c->ToPixels(mm.bottomRight()));
}

// A new object lies inside the band, on none of the others.
void ExpectPlacedFree(DesignCanvas* c, const ReportPage& page, size_t index) {
  SCOPED_TRACE("object " + std::to_string(index));
  const auto& objects = page.band->objects;
  QRectF r = c->ObjectRectMm(page, true, objects[index]);
  QRectF band(page.leftMargin, page.topMargin + page.band->top, page.PrintableWidth(), page.band->height);
  EXPECT_TRUE(band.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(r));
  for (size_t j = 0; j < objects.size(); ++j) {
    if (j != index) {
      EXPECT_FALSE(r.intersects(c->ObjectRectMm(page, true, objects[j]))) << j;
    }
  }
}

void CtrlWheel(QWidget* w, QPoint at, int delta) {
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::ControlModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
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

  // Drag the label's barcode (9, 8 in the band at 5) by 3 mm right and 2 mm down, at a point the new
  // objects leave free.
  DesignCanvas* canvas = d.Canvas();
  QPoint from = ToCanvas(canvas, QPointF(12, 16));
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

TEST(ReportDesigner, OpensWithThePageFittedChineseCaptionsAndTheBandNamedBesideIt) {
  qvtest::TableSource goods("frxDBGoods", {"BarCode", "PluName"}, {{"69012345", "Apple"}});
  QvReport rep(BuiltInDesign::GoodsLabel);
  rep.AddDataSet(&goods);
  QvReportDesigner d(&rep, QStringLiteral("/nonexistent/Goods.fr3"));
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  DesignCanvas* canvas = d.Canvas();
  const ReportPage& page = d.Layout().pages[0];

  // The whole 40 x 30 mm page in the view, as large as the view allows one way.
  QWidget* view = d.canvasArea->viewport();
  QRectF pagePx(canvas->mapTo(view, canvas->ToPixels({0, 0}).toPoint()),
                canvas->mapTo(view, canvas->ToPixels({page.width, page.height}).toPoint()));
  EXPECT_TRUE(QRectF(view->rect()).contains(pagePx)) << pagePx.width() << "x" << pagePx.height();
  EXPECT_TRUE(canvas->width() > 0.9 * view->width() || canvas->height() > 0.9 * view->height())
      << canvas->width() << "x" << canvas->height() << " in " << view->width() << "x" << view->height();
  EXPECT_GT(canvas->PixelsPerMm(), 3 * canvas->logicalDpiX() / 25.4);
  d.grab().save(ShotPath("report_designer_fitted.png"));

  // The band's name is written where no object is.
  QRectF caption = canvas->BandCaptionRect();
  EXPECT_FALSE(caption.isEmpty());
  for (const auto& o : page.band->objects)
    EXPECT_FALSE(caption.intersects(ObjectPixels(canvas, page, true, o)));

  // Captions in the operator's words for the page, the band, a text and a barcode.
  struct Case {
    DesignSelection selection;
    QStringList some;
  };
  const std::vector<Case> cases = {
      {{DesignSelection::Kind::Page, false, -1}, {"名称", "宽度", "高度", "左边距", "上边距", "方向"}},
      {{DesignSelection::Kind::Band, true, -1}, {"名称", "数据集", "高度"}},
      {{DesignSelection::Kind::Object, true, 1},
       {"文本", "字体", "字号", "颜色", "粗体", "水平对齐", "自动换行"}},
      {{DesignSelection::Kind::Object, true, 0}, {"条码类型", "表达式", "旋转", "字体"}},
  };
  for (const auto& c : cases) {
    d.Select(c.selection);
    QStringList captions = PropertyCaptions(d);
    SCOPED_TRACE(captions.join(' ').toStdString());
    for (const auto& want : c.some) EXPECT_TRUE(captions.contains(want)) << want.toStdString();
    for (const auto& caption : captions)
      EXPECT_FALSE(caption.contains(QRegularExpression("[A-Za-z]"))) << caption.toStdString();
  }
  d.Select({DesignSelection::Kind::Page, false, -1});
  auto* orientation = d.findChild<QComboBox*>("propOrientation");
  ASSERT_NE(orientation, nullptr);
  EXPECT_EQ(orientation->currentText(), "纵向");
  orientation->setCurrentIndex(1);
  EXPECT_TRUE(d.Layout().pages[0].landscape);

  // Ctrl and the wheel zoom about the point under the cursor; the wheel alone does not zoom.
  const double fitted = canvas->PixelsPerMm();
  const QPoint at = canvas->ToPixels({20, 15}).toPoint();
  const QPoint atInView = canvas->mapTo(view, at);
  CtrlWheel(canvas, at, 120);
  EXPECT_NEAR(canvas->PixelsPerMm(), fitted * 1.25, 1e-9);
  EXPECT_LE((canvas->mapTo(view, canvas->ToPixels({20, 15}).toPoint()) - atInView).manhattanLength(), 2);
  QWheelEvent plain(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &plain);
  EXPECT_NEAR(canvas->PixelsPerMm(), fitted * 1.25, 1e-9);
  CtrlWheel(canvas, at, -120);
  EXPECT_NEAR(canvas->PixelsPerMm(), fitted, 1e-9);
  // Beside the page too.
  const QPoint beside(2, 2);
  ASSERT_FALSE(canvas->geometry().contains(beside));
  CtrlWheel(view, beside, -120);
  EXPECT_NEAR(canvas->PixelsPerMm(), fitted / 1.25, 1e-9);
  CtrlWheel(view, beside, 120);
  EXPECT_NEAR(canvas->PixelsPerMm(), fitted, 1e-9);
  EXPECT_EQ(d.btnZoomIn->text(), "放大");
  EXPECT_EQ(d.btnZoomOut->text(), "缩小");
  QTest::mouseClick(d.btnZoomOut, Qt::LeftButton);
  EXPECT_NEAR(canvas->PixelsPerMm(), fitted / 1.25, 1e-9);
  QTest::mouseClick(d.btnZoomIn, Qt::LeftButton);
  QTest::mouseClick(d.btnZoomIn, Qt::LeftButton);
  EXPECT_NEAR(canvas->PixelsPerMm(), fitted * 1.25, 1e-9);
}

TEST(ReportDesigner, NewObjectsGoToAFreeSpotOfTheBandOnScreen) {
  qvtest::TableSource goods("frxDBGoods", {"BarCode", "PluName"}, {{"69012345", "Apple"}});
  QvReport rep(BuiltInDesign::GoodsLabel);
  rep.AddDataSet(&goods);
  QvReportDesigner d(&rep, QStringLiteral("/nonexistent/Goods.fr3"));
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  DesignCanvas* canvas = d.Canvas();

  // The label's band has room for a text beside its name field and barcode.
  QTest::mouseClick(d.btnAddText, Qt::LeftButton);
  ASSERT_EQ(d.Layout().pages[0].band->objects.size(), 3u);
  ExpectPlacedFree(canvas, d.Layout().pages[0], 2);
  QCoreApplication::processEvents();
  d.grab().save(ShotPath("report_designer_added.png"));

  // On a new A4 page with a band: texts and barcodes side by side, none on another.
  d.NewDesign();
  d.AddBand();
  ASSERT_TRUE(d.Layout().pages[0].band.has_value());
  for (int i = 0; i < 3; ++i) {
    d.AddText();
    d.AddBarcode();
  }
  const ReportPage& page = d.Layout().pages[0];
  ASSERT_EQ(page.band->objects.size(), 6u);
  for (size_t i = 0; i < page.band->objects.size(); ++i) ExpectPlacedFree(canvas, page, i);
  d.grab().save(ShotPath("report_designer_a4.png"));

  // Zoomed in and scrolled to the band's right end, a new text lands in the part on screen.
  for (int i = 0; i < 4; ++i) d.ZoomIn();
  d.canvasArea->verticalScrollBar()->setValue(0);
  d.canvasArea->horizontalScrollBar()->setValue(d.canvasArea->horizontalScrollBar()->maximum());
  const QRectF shown = canvas->VisibleMm();
  d.AddText();
  ASSERT_EQ(d.Layout().pages[0].band->objects.size(), 7u);
  ExpectPlacedFree(canvas, d.Layout().pages[0], 6);
  QRectF placed = canvas->ObjectRectMm(d.Layout().pages[0], true, d.Layout().pages[0].band->objects[6]);
  EXPECT_TRUE(shown.contains(placed))
      << placed.left() << "," << placed.top() << " shown from " << shown.left() << "," << shown.top();
}

namespace {

// A page of the preview in the view's pixels, without the shadow around it.
QRect PaperPixels(QGraphicsView* view, QGraphicsItem* page) {
  const QRectF box = page->boundingRect();
  const double shadow = -box.left();
  QRectF paper = page->mapRectToScene(QRectF(0, 0, box.width() - 2 * shadow, box.height() - 2 * shadow));
  return view->mapFromScene(paper).boundingRect();
}

// Two goods labels of the built-in design, prepared.
std::vector<PreparedPage> TwoGoodsLabels() {
  qvtest::TableSource goods("frxDBGoods", {"BarCode", "PluName"},
                            {{"12345678", "Apple"}, {"87654321", "Pear"}});
  QvReport rep(BuiltInDesign::GoodsLabel);
  rep.AddDataSet(&goods);
  EXPECT_TRUE(rep.PrepareReport());
  return rep.PreparedPages();
}

// The preview's own toolbar: the page number edit and the fit actions.
QLineEdit* PageNumberEdit(QvReportPreview& preview) {
  for (auto* e : preview.findChild<QToolBar*>()->findChildren<QLineEdit*>())
    if (!qobject_cast<QComboBox*>(e->parentWidget())) return e;
  return nullptr;
}

}  // namespace

TEST(ReportPreview, CounterShowsThePageAtTheTopAndFullSizeIsNoFit) {
  qvtest::TableSource lines(
      "frxDBDataset1",
      {"id", "BillNo", "LrDate", "LrTime", "VendorName", "BarCode", "PluName", "Counts", "Price"},
      {{"1", "B1", "2025-10-18", "10:42:05", "东方", "6901234567892", "苹果", "3", "4"},
       {"2", "B1", "2025-10-18", "10:42:05", "东方", "6901234567908", "香蕉", "2", "5"},
       {"3", "B1", "2025-10-18", "10:42:05", "东方", "6901234567915", "橙子", "1", "6"}});
  QvReport rep(BuiltInDesign::ReportIn);
  ASSERT_EQ(rep.LoadFromFile(QStringLiteral(QV_SOURCE_DIR "/report/BillIn.fr3")), LoadStatus::Loaded);
  rep.AddDataSet(&lines);
  ASSERT_TRUE(rep.PrepareReport());
  QPrinter printer(QPrinter::HighResolution);
  QvReportPreview preview(rep.PreparedPages(), &printer);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  preview.grab().save(ShotPath("report_preview_pages.png"));
  QPrintPreviewWidget* w = preview.PreviewWidget();
  ASSERT_NE(w, nullptr);
  EXPECT_DOUBLE_EQ(w->zoomFactor(), 1.0);
  for (const char* name : {"fitPageAction", "fitWidthAction"}) {
    auto* fit = preview.findChild<QAction*>(name);
    ASSERT_NE(fit, nullptr) << name;
    EXPECT_FALSE(fit->isChecked()) << name;
  }

  // The pages top to bottom in the view's pixels.
  auto* view = w->findChild<QGraphicsView*>();
  ASSERT_NE(view, nullptr);
  std::vector<QRect> pages;
  auto layout = [&] {
    pages.clear();
    for (auto* item : view->scene()->items()) pages.push_back(PaperPixels(view, item));
    std::sort(pages.begin(), pages.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  };
  layout();
  ASSERT_EQ(pages.size(), 3u);
  QLineEdit* counter = PageNumberEdit(preview);
  ASSERT_NE(counter, nullptr);
  EXPECT_GE(pages[0].top(), 0);  // page 1 at the top, whole
  EXPECT_EQ(counter->text(), "1");
  EXPECT_EQ(w->currentPage(), 1);

  // In a lower window, scrolled so that page 2 begins at the top of the view, and back.
  preview.resize(900, 450);
  QCoreApplication::processEvents();
  QScrollBar* down = view->verticalScrollBar();
  layout();
  down->setValue(down->value() + pages[1].top() - 5);
  layout();
  ASSERT_LE(pages[1].top(), 10);
  EXPECT_EQ(counter->text(), "2");
  EXPECT_EQ(w->currentPage(), 2);
  down->setValue(down->minimum());
  EXPECT_EQ(counter->text(), "1");
  EXPECT_EQ(w->currentPage(), 1);

  // The fit buttons still fit.
  auto* fitPage = preview.findChild<QAction*>("fitPageAction");
  fitPage->trigger();
  EXPECT_TRUE(fitPage->isChecked());
  EXPECT_EQ(w->zoomMode(), QPrintPreviewWidget::FitInView);
}

// 适应页面 on a page that already fits at 100 % makes it fill the view, and the zoom box says so; Qt's own
// fit leaves a page alone once the view holds it whole.
TEST(ReportPreview, FitPageFillsTheViewWithAPageThatAlreadyFits) {
  QPrinter printer(QPrinter::HighResolution);
  QvReportPreview preview(TwoGoodsLabels(), &printer);
  preview.resize(900, 700);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  QPrintPreviewWidget* w = preview.PreviewWidget();
  ASSERT_NE(w, nullptr);
  auto* view = w->findChild<QGraphicsView*>();
  ASSERT_NE(view, nullptr);
  auto* zoomBox = preview.findChild<QToolBar*>()->findChild<QComboBox*>();
  ASSERT_NE(zoomBox, nullptr);
  auto current = [&] {
    for (QGraphicsItem* item : view->scene()->items())
      if (PaperPixels(view, item).intersects(view->viewport()->rect())) return PaperPixels(view, item);
    return QRect();
  };
  ASSERT_TRUE(view->viewport()->rect().contains(current()));

  auto* fitPage = preview.findChild<QAction*>("fitPageAction");
  ASSERT_NE(fitPage, nullptr);
  fitPage->trigger();
  QCoreApplication::processEvents();
  EXPECT_TRUE(fitPage->isChecked());
  EXPECT_EQ(w->zoomMode(), QPrintPreviewWidget::FitInView);
  EXPECT_GT(w->zoomFactor(), 1.5);
  EXPECT_NE(zoomBox->currentText(), QStringLiteral("100.0%"));
  // The page fills the view across or down, less the margin of Qt's fit, and is whole.
  const QRect page = current(), shown = view->viewport()->rect();
  EXPECT_TRUE(shown.adjusted(-2, -2, 2, 2).contains(page));
  EXPECT_TRUE(page.width() >= shown.width() * 0.8 || page.height() >= shown.height() * 0.8)
      << page.width() << "x" << page.height() << " in " << shown.width() << "x" << shown.height();
  preview.grab().save(ShotPath("report_preview_fit_page.png"));
}

// At 100 % on screen the digits under a barcode come out whole: as low as the same text drawn with room to
// spare beside it.
TEST(ReportPreview, DigitsUnderABarcodeAreWholeAtFullSize) {
  const QString digits = QStringLiteral("6901234567892");
  PreparedPage page{100, 30, {}};
  PreparedItem bars;
  bars.kind = PreparedItem::Kind::Barcode;
  bars.font = QStringLiteral("Noto Sans CJK SC");
  bars.size = 8;
  bars.text = digits;
  bars.modules = BarcodeModulesFor("Code128", digits);
  const double length = bars.modules.size() * kModuleMm;
  bars.box = QRectF(5, 5, length, 12);
  page.items.push_back(bars);
  const double textTop = 5 + 12 - 8 * 25.4 / 72 * 1.25;  // below the bars
  PreparedItem spare;
  spare.font = bars.font;
  spare.size = 8;
  spare.text = digits;
  spare.hAlign = HAlign::Center;
  spare.box = QRectF(55, textTop, length, 10);
  page.items.push_back(spare);

  QPrinter printer(QPrinter::HighResolution);
  QvReportPreview preview({page}, &printer);
  preview.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  auto* view = preview.PreviewWidget()->findChild<QGraphicsView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->scene()->items().size(), 1);
  const QRect pagePx = PaperPixels(view, view->scene()->items()[0]);
  const QImage shot = view->viewport()->grab().toImage();
  shot.save(ShotPath("report_preview_digits.png"));
  const double ppm = pagePx.width() / page.width;
  // The lowest row with ink under the bars, in pixels from the text's top.
  auto lowestInk = [&](double leftMm) {
    const int top = static_cast<int>(pagePx.top() + (textTop + 0.3) * ppm);
    const int bottom = static_cast<int>(pagePx.top() + 27 * ppm);
    int lowest = -1;
    for (int y = top; y < bottom && y < shot.height(); ++y)
      for (int x = static_cast<int>(pagePx.left() + leftMm * ppm);
           x < static_cast<int>(pagePx.left() + (leftMm + length) * ppm); ++x)
        if (qGray(shot.pixel(x, y)) < 128) lowest = y;
    return lowest < 0 ? -1 : lowest - top;
  };
  const int barcodeText = lowestInk(5), plainText = lowestInk(55);
  ASSERT_GT(plainText, 0);
  EXPECT_NEAR(barcodeText, plainText, 1);
}

TEST(ReportPreview, ShowsThePreparedPagesAtFullSizeAndExportsThem) {
  qvtest::TempDir dir;
  QPrinter printer(QPrinter::HighResolution);
  QvReportPreview preview(TwoGoodsLabels(), &printer);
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
