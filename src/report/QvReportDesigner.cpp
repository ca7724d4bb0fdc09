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

constexpr double kArrowStepMm = 0.5;
constexpr double kHandleMm = 1.5;
constexpr int kCanvasBorderPx = 20;

double Snap(double mm) {
  return std::round(mm * 10) / 10;
}

// The origin of an object's coordinates on its page.
QPointF ObjectOrigin(const ReportPage& page, bool inBand) {
  double y = page.topMargin + (inBand && page.band ? page.band->top : 0);
  return QPointF(page.leftMargin, y);
}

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

DesignCanvas::DesignCanvas(QvReportDesigner* designer) : QWidget(nullptr), designer_(designer) {
  setObjectName(QStringLiteral("designCanvas"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xC8, 0xC8, 0xC8));
  setPalette(pal);
}

double DesignCanvas::PixelsPerMm() const {
  return logicalDpiX() / 25.4;
}

QSize DesignCanvas::sizeHint() const {
  const auto& page = designer_->Layout().pages[designer_->PageIndex()];
  return QSize(static_cast<int>(page.width * PixelsPerMm()) + 2 * kCanvasBorderPx,
               static_cast<int>(page.height * PixelsPerMm()) + 2 * kCanvasBorderPx);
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
  p.translate(kCanvasBorderPx, kCanvasBorderPx);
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
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPointSizeF(report::MillimetreFontSize(p, 6));
    p.setFont(f);
    p.drawText(strip.adjusted(0.5, 0.2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
               b.name + QStringLiteral(": ") + b.dataSet);
  }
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

void DesignCanvas::mousePressEvent(QMouseEvent* e) {
  setFocus();
  const auto& page = designer_->Layout().pages[designer_->PageIndex()];
  const double ppm = PixelsPerMm();
  QPointF mm = (e->position() - QPointF(kCanvasBorderPx, kCanvasBorderPx)) / ppm;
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
  if (!(page.band && hit(page.band->objects, true)) && !hit(page.objects, false)) {
    if (page.band) {
      QRectF strip(page.leftMargin, page.topMargin + page.band->top, page.PrintableWidth(),
                   page.band->height);
      if (strip.contains(mm)) sel = {DesignSelection::Kind::Band, true, -1};
    }
  }
  designer_->Select(sel);
  before_ = designer_->Layout();
  dragStartMm_ = mm;
  drag_ = Drag::None;
  if (sel.kind == DesignSelection::Kind::Object) {
    const auto& list = sel.inBand ? page.band->objects : page.objects;
    QRectF r = ObjectRectMm(page, sel.inBand, list[sel.index]);
    QRectF handle(r.right() - kHandleMm, r.bottom() - kHandleMm, kHandleMm * 2, kHandleMm * 2);
    drag_ = handle.contains(mm) ? Drag::Resize : Drag::Move;
  } else if (sel.kind == DesignSelection::Kind::Band) {
    drag_ = Drag::Move;
  }
}

void DesignCanvas::mouseMoveEvent(QMouseEvent* e) {
  if (drag_ == Drag::None) return;
  QPointF mm = (e->position() - QPointF(kCanvasBorderPx, kCanvasBorderPx)) / PixelsPerMm();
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
      if (o.kind == ReportObject::Kind::Text) o.width = std::max(0.0, Snap(o.width + delta.x()));
      o.height = std::max(0.0, Snap(o.height + delta.y()));
    }
  }
  designer_->Change(changed);
}

void DesignCanvas::mouseReleaseEvent(QMouseEvent*) {
  drag_ = Drag::None;
}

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
  canvas_->resize(canvas_->sizeHint());
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({760, 320});
  for (QToolButton* b : {btnNew, btnOpen, btnSave, btnSaveAs, btnPreview, btnAddBand, btnAddText,
                         btnAddBarcode, btnDelete, btnPageSetup})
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
  connect(btnPageSetup, &QToolButton::clicked, this, [this] {
    Select({DesignSelection::Kind::Page, false, -1});
  });
  connect(cbPage, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i < 0 || i >= static_cast<int>(layout_.pages.size()) || i == pageIndex_) return;
    pageIndex_ = i;
    Select({});
  });
  RefreshPages();
  Select({});
}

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

void QvReportDesigner::Change(const ReportLayout& changed) {
  ReportLayout before = layout_;
  layout_ = changed;
  Commit(before);
}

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
}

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
  return true;
}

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

bool QvReportDesigner::Save() {
  return WriteTo(fileName_.isEmpty() ? defaultSavePath_ : fileName_);
}

bool QvReportDesigner::SaveAs(const QString& path) {
  return WriteTo(path);
}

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
  band.height = std::min(20.0, page.PrintableHeight());
  page.band = band;
  Commit(before);
  Select({DesignSelection::Kind::Band, true, -1});
}

namespace {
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
}  // namespace

