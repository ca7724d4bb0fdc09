#include "report/QvReportDesigner.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "report/QvReport.h"
#include "report/QvReportPreview.h"
#include "report/ReportPaint.h"
#include "shell/Dialogs.h"

using report::ReportBand;
using report::ReportLayout;
using report::ReportObject;
using report::ReportPage;

namespace {

// Arrow keys move by half a millimetre, and each wheel step or zoom button scales by 1.25, so two
// steps in give 1.5625 times.
constexpr double kArrowStepMm = 0.5;
constexpr double kHandleMm = 1.5;
constexpr int kCanvasBorderPx = 20;
constexpr int kCaptionGapPx = 6;
constexpr double kMinViewZoom = 0.1, kMaxViewZoom = 20, kZoomStep = 1.25;

// Rounds to a tenth of a millimetre: 12.34 becomes 12.3 and 12.36 becomes 12.4.
double Snap(double mm) {
  return std::round(mm * 10) / 10;
}

// The origin of an object's coordinates on its page.
QPointF ObjectOrigin(const ReportPage& page, bool inBand) {
  // Page objects are measured from the margins; band objects from the left margin and from the
  // band's top within the top margin.
  double y = page.topMargin + (inBand && page.band ? page.band->top : 0);
  return QPointF(page.leftMargin, y);
}

// A barcode's length is its module count, at least 20, times the module width and zoom; with a
// zoom of 2, 11 modules still count as 20. At 90° or 270° the length runs down the page and the
// stored height becomes the width.
double ObjectWidth(const ReportObject& o, const QString& value) {
  if (o.kind == ReportObject::Kind::Text) return o.width;
  auto modules = report::BarcodeModulesFor(o.type, value);
  double length = std::max<double>(modules.size(), 20) * report::kModuleMm * o.zoom;
  return (o.rotation == 90 || o.rotation == 270) ? o.height : length;
}

double ObjectHeight(const ReportObject& o, const QString& value) {
  if (o.kind == ReportObject::Kind::Text) return o.height;
  auto modules = report::BarcodeModulesFor(o.type, value);
  double length = std::max<double>(modules.size(), 20) * report::kModuleMm * o.zoom;
  return (o.rotation == 90 || o.rotation == 270) ? length : o.height;
}

// Keeps every object of the page within the page's edges.
bool OnPage(const QvReportDesigner& d, const ReportPage& page) {
  auto inside = [&](const ReportObject& o, bool inBand) {
    QPointF origin = ObjectOrigin(page, inBand);
    QString value = d.DesignValue(o);
    return origin.x() + o.left + ObjectWidth(o, value) <= page.width + 1e-6 &&
           origin.y() + o.top + ObjectHeight(o, value) <= page.height + 1e-6;
  };
  for (const auto& o : page.objects)
    if (!inside(o, false)) return false;
  if (page.band)
    for (const auto& o : page.band->objects)
      if (!inside(o, true)) return false;
  return true;
}

// With keyboard tracking off, a typed value is reported once when it is entered and not on each
// keystroke, so each commit sees a whole number.
QDoubleSpinBox* Spin(double value, double lo, double hi, int decimals = 1) {
  auto* s = new QDoubleSpinBox;
  s->setRange(lo, hi);
  s->setDecimals(decimals);
  s->setSingleStep(decimals > 1 ? 0.1 : 0.5);
  s->setValue(value);
  s->setKeyboardTracking(false);
  return s;
}

}  // namespace

// The canvas starts without a parent; the scroll area takes it in setWidget.
DesignCanvas::DesignCanvas(QvReportDesigner* designer) : QWidget(nullptr), designer_(designer) {
  setObjectName(QStringLiteral("designCanvas"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xC8, 0xC8, 0xC8));
  setPalette(pal);
}

// At 96 logical dpi and zoom 1 this gives 96 / 25.4 ≈ 3.78 pixels per millimetre.
double DesignCanvas::PixelsPerMm() const {
  return logicalDpiX() / 25.4 * zoom_;
}

// The zoom is clamped to 0.1–20, and the resize makes the scroll area's ranges follow the new
// size.
void DesignCanvas::SetZoom(double zoom) {
  zoom_ = std::clamp(zoom, kMinViewZoom, kMaxViewZoom);
  resize(sizeHint());
  update();
}

QString DesignCanvas::BandCaption() const {
  const auto& page = designer_->Layout().pages[designer_->PageIndex()];
  if (!page.band) return {};
  return page.band->dataSet.isEmpty() ? page.band->name
                                      : page.band->name + QStringLiteral(": ") + page.band->dataSet;
}

// The left border widens so the band caption fits with a gap on each side.
int DesignCanvas::LeftBorder() const {
  const QString caption = BandCaption();
  if (caption.isEmpty()) return kCanvasBorderPx;
  return std::max(kCanvasBorderPx, fontMetrics().horizontalAdvance(caption) + 2 * kCaptionGapPx);
}

// The page in pixels, rounded up, plus the borders on each side.
QSize DesignCanvas::sizeHint() const {
  const auto& page = designer_->Layout().pages[designer_->PageIndex()];
  return QSize(static_cast<int>(std::ceil(page.width * PixelsPerMm())) + LeftBorder() + kCanvasBorderPx,
               static_cast<int>(std::ceil(page.height * PixelsPerMm())) + 2 * kCanvasBorderPx);
}

// ToPixels and ToMm are inverses around the border corner, which moves when the band caption
// widens the left border.
QPointF DesignCanvas::ToPixels(QPointF mm) const {
  return QPointF(LeftBorder(), kCanvasBorderPx) + mm * PixelsPerMm();
}

QPointF DesignCanvas::ToMm(QPointF px) const {
  return (px - QPointF(LeftBorder(), kCanvasBorderPx)) / PixelsPerMm();
}

