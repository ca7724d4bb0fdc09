// The print preview of prepared pages: Qt's preview window at 100 % with its print, page setup, zoom and
// page navigation, plus "导出PDF". Its page number is that of the page at the top of the view; 适应页面 makes
// the current page fill the view.
#pragma once

#include <QPrintPreviewDialog>
#include <QPrinter>
#include <memory>
#include <vector>

#include "report/ReportPrepare.h"

class QPrintPreviewWidget;

class QvReportPreview : public QPrintPreviewDialog {
  Q_OBJECT
 public:
  QvReportPreview(std::vector<report::PreparedPage> pages, QPrinter* printer, QWidget* parent = nullptr);

  const std::vector<report::PreparedPage>& Pages() const { return pages_; }
  QPrintPreviewWidget* PreviewWidget() const;
  QAction* ExportPdfAction() const { return exportPdf_; }

  // Writes the pages to path (temporary file and rename); false with the error shown.
  bool ExportPdf(const QString& path);

 private:
  void AskAndExportPdf();
  void FollowTopPage();
  void FitWholePage();

  std::vector<report::PreparedPage> pages_;
  QAction* exportPdf_ = nullptr;
};
