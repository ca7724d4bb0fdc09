#include "app/ProgramObjects.h"

#include "core/ProgramState.h"
#include "desk/UFinitialize.h"
#include "desk/UInList.h"
#include "desk/ULinkErpSet.h"
#include "desk/UPrintList.h"
#include "desk/UStaffs.h"
#include "desk/UStore.h"
#include "desk/USubList.h"
#include "desk/UVendor.h"
#include "desk/UVendorReport.h"
#include "desk/Ucustomer.h"
#include "desk/UgoodsList.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"
#include "shell/login.h"

// Each object is reached through its global: one that frees itself (the main window on close) or that a
// caller replaced is then deleted as it is found.
template <class T, class Make>
void ProgramObjects::Keep(T*& global, Make make) {
  global = make();
  destroy_.push_back([&global] {
    delete global;
    global = nullptr;
  });
}

ProgramObjects::ProgramObjects(const ProgramObjectsOptions& options) {
  SetLinkErpSetOpener(&ShowLinkErpSet);
  // Opens the local database in its creation handler.
  Keep(Form_main, [] { return new TForm_main(); });
  if (!options.runTimers) {
    Form_main->TimerBase->stop();
    Form_main->TimerUpBase->stop();
  }
  LoadDeploySettings();
  // Loads QvSys.ini; the timers, the service and the exports read its controls.
  Keep(FFormSet, [] { return new TFFormSet(); });
  // Its queries use the main window's connection.
  Keep(DataMdl, [] { return new TDataMdl(Form_main->UniConnection.get()); });
  // The desk's start-up instances, one line each in this order as they are built: FgoodsList, FVendor,
  // FCustomer, PrintList, FSubList, FStaffs, FStore, FVendorReport, (flogin), Finitialize, FInList.
  Keep(FgoodsList, [] { return new TFgoodsList(); });
  Keep(FVendor, [] { return new TFVendor(); });
  Keep(FCustomer, [] { return new TFCustomer(); });
  Keep(PrintList, [] { return new TPrintList(); });
  Keep(FSubList, [] { return new TFSubList(); });
  Keep(FStaffs, [] { return new TFStaffs(); });
  Keep(FStore, [] { return new TFStore(); });
  Keep(FVendorReport, [] { return new TFVendorReport(); });
  if (options.loginDialog) Keep(flogin, [] { return Form_main->NewLoginDialog(); });
  Keep(Finitialize, [] { return new TFinitialize(); });
  TFFormSet::SetDataInitialisation([] {
    if (Finitialize) Finitialize->exec();
  });
  Keep(FInList, [] { return new TFInList(); });
}

ProgramObjects::~ProgramObjects() {
  for (auto it = destroy_.rbegin(); it != destroy_.rend(); ++it) (*it)();
}

TForm_main* ProgramObjects::MainWindow() const {
  return Form_main;
}
