// The label designer: a modal window on a report's design and the data sets its form bound. The page is
// drawn at 100 % with its margins, its band as a labelled strip and its objects as they print; objects are
// selected by a click, moved by dragging or the arrow keys and resized by their handle; a property panel
// edits the selected page, band or object within the limits the loader checks.
#pragma once

#include <QDialog>
#include <QWidget>

#include "report/ReportLayout.h"
#include "ui_ReportDesigner.h"

class QvReport;
class QvReportDesigner;

// What is selected on the shown page.
struct DesignSelection {
  enum class Kind { Page, Band, Object };
  Kind kind = Kind::Page;
  bool inBand = false;  // an object of the band, or of the page itself
  int index = -1;
};

class DesignCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit DesignCanvas(QvReportDesigner* designer);
  double PixelsPerMm() const;
  QSize sizeHint() const override;
  QRectF ObjectRectMm(const report::ReportPage& page, bool inBand, const report::ReportObject& o) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QvReportDesigner* designer_;
  enum class Drag { None, Move, Resize } drag_ = Drag::None;
  QPointF dragStartMm_;
  report::ReportLayout before_;
};

class QvReportDesigner : public QDialog, public Ui::ReportDesigner {
  Q_OBJECT
 public:
  QvReportDesigner(QvReport* report, const QString& defaultSavePath, QWidget* parent = nullptr);

  const report::ReportLayout& Layout() const { return layout_; }
  const QString& FileName() const { return fileName_; }
  bool Modified() const { return modified_; }
  const DesignSelection& Selection() const { return selection_; }
  int PageIndex() const { return pageIndex_; }
  report::ReportPage& CurrentPage() { return layout_.pages[pageIndex_]; }
  DesignCanvas* Canvas() const { return canvas_; }

  // The actions behind the buttons, for the buttons and for callers that name the file themselves.
  void NewDesign();
  bool OpenFile(const QString& path);
  bool Save();
  bool SaveAs(const QString& path);
  void AddBand();
  void AddText();
  void AddBarcode();
  void DeleteSelected();
  void Select(DesignSelection selection);
  // Moves the selected object or band by (dx, dy) mm, kept on the page.
  void MoveSelected(double dx, double dy);
  // Puts changed in place of the layout, kept only within the limits.
  void Change(const report::ReportLayout& changed);
  // Applies a change made to the layout; a layout outside the limits is put back to before.
  void Commit(const report::ReportLayout& before);
  // The value a barcode shows while designing: the first row's, or "12345678" without rows.
  QString DesignValue(const report::ReportObject& o) const;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* e) override;

 private:
  bool ConfirmClose();
  bool WriteTo(const QString& path);
  void RebuildProperties();
  void RefreshPages();
  report::ReportObject* SelectedObject();

  QvReport* report_;
  QString defaultSavePath_;
  report::ReportLayout layout_;
  QString fileName_;
  bool modified_ = false;
  int pageIndex_ = 0;
  DesignSelection selection_;
  DesignCanvas* canvas_;
};
