// The label print list: the stock-in list under another name and title.
#pragma once

#include "desk/UInList.h"

class TPrintList : public TFInList {
  Q_OBJECT
 public:
  explicit TPrintList(QWidget* parent = nullptr);
};

extern TPrintList* PrintList;