QRectF DesignCanvas::BandCaptionRect() const {
  const auto& page = designer_->Layout().pages[designer_->PageIndex()];
  const QString caption = BandCaption();
  if (caption.isEmpty()) return {};
  const QFontMetrics fm = fontMetrics();
  const double width = fm.horizontalAdvance(caption);
  QPointF bandTop = ToPixels(QPointF(0, page.topMargin + page.band->top));
  // The caption is right-aligned to end kCaptionGapPx left of the page edge at the band's top,
  // inside the left border.
  return QRectF(bandTop.x() - kCaptionGapPx - width, bandTop.y(), width, fm.height());
}

// Empty while the canvas is not shown; the placement code then searches the whole room.
QRectF DesignCanvas::VisibleMm() const {
  QRect shown = visibleRegion().boundingRect();
  if (shown.isEmpty()) return {};
  // A QRect's bottom-right is inclusive, hence the extra pixel.
  return QRectF(ToMm(shown.topLeft()), ToMm(shown.bottomRight() + QPoint(1, 1)));
}

QRectF DesignCanvas::ObjectRectMm(const ReportPage& page, bool inBand, const ReportObject& o) const {
  QPointF origin = ObjectOrigin(page, inBand);
  QString value = designer_->DesignValue(o);
  return QRectF(origin.x() + o.left, origin.y() + o.top, ObjectWidth(o, value), ObjectHeight(o, value));
}

void DesignCanvas::paintEvent(QPaintEvent*) {
  const auto& page = designer_->Layout().pages[designer_->PageIndex()];
  const double ppm = PixelsPerMm();
  QPainter p(this);
  if (page.band) {
    // The band's name stands beside the page, where no object of the page can be.
    const QColor bandColor(0x60, 0x80, 0xC0);
    QRectF caption = BandCaptionRect();
    p.setPen(bandColor);
    p.drawText(caption, Qt::AlignRight | Qt::AlignTop, BandCaption());
    QPointF bandTop = ToPixels(QPointF(0, page.topMargin + page.band->top));
    p.drawLine(QPointF(caption.right() + 2, bandTop.y()), bandTop);
  }
  // From here drawing units are millimetres from the page's corner; pens of width 0 stay one pixel
  // wide at any zoom.
  p.translate(ToPixels(QPointF(0, 0)));
  p.fillRect(QRectF(0, 0, page.width * ppm, page.height * ppm), Qt::white);
  p.scale(ppm, ppm);
  QPen dashed(QColor(0x90, 0x90, 0x90), 0);
  dashed.setStyle(Qt::DashLine);
  p.setPen(dashed);
  p.drawRect(QRectF(page.leftMargin, page.topMargin, page.PrintableWidth(), page.PrintableHeight()));
  if (page.band) {
    const auto& b = *page.band;
    QRectF strip(page.leftMargin, page.topMargin + b.top, page.PrintableWidth(), b.height);
    p.fillRect(strip, QColor(0xE8, 0xF0, 0xFF));
    p.setPen(QPen(QColor(0x60, 0x80, 0xC0), 0));
    p.drawRect(strip);
  }
  // Builds the same item that preparation builds so the canvas shows an object as it prints; a
  // barcode whose value gives no modules is drawn as text.
  auto draw = [&](const ReportObject& o, bool inBand, bool selected) {
    QRectF r = ObjectRectMm(page, inBand, o);
    report::PreparedItem item;
    item.box = r;
    item.font = o.font;
    item.size = o.size;
    item.bold = o.bold;
    item.italic = o.italic;
    item.color = o.color;
    item.hAlign = o.hAlign;
    item.vAlign = o.vAlign;
    item.wordWrap = o.wordWrap;
    if (o.kind == ReportObject::Kind::Text) {
      item.text = o.text;
    } else {
      item.text = designer_->DesignValue(o);
      item.modules = report::BarcodeModulesFor(o.type, item.text);
      item.kind =
          item.modules.empty() ? report::PreparedItem::Kind::Text : report::PreparedItem::Kind::Barcode;
      item.moduleMm = report::kModuleMm * o.zoom;
      item.rotation = o.rotation;
      item.showText = o.showText;
    }
    report::PaintItem(p, item);
    p.setPen(QPen(selected ? QColor(0x20, 0x60, 0xFF) : QColor(0xB0, 0xB0, 0xB0), 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    // The resize handle is drawn inside the object's bottom-right corner.
    if (selected) {
      p.fillRect(QRectF(r.right() - kHandleMm, r.bottom() - kHandleMm, kHandleMm, kHandleMm),
                 QColor(0x20, 0x60, 0xFF));
    }
  };
  const auto& sel = designer_->Selection();
  for (int i = 0; i < static_cast<int>(page.objects.size()); ++i)
    draw(page.objects[i], false, sel.kind == DesignSelection::Kind::Object && !sel.inBand && sel.index == i);
  if (page.band)
    for (int i = 0; i < static_cast<int>(page.band->objects.size()); ++i)
      draw(page.band->objects[i], true,
           sel.kind == DesignSelection::Kind::Object && sel.inBand && sel.index == i);
}

// Hit tests go from the last object to the first, band objects before page objects, with half a
// millimetre of slack on each side.
void DesignCanvas::mousePressEvent(QMouseEvent* e) {
  setFocus();
  const auto& page = designer_->Layout().pages[designer_->PageIndex()];
  QPointF mm = ToMm(e->position());
  DesignSelection sel;
  auto hit = [&](const std::vector<ReportObject>& list, bool inBand) {
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i) {
      QRectF r = ObjectRectMm(page, inBand, list[i]);
      if (r.adjusted(-0.5, -0.5, 0.5, 0.5).contains(mm)) {
        sel = {DesignSelection::Kind::Object, inBand, i};
        return true;
      }
    }
    return false;
  };
  // A click on no object selects the band when it falls in the band's strip, and nothing
  // otherwise.
  if (!(page.band && hit(page.band->objects, true)) && !hit(page.objects, false)) {
    if (page.band) {
      QRectF strip(page.leftMargin, page.topMargin + page.band->top, page.PrintableWidth(),
                   page.band->height);
      if (strip.contains(mm)) sel = {DesignSelection::Kind::Band, true, -1};
    }
  }
  designer_->Select(sel);
  // before_ keeps the layout at the press; each move applies the whole distance from the press to
  // it, so snapping never accumulates.
  before_ = designer_->Layout();
  dragStartMm_ = mm;
  drag_ = Drag::None;
  if (sel.kind == DesignSelection::Kind::Object) {
    const auto& list = sel.inBand ? page.band->objects : page.objects;
    QRectF r = ObjectRectMm(page, sel.inBand, list[sel.index]);
    // The grab area is twice the drawn handle and reaches outside the object, so a tiny object can
    // still be resized.
    QRectF handle(r.right() - kHandleMm, r.bottom() - kHandleMm, kHandleMm * 2, kHandleMm * 2);
    drag_ = handle.contains(mm) ? Drag::Resize : Drag::Move;
  } else if (sel.kind == DesignSelection::Kind::Band) {
    drag_ = Drag::Move;
  }
}

// An out-of-range step is rolled back by Commit to the layout of the previous step, so the drag
// stops at its last valid position.
void DesignCanvas::mouseMoveEvent(QMouseEvent* e) {
  if (drag_ == Drag::None) return;
  QPointF mm = ToMm(e->position());
  QPointF delta = mm - dragStartMm_;
  ReportLayout changed = before_;
  ReportPage& page = changed.pages[designer_->PageIndex()];
  const auto& sel = designer_->Selection();
  if (sel.kind == DesignSelection::Kind::Band && page.band) {
    page.band->top = std::max(0.0, Snap(page.band->top + delta.y()));
  } else if (sel.kind == DesignSelection::Kind::Object) {
    auto& o = (sel.inBand ? page.band->objects : page.objects)[sel.index];
    if (drag_ == Drag::Move) {
      o.left = std::max(0.0, Snap(o.left + delta.x()));
      o.top = std::max(0.0, Snap(o.top + delta.y()));
    } else {
      // A barcode's width follows from its modules, so only a text's width is resized.
      if (o.kind == ReportObject::Kind::Text) o.width = std::max(0.0, Snap(o.width + delta.x()));
      o.height = std::max(0.0, Snap(o.height + delta.y()));
    }
  }
  designer_->Change(changed);
}

void DesignCanvas::mouseReleaseEvent(QMouseEvent*) {
  drag_ = Drag::None;
}

void DesignCanvas::wheelEvent(QWheelEvent* e) {
  if (!(e->modifiers() & Qt::ControlModifier) || e->angleDelta().y() == 0) {
    QWidget::wheelEvent(e);  // the scroll area scrolls
    return;
  }
  // One zoom step per wheel event, whatever the size of its angle.
  designer_->ZoomAt(e->angleDelta().y() > 0 ? kZoomStep : 1 / kZoomStep, e->position());
  e->accept();
}

// Keys other than arrows and Delete go to the base class.
void DesignCanvas::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Left:
      designer_->MoveSelected(-kArrowStepMm, 0);
      break;
    case Qt::Key_Right:
      designer_->MoveSelected(kArrowStepMm, 0);
      break;
    case Qt::Key_Up:
      designer_->MoveSelected(0, -kArrowStepMm);
      break;
    case Qt::Key_Down:
      designer_->MoveSelected(0, kArrowStepMm);
      break;
    case Qt::Key_Delete:
      designer_->DeleteSelected();
      break;
    default:
      QWidget::keyPressEvent(e);
  }
}

