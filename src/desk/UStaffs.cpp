#include "desk/UStaffs.h"

#include "shell/Udb.h"

TFStaffs* FStaffs = nullptr;

TFStaffs::TFStaffs(QWidget* parent) : QWidget(parent) {
  setupUi(this);
  if (DataMdl) GridGoods->setModel(DataMdl->DsGoods);
}
