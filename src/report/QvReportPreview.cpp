#include "report/QvReportPreview.h"

#include <QAction>
#include <QFileDialog>
#include <QPrintPreviewWidget>
#include <QToolBar>
#include <stdexcept>

#include "platform/AtomicFile.h"
#include "report/QvReport.h"
#include "shell/Dialogs.h"

QvReportPreview::QvReportPreview(std::vector<report::PreparedPage> pages, QPrinter* printer, QWidget* parent)
    : QPrintPreviewDialog(printer, parent), pages_(std::move(pages)) {
  setObjectName(QStringLiteral("QvReportPreview"));
  connect(this, &QPrintPreviewDialog::paintRequested, this,
          [this](QPrinter* p) { QvReport::PrintPages(p, pages_); });
  if (auto* w = PreviewWidget()) {
    w->setZoomMode(QPrintPreviewWidget::CustomZoom);
    w->setZoomFactor(1.0);
  }
  exportPdf_ = new QAction(QStringLiteral("导出PDF"), this);
  exportPdf_->setObjectName(QStringLiteral("actExportPdf"));
  connect(exportPdf_, &QAction::triggered, this, &QvReportPreview::AskAndExportPdf);
  if (auto* bar = findChild<QToolBar*>()) {
    bar->addSeparator();
    bar->addAction(exportPdf_);
  }
  resize(900, 700);
}

QPrintPreviewWidget* QvReportPreview::PreviewWidget() const {
  return findChild<QPrintPreviewWidget*>();
}

bool QvReportPreview::ExportPdf(const QString& path) {
  try {
    WriteFileReplacing(path.toStdString(), QvReport::PdfBytes(pages_).toStdString());
    return true;
  } catch (const std::exception& e) {
    ShowMessage(QString::fromStdString(e.what()), this);
    return false;
  }
}

void QvReportPreview::AskAndExportPdf() {
  QFileDialog dlg(this, QStringLiteral("导出PDF"), QString(), QStringLiteral("*.pdf"));
  dlg.setObjectName(QStringLiteral("dlgExportPdf"));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setDefaultSuffix(QStringLiteral("pdf"));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  ExportPdf(dlg.selectedFiles().first());
}
