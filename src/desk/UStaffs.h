// The staff form: the list layout with its toolbar and search row, none of which acts, and a grid over
// the shared goods query. What a staff form should do is not settled.
#pragma once

#include "desk/DeskList.h"

const DeskListSpec& StaffsSpec();

class TFStaffs : public TDeskListForm {
  Q_OBJECT
 public:
  explicit TFStaffs(QWidget* parent = nullptr);
};

extern TFStaffs* FStaffs;
