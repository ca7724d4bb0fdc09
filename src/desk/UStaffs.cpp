#include "desk/UStaffs.h"

#include "desk/HostableForms.h"
#include "shell/Udb.h"

TFStaffs* FStaffs = nullptr;

TFStaffs::TFStaffs(QWidget* parent) : QWidget(parent) {
  setupUi(this);
  if (DataMdl) GridGoods->setModel(DataMdl->DsGoods);
}

QV_DEFINE_HOSTABLE_FORM(TFStaffs)