void QvReportDesigner::AddText() {
  ReportLayout before = layout_;
  auto& page = CurrentPage();
  ReportObject o;
  o.kind = ReportObject::Kind::Text;
  o.name = UniqueName(page, QStringLiteral("Memo"));
  o.width = std::min(30.0, page.PrintableWidth());
  o.height = std::min(5.0, page.PrintableHeight());
  o.text = QStringLiteral("文本");
  bool inBand = page.band.has_value();
  auto& list = inBand ? page.band->objects : page.objects;
  list.push_back(o);
  int index = static_cast<int>(list.size()) - 1;
  Commit(before);
  if (!(layout_ == before)) Select({DesignSelection::Kind::Object, inBand, index});
}

void QvReportDesigner::AddBarcode() {
  ReportLayout before = layout_;
  auto& page = CurrentPage();
  ReportObject o;
  o.kind = ReportObject::Kind::Barcode;
  o.name = UniqueName(page, QStringLiteral("BarCode"));
  o.size = 8;
  o.height = std::min(10.0, page.PrintableHeight());
  bool inBand = page.band.has_value();
  if (inBand && !page.band->dataSet.isEmpty())
    o.expression = QStringLiteral("<") + page.band->dataSet + QStringLiteral(".\"BarCode\">");
  else
    o.value = QStringLiteral("12345678");
  auto& list = inBand ? page.band->objects : page.objects;
  list.push_back(o);
  int index = static_cast<int>(list.size()) - 1;
  Commit(before);
  if (!(layout_ == before)) Select({DesignSelection::Kind::Object, inBand, index});
}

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
  // Each editor changes a copy of the layout, which Commit keeps only within the limits.
  auto number = [&](const QString& label, double value, double lo, double hi, auto apply, int decimals = 1) {
    auto* s = Spin(value, lo, hi, decimals);
    s->setObjectName(QStringLiteral("prop") + label);
    connect(s, &QDoubleSpinBox::valueChanged, this, [this, apply](double v) {
      ReportLayout before = layout_;
      apply(v);
      Commit(before);
    });
    formProps->addRow(label, s);
  };
  auto text = [&](const QString& label, const QString& value, auto apply) {
    auto* e = new QLineEdit(value);
    e->setObjectName(QStringLiteral("prop") + label);
    connect(e, &QLineEdit::editingFinished, this, [this, e, apply] {
      ReportLayout before = layout_;
      apply(e->text());
      Commit(before);
    });
    formProps->addRow(label, e);
    return e;
  };
  auto flag = [&](const QString& label, bool value, auto apply) {
    auto* c = new QCheckBox;
    c->setObjectName(QStringLiteral("prop") + label);
    c->setChecked(value);
    connect(c, &QCheckBox::toggled, this, [this, apply](bool v) {
      ReportLayout before = layout_;
      apply(v);
      Commit(before);
    });
    formProps->addRow(label, c);
  };
  auto choice = [&](const QString& label, const QStringList& items, const QString& value, auto apply) {
    auto* c = new QComboBox;
    c->setObjectName(QStringLiteral("prop") + label);
    c->addItems(items);
    c->setCurrentText(value);
    connect(c, &QComboBox::currentTextChanged, this, [this, apply](const QString& v) {
      ReportLayout before = layout_;
      apply(v);
      Commit(before);
    });
    formProps->addRow(label, c);
  };
  auto colour = [&](const QString& label, const QColor& value, auto apply) {
    auto* e = text(label, value.name().toUpper(), [apply](const QString& v) {
      if (QColor::isValidColorName(v)) apply(QColor(v));
    });
    e->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("#[0-9A-Fa-f]{6}")), e));
  };
  const double side = report::kMaxSideMm;
  const int pi = pageIndex_;
  auto pg = [this, pi]() -> ReportPage& { return layout_.pages[pi]; };

  if (selection_.kind == DesignSelection::Kind::Page) {
    text(QStringLiteral("Name"), page.name, [pg](const QString& v) { pg().name = v; });
    number(QStringLiteral("Width"), page.width, 1, side, [pg](double v) { pg().width = v; });
    number(QStringLiteral("Height"), page.height, 1, side, [pg](double v) { pg().height = v; });
    number(QStringLiteral("LeftMargin"), page.leftMargin, 0, side, [pg](double v) { pg().leftMargin = v; });
    number(QStringLiteral("TopMargin"), page.topMargin, 0, side, [pg](double v) { pg().topMargin = v; });
    number(QStringLiteral("RightMargin"), page.rightMargin, 0, side,
           [pg](double v) { pg().rightMargin = v; });
    number(QStringLiteral("BottomMargin"), page.bottomMargin, 0, side,
           [pg](double v) { pg().bottomMargin = v; });
    choice(QStringLiteral("Orientation"), {QStringLiteral("Portrait"), QStringLiteral("Landscape")},
           page.landscape ? QStringLiteral("Landscape") : QStringLiteral("Portrait"),
           [pg](const QString& v) { pg().landscape = v == QLatin1String("Landscape"); });
    return;
  }
  if (selection_.kind == DesignSelection::Kind::Band && page.band) {
    auto bd = [pg]() -> ReportBand& { return *pg().band; };
    text(QStringLiteral("Name"), page.band->name, [bd](const QString& v) { bd().name = v; });
    QStringList names{QString()};
    for (auto* s : report_->DataSets())
      if (s) names << s->UserName();
    if (!names.contains(page.band->dataSet)) names << page.band->dataSet;
    choice(QStringLiteral("DataSet"), names, page.band->dataSet,
           [bd](const QString& v) { bd().dataSet = v; });
    number(QStringLiteral("Top"), page.band->top, 0, side, [bd](double v) { bd().top = v; });
    number(QStringLiteral("Height"), page.band->height, 0, side, [bd](double v) { bd().height = v; });
    return;
  }
  ReportObject* o = SelectedObject();
  if (!o) return;
  const bool inBand = selection_.inBand;
  const int index = selection_.index;
  auto ob = [pg, inBand, index]() -> ReportObject& {
    return (inBand ? pg().band->objects : pg().objects)[index];
  };
  text(QStringLiteral("Name"), o->name, [ob](const QString& v) { ob().name = v; });
  number(QStringLiteral("Left"), o->left, 0, side, [ob](double v) { ob().left = v; });
  number(QStringLiteral("Top"), o->top, 0, side, [ob](double v) { ob().top = v; });
  if (o->kind == ReportObject::Kind::Text)
    number(QStringLiteral("Width"), o->width, 0, side, [ob](double v) { ob().width = v; });
  number(QStringLiteral("Height"), o->height, 0, side, [ob](double v) { ob().height = v; });
  if (o->kind == ReportObject::Kind::Text) {
    text(QStringLiteral("Text"), o->text, [ob](const QString& v) { ob().text = v; });
  } else {
    choice(QStringLiteral("Type"),
           {QStringLiteral("Code128"), QStringLiteral("Code128A"), QStringLiteral("Code128B"),
            QStringLiteral("Code128C")},
           o->type, [ob](const QString& v) { ob().type = v; });
    text(QStringLiteral("Expression"), o->expression, [ob](const QString& v) { ob().expression = v; });
    text(QStringLiteral("Value"), o->value, [ob](const QString& v) { ob().value = v; });
    number(
        QStringLiteral("Ratio"), o->ratio, 0, 100, [ob](double v) { ob().ratio = v; }, 2);
    number(
        QStringLiteral("Zoom"), o->zoom, report::kMinZoom, report::kMaxZoom,
        [ob](double v) { ob().zoom = v; }, 2);
    choice(QStringLiteral("Rotation"),
           {QStringLiteral("0"), QStringLiteral("90"), QStringLiteral("180"), QStringLiteral("270")},
           QString::number(o->rotation), [ob](const QString& v) { ob().rotation = v.toInt(); });
    flag(QStringLiteral("ShowText"), o->showText, [ob](bool v) { ob().showText = v; });
  }
  text(QStringLiteral("Font"), o->font, [ob](const QString& v) { ob().font = v; });
  number(QStringLiteral("Size"), o->size, report::kMinFontPt, report::kMaxFontPt,
         [ob](double v) { ob().size = v; });
  colour(QStringLiteral("Color"), o->color, [ob](const QColor& v) { ob().color = v; });
  if (o->kind == ReportObject::Kind::Text) {
    flag(QStringLiteral("Bold"), o->bold, [ob](bool v) { ob().bold = v; });
    flag(QStringLiteral("Italic"), o->italic, [ob](bool v) { ob().italic = v; });
    choice(QStringLiteral("HAlign"),
           {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")},
           o->hAlign == report::HAlign::Left     ? QStringLiteral("Left")
           : o->hAlign == report::HAlign::Center ? QStringLiteral("Center")
                                                 : QStringLiteral("Right"),
           [ob](const QString& v) {
             ob().hAlign = v == QLatin1String("Center")  ? report::HAlign::Center
                           : v == QLatin1String("Right") ? report::HAlign::Right
                                                         : report::HAlign::Left;
           });
    choice(QStringLiteral("VAlign"),
           {QStringLiteral("Top"), QStringLiteral("Center"), QStringLiteral("Bottom")},
           o->vAlign == report::VAlign::Top      ? QStringLiteral("Top")
           : o->vAlign == report::VAlign::Center ? QStringLiteral("Center")
                                                 : QStringLiteral("Bottom"),
           [ob](const QString& v) {
             ob().vAlign = v == QLatin1String("Center")   ? report::VAlign::Center
                           : v == QLatin1String("Bottom") ? report::VAlign::Bottom
                                                          : report::VAlign::Top;
           });
    flag(QStringLiteral("WordWrap"), o->wordWrap, [ob](bool v) { ob().wordWrap = v; });
  }
}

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

void QvReportDesigner::reject() {
  if (ConfirmClose()) QDialog::reject();
}

void QvReportDesigner::closeEvent(QCloseEvent* e) {
  if (ConfirmClose()) {
    QDialog::closeEvent(e);
  } else {
    e->ignore();
  }
}
