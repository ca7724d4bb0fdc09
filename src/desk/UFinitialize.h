// Data initialisation: empties the ticked tables of the local database in one transaction, after the
// operator confirmed the list. Table names come only from the fixed list of check boxes.
#pragma once

#include <QDialog>
#include <QStringList>

#include "ui_UFinitialize.h"

class TFinitialize : public QDialog, public Ui::TFinitialize {
  Q_OBJECT
 public:
  explicit TFinitialize(QWidget* parent = nullptr);

  void cballClick();
  void BtFinitializeClick();
  void btnCloseClick() { close(); }

  // The table names of the ticked boxes, in the boxes' order.
  QStringList TickedTables() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

extern TFinitialize* Finitialize;
