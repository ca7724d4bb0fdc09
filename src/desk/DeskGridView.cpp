/*
 * Builds the read-only grid of the desk lists on QTableView. The constructor fixes its look and
 * behaviour once. setModel then takes column widths from a ListColumnsModel, and paintEvent writes
 * the empty-list text when there are no rows. A right click on the header opens a menu of columns
 * to hide or show.
 */
#include "desk/DeskGridView.h"

#include <QHeaderView>
#include <QMenu>
#include <QPainter>

#include "desk/ListColumnsModel.h"

DeskGridView::DeskGridView(QWidget* parent) : QTableView(parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setSortingEnabled(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  SetRowHeight(40);
  horizontalHeader()->setFixedHeight(38);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(horizontalHeader(), &QWidget::customContextMenuRequested, this, &DeskGridView::ShowHeaderMenu);
  // The selection is hidden while the grid has no focus.
  QPalette p = palette();
  // The inactive highlight colours are set to the plain base and text colours, so the selected row
  // looks like any other until the grid has the focus again.
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Inactive, QPalette::Base));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Inactive, QPalette::Text));
  setPalette(p);
}

void DeskGridView::SetRowHeight(int pixels) {
  // A minimum of 1 keeps the style's minimum section size from raising small row heights.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(pixels);
}

void DeskGridView::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  if (auto* m = qobject_cast<ListColumnsModel*>(model)) {
    for (size_t i = 0; i < m->columns().size(); ++i)
      setColumnWidth(static_cast<int>(i), m->columns()[i].width);
  }
}

void DeskGridView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  // Without a model, or with zero rows, the empty text is drawn centred 8 pixels below the
  // viewport's top.
  if (model() && model()->rowCount() > 0) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  painter.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop, EmptyText());
}

void DeskGridView::ShowHeaderMenu(const QPoint& pos) {
  if (!model()) return;
  QMenu menu(this);
  for (int c = 0; c < model()->columnCount(); ++c) {
    QAction* a = menu.addAction(model()->headerData(c, Qt::Horizontal).toString());
    a->setCheckable(true);
    a->setChecked(!isColumnHidden(c));
    // The menu is rebuilt on each request, so its checks follow the current hidden state of each
    // column.
    connect(a, &QAction::toggled, this, [this, c](bool on) { setColumnHidden(c, !on); });
  }
  menu.exec(horizontalHeader()->mapToGlobal(pos));
}
