// The staff form: a grid over the shared goods query, with no behaviour of its own.
#pragma once

#include <QWidget>

#include "ui_UStaffs.h"

class TFStaffs : public QWidget, public Ui::TFStaffs {
  Q_OBJECT
 public:
  explicit TFStaffs(QWidget* parent = nullptr);
};

extern TFStaffs* FStaffs;
