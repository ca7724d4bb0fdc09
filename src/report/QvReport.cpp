/*
 * Holds one report design with the data sets a form offers, and drives preparation, preview,
 * design and PDF export. PrepareReport turns layout_ and dataSets_ into pages_, which ShowReport
 * and ExportToPdf then use; PaintPages paints the same pages onto a printer or a PDF writer.
 * PdfBytes renders into memory and then corrects the PDF's text map. A failure shows its message
 * and leaves layout_ as it was.
 */
#include "report/QvReport.h"

#include <QBuffer>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "report/PdfTextMap.h"
#include "report/QvReportDesigner.h"
#include "report/QvReportPreview.h"
#include "report/ReportPaint.h"
#include "shell/Dialogs.h"

// Resources of a static library are registered by name from outside any namespace.
static void InitReportResources() {
  Q_INIT_RESOURCE(QvReport);
}

namespace {

// ExactMatch keeps a custom size from being snapped to a standard paper size; the layout is always
// portrait with zero margins, in millimetres.
QPageLayout PageLayoutOf(const report::PreparedPage& page) {
  QPageSize size(QSizeF(page.width, page.height), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
  return QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// Any paged device: a printer or a PDF writer.
template <typename Device>
void PaintPages(Device* device, const std::vector<report::PreparedPage>& pages) {
  // With no pages the painter is never begun, so the device gets no output.
  if (pages.empty()) return;
  device->setPageLayout(PageLayoutOf(pages.front()));
  QPainter painter;
  // Callers catch this and show its text.
  if (!painter.begin(device)) throw std::runtime_error("无法开始打印");
  // At the 600 dpi PdfBytes sets this is 600 / 25.4 ≈ 23.6 dots per millimetre.
  const double dotsPerMm = device->resolution() / 25.4;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) {
      // A printer keeps one page size while it prints; a PDF writer takes each page's own.
      if (pages[i].width != pages[i - 1].width || pages[i].height != pages[i - 1].height)
        device->setPageLayout(PageLayoutOf(pages[i]));
      device->newPage();
    }
    report::PaintPage(painter, pages[i], dotsPerMm);
  }
  painter.end();
}

}  // namespace

QvReport::QvReport(BuiltInDesign builtIn, QWidget* owner) : QObject(owner), owner_(owner) {
  LoadBuiltIn(builtIn);
}

report::ReportLayout QvReport::BuiltInLayout(BuiltInDesign design) {
  InitReportResources();
  QFile f(design == BuiltInDesign::ReportIn ? QStringLiteral(":/report/ReportIn.fr3")
                                            : QStringLiteral(":/report/GoodsLabel.fr3"));
  // A failed open or parse gives an empty layout.
  f.open(QIODevice::ReadOnly);
  auto parsed = report::ParseLayout(f.readAll());
  // The built-in designs are part of the program; their tests load them.
  return parsed.layout.value_or(report::ReportLayout{});
}

void QvReport::LoadBuiltIn(BuiltInDesign design) {
  layout_ = BuiltInLayout(design);
  fileName_.clear();
}

report::LoadStatus QvReport::LoadFromFile(const QString& path) {
  auto outcome = report::LoadLayoutFile(path);
  if (outcome.status == report::LoadStatus::Refused) {
    ShowMessage(outcome.message, owner_);
  } else if (outcome.status == report::LoadStatus::Loaded) {
    layout_ = std::move(outcome.layout);
    fileName_ = path;
  }
  return outcome.status;
}

void QvReport::SetLayout(const report::ReportLayout& layout, const QString& fileName) {
  layout_ = layout;
  fileName_ = fileName;
}

// A data set already added is ignored; the others keep the order they were added in.
void QvReport::AddDataSet(const report::ReportDataSource* dataSet) {
  for (auto* d : dataSets_)
    if (d == dataSet) return;
  dataSets_.push_back(dataSet);
}

bool QvReport::PrepareReport() {
  auto outcome = report::Prepare(layout_, dataSets_);
  if (!outcome.ok) {
    // The pages are dropped on failure so PreparedPages never returns pages from an earlier
    // preparation.
    pages_.clear();
    ShowMessage(outcome.error, owner_);
    return false;
  }
  pages_ = std::move(outcome.pages);
  return true;
}

void QvReport::PrintPages(QPrinter* printer, const std::vector<report::PreparedPage>& pages) {
  // Full-page mode puts the painter's origin at the corner of the paper, matching the zero margins
  // of PageLayoutOf.
  printer->setFullPage(true);
  try {
    PaintPages(printer, pages);
  } catch (const std::exception& e) {
    ShowMessage(QString::fromStdString(e.what()));
  }
}

QByteArray QvReport::PdfBytes(const std::vector<report::PreparedPage>& pages) {
  QByteArray bytes;
  {
    // The buffer and writer belong to this block, so both are gone before bytes is handed on.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(600);
    writer.setCreator(QStringLiteral("QvServer"));
    PaintPages(&writer, pages);
  }
  // The text map is corrected after painting, on the finished bytes.
  return report::WithIdeographTextMap(bytes);
}

void QvReport::ShowReport() {
  if (!PrepareReport()) return;
  QPrinter printer(QPrinter::HighResolution);
  QvReportPreview preview(pages_, &printer, owner_);
  preview.exec();
}

bool QvReport::ExportToPdf(const QString& path) {
  if (!PrepareReport()) return false;
  try {
    // Only bytes already corrected by PdfBytes are written; a throw from writing or painting is
    // shown and gives false.
    WriteFileReplacing(path.toStdString(), PdfBytes(pages_).toStdString());
    return true;
  } catch (const std::exception& e) {
    ShowMessage(QString::fromStdString(e.what()), owner_);
    return false;
  }
}

void QvReport::DesignReport(const QString& defaultSavePath) {
  QvReportDesigner designer(this, defaultSavePath, owner_);
  designer.exec();
  // The designer's layout is taken back however the dialog closed, saved or not.
  SetLayout(designer.Layout(), designer.FileName());
}
