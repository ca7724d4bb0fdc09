#include "report/QvReportPreview.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QPrintPreviewWidget>
#include <QScrollBar>
#include <QToolBar>
#include <algorithm>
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
    // A zoom set from here leaves the window's fit buttons as they were: clear them as a zoom chosen in the
    // window does.
    if (auto* fitPage = findChild<QAction*>(QStringLiteral("fitPageAction"))) {
      if (QActionGroup* group = fitPage->actionGroup()) {
        group->setExclusive(false);
        for (QAction* a : group->actions()) a->setChecked(false);
      }
      connect(fitPage, &QAction::triggered, this, &QvReportPreview::FitWholePage);
    }
    connect(w, &QPrintPreviewWidget::previewChanged, this, &QvReportPreview::FollowTopPage);
    if (auto* view = w->findChild<QGraphicsView*>())
      connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &QvReportPreview::FollowTopPage);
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

void QvReportPreview::FollowTopPage() {
  // Qt's widget counts the page with the most of it on screen, so with page 1 at the top it may say 2.
  QPrintPreviewWidget* w = PreviewWidget();
  auto* view = w ? w->findChild<QGraphicsView*>() : nullptr;
  if (!view || !view->scene()) return;
  std::vector<QRect> pages;
  for (QGraphicsItem* item : view->scene()->items()) {
    // An item draws its page with a shadow around it.
    const QRectF box = item->boundingRect();
    const double shadow = std::max(0.0, -box.left());
    const QRectF paper(0, 0, box.width() - 2 * shadow, box.height() - 2 * shadow);
    pages.push_back(view->mapFromScene(item->mapRectToScene(paper)).boundingRect());
  }
  if (pages.size() != static_cast<size_t>(w->pageCount()) || pages.empty()) return;
  std::stable_sort(pages.begin(), pages.end(), [](const QRect& a, const QRect& b) {
    return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
  });
  // The first page more than a sliver of which is below the top edge; the window's own page buttons put a
  // page's top 10 pixels below it.
  constexpr int kSliverPx = 20;
  int top = static_cast<int>(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].bottom() > kSliverPx) {
      top = static_cast<int>(i) + 1;
      break;
    }
  }
  if (top == w->currentPage()) return;
  // At the end of the scroll range the last pages can't reach the top: the page chosen there stays.
  QScrollBar* down = view->verticalScrollBar();
  const int current = w->currentPage();
  if (down->maximum() > down->minimum() && down->value() == down->maximum() && current > top &&
      current <= static_cast<int>(pages.size()) && pages[current - 1].top() < view->viewport()->height())
    return;
  // Making it the current page scrolls to it: the view stays where the operator put it.
  QScrollBar* bars[] = {view->horizontalScrollBar(), view->verticalScrollBar()};
  const int values[] = {bars[0]->value(), bars[1]->value()};
  {
    const QSignalBlocker blockAcross(bars[0]), blockDown(bars[1]);
    w->setCurrentPage(top);
    bars[0]->setValue(values[0]);
    bars[1]->setValue(values[1]);
  }
  emit w->previewChanged();
}

void QvReportPreview::FitWholePage() {
  // Qt fits a page only while the view doesn't hold it whole: a label shown whole at 100 % would stay small
  // under a ticked 适应页面. Zoomed far past the view first, the page is one that Qt fits.
  QPrintPreviewWidget* w = PreviewWidget();
  if (!w || w->zoomMode() != QPrintPreviewWidget::FitInView) return;
  constexpr double kPastTheView = 64;
  const int page = w->currentPage();
  w->setZoomFactor(w->zoomFactor() * kPastTheView);
  w->setCurrentPage(page);
  w->fitInView();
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