// The designer edits a copy of the report's layout; an empty layout gets a page so
// pages[pageIndex_] always exists.
QvReportDesigner::QvReportDesigner(QvReport* report, const QString& defaultSavePath, QWidget* parent)
    : QDialog(parent), report_(report), defaultSavePath_(defaultSavePath) {
  setupUi(this);
  setObjectName(QStringLiteral("frxDesigner1"));
  setModal(true);
  layout_ = report->Layout();
  fileName_ = report->FileName();
  if (layout_.pages.empty()) layout_.pages.push_back(report::NewDesignerPage());
  canvas_ = new DesignCanvas(this);
  canvasArea->setWidget(canvas_);
  canvasArea->setAlignment(Qt::AlignCenter);
  canvasArea->viewport()->setPalette(canvas_->palette());
  canvasArea->viewport()->setAutoFillBackground(true);
  // Ctrl and the wheel zoom beside the page as well as on it.
  canvasArea->viewport()->installEventFilter(this);
  canvas_->resize(canvas_->sizeHint());
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({760, 320});
  // Tool buttons take no focus, so the canvas keeps the arrow and Delete keys.
  for (QToolButton* b : {btnNew, btnOpen, btnSave, btnSaveAs, btnPreview, btnAddBand, btnAddText,
                         btnAddBarcode, btnDelete, btnPageSetup, btnZoomIn, btnZoomOut})
    b->setFocusPolicy(Qt::NoFocus);

  connect(btnNew, &QToolButton::clicked, this, &QvReportDesigner::NewDesign);
  connect(btnOpen, &QToolButton::clicked, this, [this] {
    QString path = QFileDialog::getOpenFileName(this, btnOpen->text(), QString(), QStringLiteral("*.fr3"),
                                                nullptr, QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty()) OpenFile(path);
  });
  connect(btnSave, &QToolButton::clicked, this, &QvReportDesigner::Save);
  connect(btnSaveAs, &QToolButton::clicked, this, [this] {
    QFileDialog dlg(this, btnSaveAs->text(), QString(), QStringLiteral("*.fr3"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("fr3"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
      SaveAs(dlg.selectedFiles().first());
  });
  connect(btnPreview, &QToolButton::clicked, this, [this] {
    // The preview is prepared from the unsaved design and leaves the report's own pages untouched.
    auto outcome = report::Prepare(layout_, report_->DataSets());
    if (!outcome.ok) {
      ShowMessage(outcome.error, this);
      return;
    }
    QPrinter printer(QPrinter::HighResolution);
    QvReportPreview preview(std::move(outcome.pages), &printer, this);
    preview.exec();
  });
  connect(btnAddBand, &QToolButton::clicked, this, &QvReportDesigner::AddBand);
  connect(btnAddText, &QToolButton::clicked, this, &QvReportDesigner::AddText);
  connect(btnAddBarcode, &QToolButton::clicked, this, &QvReportDesigner::AddBarcode);
  connect(btnDelete, &QToolButton::clicked, this, &QvReportDesigner::DeleteSelected);
  connect(btnZoomIn, &QToolButton::clicked, this, &QvReportDesigner::ZoomIn);
  connect(btnZoomOut, &QToolButton::clicked, this, &QvReportDesigner::ZoomOut);
  connect(btnPageSetup, &QToolButton::clicked, this, [this] {
    Select({DesignSelection::Kind::Page, false, -1});
  });
  // Switching pages clears the selection, which refers to the old page's objects.
  connect(cbPage, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i < 0 || i >= static_cast<int>(layout_.pages.size()) || i == pageIndex_) return;
    pageIndex_ = i;
    Select({});
  });
  RefreshPages();
  Select({});
}

// A barcode bound to a data set field shows that field's text in the first row of the first set
// whose name matches without regard to case; otherwise, or with no value, the placeholder
// "12345678" is shown.
QString QvReportDesigner::DesignValue(const ReportObject& o) const {
  if (auto ref = report::ParseBarcodeExpression(o.expression)) {
    for (auto* s : report_->DataSets()) {
      if (!s || s->UserName().compare(ref->dataSet, Qt::CaseInsensitive) != 0) continue;
      int f = s->FieldIndex(ref->field);
      if (f >= 0 && s->RowCount() > 0) return s->Text(0, f);
    }
    return QStringLiteral("12345678");
  }
  return o.value.isEmpty() ? QStringLiteral("12345678") : o.value;
}

// A wheel over the viewport beside the page is mapped into canvas coordinates so the zoom centres
// where the pointer is.
bool QvReportDesigner::eventFilter(QObject* watched, QEvent* e) {
  if (watched == canvasArea->viewport() && e->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(e);
    if ((wheel->modifiers() & Qt::ControlModifier) && wheel->angleDelta().y() != 0) {
      ZoomAt(wheel->angleDelta().y() > 0 ? kZoomStep : 1 / kZoomStep,
             canvas_->mapFrom(canvasArea->viewport(), wheel->position().toPoint()));
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

// The page is fitted once, on the first show, after the layout has run so the viewport has its
// real size.
void QvReportDesigner::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (fitted_) return;
  fitted_ = true;
  if (QLayout* l = layout()) l->activate();
  FitPage();
}

// Fitting divides the current zoom out to get pixels per millimetre at zoom 1. For a viewport 800
// px wide, a 20 px left border and a 100 mm page at 3.78 px/mm: (800 − 20 − 20 − 1) / 378 ≈ 2.01.
void QvReportDesigner::FitPage() {
  const auto& page = CurrentPage();
  const QSize view = canvasArea->maximumViewportSize();
  const double mm = canvas_->PixelsPerMm() / canvas_->Zoom();
  // One pixel to spare keeps the scroll bars away.
  const double across = (view.width() - canvas_->LeftBorder() - kCanvasBorderPx - 1) / (page.width * mm);
  const double down = (view.height() - 2 * kCanvasBorderPx - 1) / (page.height * mm);
  canvas_->SetZoom(std::min(across, down));
}

void QvReportDesigner::ZoomIn() {
  ZoomAt(kZoomStep, canvas_->mapFrom(canvasArea->viewport(), canvasArea->viewport()->rect().center()));
}

void QvReportDesigner::ZoomOut() {
  ZoomAt(1 / kZoomStep, canvas_->mapFrom(canvasArea->viewport(), canvasArea->viewport()->rect().center()));
}

// The scroll bars are set to the page point's new pixel position minus where it stood in the view;
// the scroll bars clamp what lies outside their range.
void QvReportDesigner::ZoomAt(double factor, QPointF canvasPos) {
  // The point of the page under canvasPos stays where it is in the view.
  const QPointF inView = canvas_->mapTo(canvasArea->viewport(), canvasPos.toPoint());
  const QPointF mm = canvas_->ToMm(canvasPos);
  canvas_->SetZoom(canvas_->Zoom() * factor);
  const QPointF px = canvas_->ToPixels(mm);
  canvasArea->horizontalScrollBar()->setValue(static_cast<int>(std::lround(px.x() - inView.x())));
  canvasArea->verticalScrollBar()->setValue(static_cast<int>(std::lround(px.y() - inView.y())));
}

// The blocker keeps refilling the combo from switching pages; the add-band button is off while the
// page has its one band.
void QvReportDesigner::RefreshPages() {
  QSignalBlocker block(cbPage);
  cbPage->clear();
  for (const auto& p : layout_.pages) cbPage->addItem(p.name);
  cbPage->setCurrentIndex(pageIndex_);
  cbPage->setVisible(layout_.pages.size() > 1);
  btnAddBand->setEnabled(!CurrentPage().band.has_value());
  canvas_->resize(canvas_->sizeHint());
  canvas_->update();
}

// Null unless an object is selected and its index lies in the list it names.
report::ReportObject* QvReportDesigner::SelectedObject() {
  if (selection_.kind != DesignSelection::Kind::Object) return nullptr;
  auto& page = CurrentPage();
  auto& list = selection_.inBand ? page.band->objects : page.objects;
  if (selection_.index < 0 || selection_.index >= static_cast<int>(list.size())) return nullptr;
  return &list[selection_.index];
}

void QvReportDesigner::Select(DesignSelection selection) {
  selection_ = selection;
  RebuildProperties();
  canvas_->update();
}

// Only the current page is tested against its edges; a rejected change restores before and
// rebuilds the panel, so editors show the kept values. modified_ is set only when the layout
// really differs.
void QvReportDesigner::Commit(const ReportLayout& before) {
  if (!report::CheckLayout(layout_).isEmpty() || !OnPage(*this, CurrentPage())) {
    layout_ = before;
    RebuildProperties();
    canvas_->update();
    return;
  }
  if (!(layout_ == before)) modified_ = true;
  RefreshPages();
  RebuildProperties();
}

// The canvas hands over a whole changed layout; the current one is the one restored on rejection.
void QvReportDesigner::Change(const ReportLayout& changed) {
  ReportLayout before = layout_;
  layout_ = changed;
  Commit(before);
}

// A band moves only up and down; dx is ignored for it.
void QvReportDesigner::MoveSelected(double dx, double dy) {
  ReportLayout before = layout_;
  if (selection_.kind == DesignSelection::Kind::Band && CurrentPage().band) {
    CurrentPage().band->top = std::max(0.0, Snap(CurrentPage().band->top + dy));
  } else if (auto* o = SelectedObject()) {
    o->left = std::max(0.0, Snap(o->left + dx));
    o->top = std::max(0.0, Snap(o->top + dy));
  } else {
    return;
  }
  Commit(before);
}

// A new design counts as modified, so closing asks to save it.
void QvReportDesigner::NewDesign() {
  ReportLayout before = layout_;
  layout_ = ReportLayout{};
  layout_.pages.push_back(report::NewDesignerPage());
  pageIndex_ = 0;
  fileName_.clear();
  selection_ = {};
  modified_ = true;
  RefreshPages();
  RebuildProperties();
  if (isVisible()) FitPage();
}

// A missing file is no error and leaves the design unchanged; a refused one shows its message.
bool QvReportDesigner::OpenFile(const QString& path) {
  auto outcome = report::LoadLayoutFile(path);
  if (outcome.status == report::LoadStatus::Refused) {
    ShowMessage(outcome.message, this);
    return false;
  }
  if (outcome.status == report::LoadStatus::Missing) return false;
  layout_ = std::move(outcome.layout);
  if (layout_.pages.empty()) layout_.pages.push_back(report::NewDesignerPage());
  fileName_ = path;
  pageIndex_ = 0;
  modified_ = false;
  selection_ = {};
  RefreshPages();
  RebuildProperties();
  if (isVisible()) FitPage();
  return true;
}

// fileName_ and modified_ change only after the write succeeds.
bool QvReportDesigner::WriteTo(const QString& path) {
  try {
    WriteFileReplacing(path.toStdString(), report::SerializeLayout(layout_).toStdString());
  } catch (const std::exception& e) {
    ShowMessage(QString::fromStdString(e.what()), this);
    return false;
  }
  fileName_ = path;
  modified_ = false;
  return true;
}

// A design with no file name, such as a built-in one, saves to the default path.
bool QvReportDesigner::Save() {
  return WriteTo(fileName_.isEmpty() ? defaultSavePath_ : fileName_);
}

bool QvReportDesigner::SaveAs(const QString& path) {
  return WriteTo(path);
}

// One data set is taken without asking, none gives a band with no data set, several ask and a
// cancel adds nothing.
void QvReportDesigner::AddBand() {
  auto& page = CurrentPage();
  if (page.band) return;
  QStringList names;
  for (auto* s : report_->DataSets())
    if (s) names << s->UserName();
  QString chosen;
  if (names.size() == 1) {
    chosen = names.first();
  } else if (names.size() > 1) {
    bool ok = false;
    chosen = QInputDialog::getItem(this, btnAddBand->text(), QString(), names, 0, false, &ok);
    if (!ok) return;
  }
  ReportLayout before = layout_;
  ReportBand band;
  band.name = QStringLiteral("MasterData1");
  band.dataSet = chosen;
  band.top = 0;
  // The band is 20 mm high, or the printable height where that is less.
  band.height = std::min(20.0, page.PrintableHeight());
  page.band = band;
  Commit(before);
  Select({DesignSelection::Kind::Band, true, -1});
}

namespace {
// The first free number across page and band objects: with Memo1 and Memo2 taken, Memo3.
QString UniqueName(const ReportPage& page, const QString& stem) {
  for (int n = 1;; ++n) {
    QString name = stem + QString::number(n);
    bool used = false;
    for (const auto& o : page.objects) used |= o.name == name;
    if (page.band)
      for (const auto& o : page.band->objects) used |= o.name == name;
    if (!used) return name;
  }
}

// The rectangles of a page's objects, in page millimetres.
std::vector<QRectF> Taken(const DesignCanvas& canvas, const ReportPage& page) {
  std::vector<QRectF> out;
  for (const auto& o : page.objects) out.push_back(canvas.ObjectRectMm(page, false, o));
  if (page.band)
    for (const auto& o : page.band->objects) out.push_back(canvas.ObjectRectMm(page, true, o));
  return out;
}

// Where new objects may go: the band, or the printable area of a page without one.
QRectF Room(const ReportPage& page, bool inBand) {
  if (inBand)
    return QRectF(page.leftMargin, page.topMargin + page.band->top, page.PrintableWidth(), page.band->height)
        .intersected(QRectF(0, 0, page.width, page.height));
  return QRectF(page.leftMargin, page.topMargin, page.PrintableWidth(), page.PrintableHeight());
}

// Each taken rectangle's overlap is added on its own, so where taken rectangles overlap each other
// an area can count twice.
double Covered(const QRectF& r, const std::vector<QRectF>& taken) {
  double area = 0;
  for (const auto& t : taken) {
    QRectF both = r.intersected(t);
    if (!both.isEmpty()) area += both.width() * both.height();
  }
  return area;
}

// The first spot in area where an object of size lies in room and covers the least of taken, on a grid from
// the room's corner (half millimetres on a label, coarser on a large page); covered gets how much it covers.
std::optional<QPointF> ScanSpots(const QRectF& room, const QRectF& area, QSizeF size,
                                 const std::vector<QRectF>& taken, double* covered) {
  // The grid step grows with the room: a 50 mm label gives ceil(0.5) × 0.5 = 0.5 mm, a 190 mm page
  // gives ceil(1.9) × 0.5 = 1.0 mm.
  const double step = std::max(0.5, std::ceil(std::max(room.width(), room.height()) / 100) * 0.5);
  const QRectF where = room.intersected(area);
  // An object larger than the room has no spot at all.
  if (where.isEmpty() || size.width() > room.width() + 1e-6 || size.height() > room.height() + 1e-6)
    return std::nullopt;
  std::optional<QPointF> best;
  double least = 0;
  // The first grid line at or after the area's corner, on the grid of the room's corner; the 1e-6
  // keeps an exact grid line from being skipped.
  const double y0 = room.top() + std::ceil((where.top() - room.top()) / step - 1e-6) * step;
  const double x0 = room.left() + std::ceil((where.left() - room.left()) / step - 1e-6) * step;
  // A spot's corner must lie in the area, while the whole object must lie in the room.
  for (double y = y0; y + size.height() <= room.bottom() + 1e-6 && y < where.bottom(); y += step) {
    for (double x = x0; x + size.width() <= room.right() + 1e-6 && x < where.right(); x += step) {
      QRectF r(QPointF(x, y), size);
      // Shrinking by 1e-6 keeps rectangles that only touch from counting as covered.
      double c = Covered(r.adjusted(1e-6, 1e-6, -1e-6, -1e-6), taken);
      if (!best || c < least) {
        best = QPointF(x, y);
        least = c;
        // The scan runs row by row from the top left, and the first spot that covers nothing wins
        // at once.
        if (c == 0) {
          *covered = 0;
          return best;
        }
      }
    }
  }
  *covered = least;
  return best;
}
}  // namespace

// Only a spot covering nothing is accepted, first within the visible part of the room and then
// anywhere in it.
std::optional<QPointF> QvReportDesigner::FreeSpot(const ReportPage& page, bool inBand, QSizeF size) const {
  const QRectF room = Room(page, inBand);
  const auto taken = Taken(*canvas_, page);
  const QRectF shown = canvas_->VisibleMm();
  for (const QRectF& area : {shown, room}) {
    double covered = 0;
    auto at = ScanSpots(room, area.isEmpty() ? room : area, size, taken, &covered);
    if (at && covered == 0) return at;
  }
  return std::nullopt;
}

// Falls back to the whole room, and then to the room's corner when even that gives no spot.
QPointF QvReportDesigner::LeastCoveredSpot(const ReportPage& page, bool inBand, QSizeF size) const {
  const QRectF room = Room(page, inBand);
  const QRectF shown = canvas_->VisibleMm();
  double covered = 0;
  auto at = ScanSpots(room, shown.isEmpty() ? room : shown, size, Taken(*canvas_, page), &covered);
  if (!at) at = ScanSpots(room, room, size, Taken(*canvas_, page), &covered);
  return at.value_or(room.topLeft());
}

// Widths 30, 20, 15 and 10 mm are tried in turn; if none finds a free spot, a 30 mm text goes
// where it covers least.
void QvReportDesigner::AddText() {
  ReportLayout before = layout_;
  auto& page = CurrentPage();
  ReportObject o;
  o.kind = ReportObject::Kind::Text;
  o.name = UniqueName(page, QStringLiteral("Memo"));
  o.text = QStringLiteral("文本");
  bool inBand = page.band.has_value();
  const QRectF room = Room(page, inBand);
  // 5 mm high, or the room's height where that is less.
  o.height = std::min(5.0, room.height());
  // A narrower text where the full width finds no free spot.
  std::optional<QPointF> at;
  for (double width : {30.0, 20.0, 15.0, 10.0}) {
    o.width = std::min(width, room.width());
    if ((at = FreeSpot(page, inBand, QSizeF(o.width, o.height)))) break;
  }
  if (!at) {
    o.width = std::min(30.0, room.width());
    at = LeastCoveredSpot(page, inBand, QSizeF(o.width, o.height));
  }
  const QPointF origin = ObjectOrigin(page, inBand);
  // The found page position is stored relative to the object's origin, snapped to a tenth of a
  // millimetre.
  o.left = Snap(at->x() - origin.x());
  o.top = Snap(at->y() - origin.y());
  auto& list = inBand ? page.band->objects : page.objects;
  list.push_back(o);
  int index = static_cast<int>(list.size()) - 1;
  Commit(before);
  // The new object is selected only when Commit kept it; it is the last in its list.
  if (!(layout_ == before)) Select({DesignSelection::Kind::Object, inBand, index});
}

void QvReportDesigner::AddBarcode() {
  ReportLayout before = layout_;
  auto& page = CurrentPage();
  ReportObject o;
  o.kind = ReportObject::Kind::Barcode;
  o.name = UniqueName(page, QStringLiteral("BarCode"));
  o.size = 8;
  bool inBand = page.band.has_value();
  // In a band with a data set the barcode reads that set's BarCode field; elsewhere it carries a
  // fixed value.
  if (inBand && !page.band->dataSet.isEmpty())
    o.expression = QStringLiteral("<") + page.band->dataSet + QStringLiteral(".\"BarCode\">");
  else
    o.value = QStringLiteral("12345678");
  const QRectF room = Room(page, inBand);
  // The width follows from the value's modules and stays the same for every height tried.
  const double width = ObjectWidth(o, DesignValue(o));
  // A lower barcode where the full height finds no free spot.
  std::optional<QPointF> at;
  for (double height : {10.0, 7.0, 5.0}) {
    o.height = std::min(height, room.height());
    if ((at = FreeSpot(page, inBand, QSizeF(width, o.height)))) break;
  }
  if (!at) {
    o.height = std::min(10.0, room.height());
    at = LeastCoveredSpot(page, inBand, QSizeF(width, o.height));
  }
  const QPointF origin = ObjectOrigin(page, inBand);
  o.left = Snap(at->x() - origin.x());
  o.top = Snap(at->y() - origin.y());
  auto& list = inBand ? page.band->objects : page.objects;
  list.push_back(o);
  int index = static_cast<int>(list.size()) - 1;
  Commit(before);
  if (!(layout_ == before)) Select({DesignSelection::Kind::Object, inBand, index});
}

// Deleting the band deletes its objects with it; the selection is cleared before Commit, even if
// the deletion is rolled back.
void QvReportDesigner::DeleteSelected() {
  ReportLayout before = layout_;
  auto& page = CurrentPage();
  if (selection_.kind == DesignSelection::Kind::Band) {
    page.band.reset();
  } else if (SelectedObject()) {
    auto& list = selection_.inBand ? page.band->objects : page.objects;
    list.erase(list.begin() + selection_.index);
  } else {
    return;
  }
  selection_ = {};
  Commit(before);
}

void QvReportDesigner::RebuildProperties() {
  // An editor may be the sender of the change that rebuilds the panel: it goes once its signal returns.
  while (formProps->rowCount() > 0) {
    auto row = formProps->takeRow(0);
    for (QLayoutItem* item : {row.labelItem, row.fieldItem}) {
      if (!item) continue;
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
  }
  auto& page = CurrentPage();
  // Each editor changes a copy of the layout, which Commit keeps only within the limits. Editors are named
  // after the property they edit ("propLeftMargin"); their captions are the operator's words.
  auto name = [](QWidget* w, const char* key) {
    w->setObjectName(QStringLiteral("prop") + QLatin1String(key));
  };
  // A value Commit rejects rebuilds the panel, so the spin box goes back to the kept value.
  auto number = [&](const char* key, const QString& label, double value, double lo, double hi, auto apply,
                    int decimals = 1) {
    auto* s = Spin(value, lo, hi, decimals);
    name(s, key);
    connect(s, &QDoubleSpinBox::valueChanged, this, [this, apply](double v) {
      ReportLayout before = layout_;
      apply(v);
      Commit(before);
    });
    formProps->addRow(label, s);
  };
  auto text = [&](const char* key, const QString& label, const QString& value, auto apply) {
    auto* e = new QLineEdit(value);
    name(e, key);
    // A text is applied when editing finishes, not on each keystroke.
    connect(e, &QLineEdit::editingFinished, this, [this, e, apply] {
      ReportLayout before = layout_;
      apply(e->text());
      Commit(before);
    });
    formProps->addRow(label, e);
    return e;
  };
  auto flag = [&](const char* key, const QString& label, bool value, auto apply) {
    auto* c = new QCheckBox;
    name(c, key);
    c->setChecked(value);
    connect(c, &QCheckBox::toggled, this, [this, apply](bool v) {
      ReportLayout before = layout_;
      apply(v);
      Commit(before);
    });
    formProps->addRow(label, c);
  };
  // A list of shown items; apply gets the index of the one chosen.
  auto choice = [&](const char* key, const QString& label, const QStringList& items, int current,
                    auto apply) {
    auto* c = new QComboBox;
    name(c, key);
    c->addItems(items);
    c->setCurrentIndex(current);
    connect(c, &QComboBox::currentIndexChanged, this, [this, apply](int i) {
      // -1 comes when the combo is emptied, with nothing to apply.
      if (i < 0) return;
      ReportLayout before = layout_;
      apply(i);
      Commit(before);
    });
    formProps->addRow(label, c);
  };
  auto colour = [&](const char* key, const QString& label, const QColor& value, auto apply) {
    // The validator allows only #RRGGBB; a text that is not a valid colour name changes nothing.
    auto* e = text(key, label, value.name().toUpper(), [apply](const QString& v) {
      if (QColor::isValidColorName(v)) apply(QColor(v));
    });
    e->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("#[0-9A-Fa-f]{6}")), e));
  };
  const double side = report::kMaxSideMm;
  const int pi = pageIndex_;
  // Editors find the page by index each time they fire, as Commit and Change replace layout_ as a
  // whole.
  auto pg = [this, pi]() -> ReportPage& { return layout_.pages[pi]; };

  if (selection_.kind == DesignSelection::Kind::Page) {
    text("Name", QStringLiteral("名称"), page.name, [pg](const QString& v) { pg().name = v; });
    number("Width", QStringLiteral("宽度"), page.width, 1, side, [pg](double v) { pg().width = v; });
    number("Height", QStringLiteral("高度"), page.height, 1, side, [pg](double v) { pg().height = v; });
    number("LeftMargin", QStringLiteral("左边距"), page.leftMargin, 0, side,
           [pg](double v) { pg().leftMargin = v; });
    number("TopMargin", QStringLiteral("上边距"), page.topMargin, 0, side,
           [pg](double v) { pg().topMargin = v; });
    number("RightMargin", QStringLiteral("右边距"), page.rightMargin, 0, side,
           [pg](double v) { pg().rightMargin = v; });
    number("BottomMargin", QStringLiteral("下边距"), page.bottomMargin, 0, side,
           [pg](double v) { pg().bottomMargin = v; });
    choice("Orientation", QStringLiteral("方向"), {QStringLiteral("纵向"), QStringLiteral("横向")},
           page.landscape ? 1 : 0, [pg](int i) { pg().landscape = i == 1; });
    return;
  }
  if (selection_.kind == DesignSelection::Kind::Band && page.band) {
    auto bd = [pg]() -> ReportBand& { return *pg().band; };
    text("Name", QStringLiteral("名称"), page.band->name, [bd](const QString& v) { bd().name = v; });
    // The empty entry lets the band have no data set; a name no longer offered is appended so the
    // current choice has an index.
    QStringList names{QString()};
    for (auto* s : report_->DataSets())
      if (s) names << s->UserName();
    if (!names.contains(page.band->dataSet)) names << page.band->dataSet;
    choice("DataSet", QStringLiteral("数据集"), names, static_cast<int>(names.indexOf(page.band->dataSet)),
           [bd, names](int i) { bd().dataSet = names[i]; });
    number("Top", QStringLiteral("上边"), page.band->top, 0, side, [bd](double v) { bd().top = v; });
    number("Height", QStringLiteral("高度"), page.band->height, 0, side, [bd](double v) { bd().height = v; });
    return;
  }
  ReportObject* o = SelectedObject();
  if (!o) return;
  const bool inBand = selection_.inBand;
  const int index = selection_.index;
  auto ob = [pg, inBand, index]() -> ReportObject& {
    return (inBand ? pg().band->objects : pg().objects)[index];
  };
  text("Name", QStringLiteral("名称"), o->name, [ob](const QString& v) { ob().name = v; });
  number("Left", QStringLiteral("左边"), o->left, 0, side, [ob](double v) { ob().left = v; });
  number("Top", QStringLiteral("上边"), o->top, 0, side, [ob](double v) { ob().top = v; });
  if (o->kind == ReportObject::Kind::Text)
    number("Width", QStringLiteral("宽度"), o->width, 0, side, [ob](double v) { ob().width = v; });
  number("Height", QStringLiteral("高度"), o->height, 0, side, [ob](double v) { ob().height = v; });
  if (o->kind == ReportObject::Kind::Text) {
    text("Text", QStringLiteral("文本"), o->text, [ob](const QString& v) { ob().text = v; });
  } else {
    // A type outside the four Code128 variants is appended so the current type stays selectable.
    QStringList types{QStringLiteral("Code128"), QStringLiteral("Code128A"), QStringLiteral("Code128B"),
                      QStringLiteral("Code128C")};
    if (!types.contains(o->type)) types << o->type;
    choice("Type", QStringLiteral("条码类型"), types, static_cast<int>(types.indexOf(o->type)),
           [ob, types](int i) { ob().type = types[i]; });
    text("Expression", QStringLiteral("表达式"), o->expression,
         [ob](const QString& v) { ob().expression = v; });
    text("Value", QStringLiteral("条码值"), o->value, [ob](const QString& v) { ob().value = v; });
    number(
        "Ratio", QStringLiteral("宽窄比"), o->ratio, 0, 100, [ob](double v) { ob().ratio = v; }, 2);
    number(
        "Zoom", QStringLiteral("缩放"), o->zoom, report::kMinZoom, report::kMaxZoom,
        [ob](double v) { ob().zoom = v; }, 2);
    choice("Rotation", QStringLiteral("旋转"),
           {QStringLiteral("0°"), QStringLiteral("90°"), QStringLiteral("180°"), QStringLiteral("270°")},
           o->rotation / 90, [ob](int i) { ob().rotation = i * 90; });
    flag("ShowText", QStringLiteral("显示文字"), o->showText, [ob](bool v) { ob().showText = v; });
  }
  text("Font", QStringLiteral("字体"), o->font, [ob](const QString& v) { ob().font = v; });
  number("Size", QStringLiteral("字号"), o->size, report::kMinFontPt, report::kMaxFontPt,
         [ob](double v) { ob().size = v; });
  colour("Color", QStringLiteral("颜色"), o->color, [ob](const QColor& v) { ob().color = v; });
  if (o->kind == ReportObject::Kind::Text) {
    flag("Bold", QStringLiteral("粗体"), o->bold, [ob](bool v) { ob().bold = v; });
    flag("Italic", QStringLiteral("斜体"), o->italic, [ob](bool v) { ob().italic = v; });
    // The index of the current alignment in the list gives the combo's starting choice.
    const report::HAlign across[] = {report::HAlign::Left, report::HAlign::Center, report::HAlign::Right};
    choice("HAlign", QStringLiteral("水平对齐"),
           {QStringLiteral("左对齐"), QStringLiteral("居中"), QStringLiteral("右对齐")},
           static_cast<int>(std::find(std::begin(across), std::end(across), o->hAlign) - std::begin(across)),
           [ob, across](int i) { ob().hAlign = across[i]; });
    const report::VAlign down[] = {report::VAlign::Top, report::VAlign::Center, report::VAlign::Bottom};
    choice("VAlign", QStringLiteral("垂直对齐"),
           {QStringLiteral("顶端"), QStringLiteral("居中"), QStringLiteral("底端")},
           static_cast<int>(std::find(std::begin(down), std::end(down), o->vAlign) - std::begin(down)),
           [ob, down](int i) { ob().vAlign = down[i]; });
    flag("WordWrap", QStringLiteral("自动换行"), o->wordWrap, [ob](bool v) { ob().wordWrap = v; });
  }
}

// Yes closes only if the save succeeds; Cancel keeps the dialog open.
bool QvReportDesigner::ConfirmClose() {
  if (!modified_) return true;
  switch (AskYesNoCancel(QStringLiteral("报表已修改，是否保存？"), this)) {
    case DialogChoice::Yes:
      return Save();
    case DialogChoice::No:
      return true;
    case DialogChoice::Cancel:
      return false;
  }
  return false;
}

// Escape and the close button both go through ConfirmClose.
void QvReportDesigner::reject() {
  if (ConfirmClose()) QDialog::reject();
}

// A refused close is ignored, so the dialog stays open.
void QvReportDesigner::closeEvent(QCloseEvent* e) {
  if (ConfirmClose()) {
    QDialog::closeEvent(e);
  } else {
    e->ignore();
  }
}
