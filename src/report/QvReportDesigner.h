// The label designer: a modal window on a report's design and the data sets its form bound. The page is
// drawn fitted to the view when the window opens, zoomed by the toolbar or Ctrl and the wheel, with its
// margins, its band as a strip named beside the page and its objects as they print; objects are selected by
// a click, moved by dragging or the arrow keys and resized by their handle; a property panel edits the
// selected page, band or object within the limits the loader checks.
#pragma once

#include <QDialog>
#include <QWidget>
#include <optional>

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
  // Screen pixels of a millimetre at the current zoom; a zoom of 1 shows the page at its real size.
  double PixelsPerMm() const;
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);
  QSize sizeHint() const override;
  QRectF ObjectRectMm(const report::ReportPage& page, bool inBand, const report::ReportObject& o) const;
  // Between page millimetres and the canvas's pixels.
  QPointF ToPixels(QPointF mm) const;
  QPointF ToMm(QPointF px) const;
  // Where the band's name is written, in pixels, left of the page; empty without a band.
  QRectF BandCaptionRect() const;
  // The part of the page on screen, in millimetres; empty while the canvas is not shown.
  QRectF VisibleMm() const;
  // The room left of the page, in pixels, wide enough for the band's name.
  int LeftBorder() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  QString BandCaption() const;

  QvReportDesigner* designer_;
  double zoom_ = 1;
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
  // A new object goes to a free spot of the band (or of the page without one), in its part on screen.
  void AddText();
  void AddBarcode();
  void DeleteSelected();
  void Select(DesignSelection selection);
  // The zoom that shows the whole page in the view; by steps, or by one about a point of the canvas.
  void FitPage();
  void ZoomIn();
  void ZoomOut();
  void ZoomAt(double factor, QPointF canvasPos);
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
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool ConfirmClose();
  // Where an object of size goes: the first free spot of the band or the printable area, on screen
  // first; without one, the spot that covers the least of the other objects.
  std::optional<QPointF> FreeSpot(const report::ReportPage& page, bool inBand, QSizeF size) const;
  QPointF LeastCoveredSpot(const report::ReportPage& page, bool inBand, QSizeF size) const;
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
  bool fitted_ = false;
};
