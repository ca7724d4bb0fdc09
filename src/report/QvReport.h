// The desk's report component (the lists' frxReportIn, the goods list's frxReport1): a design loaded from a
// .fr3 file or built in, the data sets the form offers, preparation, the print preview, the designer and
// PDF export. Failures are shown in the plain message box and leave the design as it was.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

#include "report/ReportLayout.h"
#include "report/ReportPrepare.h"

class QIODevice;
class QPrinter;

enum class BuiltInDesign { ReportIn, GoodsLabel };

class QvReport : public QObject {
  Q_OBJECT
 public:
  explicit QvReport(BuiltInDesign builtIn, QWidget* owner = nullptr);

  // A missing file is no error: the design stays and Missing comes back. A file that can't be read or is
  // out of range shows "报表模板无法打开：..." and keeps the design.
  report::LoadStatus LoadFromFile(const QString& path);
  void LoadBuiltIn(BuiltInDesign design);
  static report::ReportLayout BuiltInLayout(BuiltInDesign design);
  void AddDataSet(const report::ReportDataSource* dataSet);
  const std::vector<const report::ReportDataSource*>& DataSets() const { return dataSets_; }

  const report::ReportLayout& Layout() const { return layout_; }
  // The file the design came from; empty for a built-in design.
  const QString& FileName() const { return fileName_; }
  void SetLayout(const report::ReportLayout& layout, const QString& fileName);

  // Prepares the pages; a missing data set or field shows its message and gives false.
  bool PrepareReport();
  const std::vector<report::PreparedPage>& PreparedPages() const { return pages_; }

  // Prepares and shows the preview window, modally; nothing when the preparation fails.
  void ShowReport();
  // The designer on the current design; saves of a built-in design go to defaultSavePath.
  void DesignReport(const QString& defaultSavePath);
  // Prepares and writes the pages to path through a temporary file; false with the error shown.
  bool ExportToPdf(const QString& path);

  // The prepared pages onto a printer or PDF writer: each page its own size, no margins.
  static void PrintPages(QPrinter* printer, const std::vector<report::PreparedPage>& pages);
  static QByteArray PdfBytes(const std::vector<report::PreparedPage>& pages);

 private:
  QPointer<QWidget> owner_;
  report::ReportLayout layout_;
  QString fileName_;
  std::vector<const report::ReportDataSource*> dataSets_;
  std::vector<report::PreparedPage> pages_;
};
