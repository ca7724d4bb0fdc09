// The form classes the main window can open in a tab, in their fixed order. It lives with the desk, whose
// forms it names, so that their generated form headers are in reach. A desk class joins the list
// as soon as its unit is in the tree; each is made with its default constructor.
#include "shell/FormRegistry.h"
#include "shell/UFormset.h"

#if __has_include("desk/UgoodsList.h")
#include "desk/UgoodsList.h"
#define QV_HAS_TFgoodsList
#endif
#if __has_include("desk/UVendor.h")
#include "desk/UVendor.h"
#define QV_HAS_TFVendor
#endif
#if __has_include("desk/Ucustomer.h")
#include "desk/Ucustomer.h"
#define QV_HAS_TFCustomer
#endif
#if __has_include("desk/UInList.h")
#include "desk/UInList.h"
#define QV_HAS_TFInList
#endif
#if __has_include("desk/UOutList.h")
#include "desk/UOutList.h"
#define QV_HAS_TFOutList
#endif
#if __has_include("desk/USubList.h")
#include "desk/USubList.h"
#define QV_HAS_TFSubList
#endif
#if __has_include("desk/UStaffs.h")
#include "desk/UStaffs.h"
#define QV_HAS_TFStaffs
#endif
#if __has_include("desk/UStore.h")
#include "desk/UStore.h"
#define QV_HAS_TFStore
#endif
#if __has_include("desk/UVendorReport.h")
#include "desk/UVendorReport.h"
#define QV_HAS_TFVendorReport
#endif
#if __has_include("desk/Uprofit.h")
#include "desk/Uprofit.h"
#define QV_HAS_TFprofit
#endif
#if __has_include("desk/UPrintList.h")
#include "desk/UPrintList.h"
#define QV_HAS_TPrintList
#endif

#define QV_REGISTER(cls) RegisterFormClass(#cls, [] { return static_cast<QWidget*>(new cls()); })

void RegisterHostableForms() {
  QV_REGISTER(TFFormSet);
#ifdef QV_HAS_TFgoodsList
  QV_REGISTER(TFgoodsList);
#endif
#ifdef QV_HAS_TFVendor
  QV_REGISTER(TFVendor);
#endif
#ifdef QV_HAS_TFCustomer
  QV_REGISTER(TFCustomer);
#endif
#ifdef QV_HAS_TFInList
  QV_REGISTER(TFInList);
#endif
#ifdef QV_HAS_TFOutList
  QV_REGISTER(TFOutList);
#endif
#ifdef QV_HAS_TFSubList
  QV_REGISTER(TFSubList);
#endif
#ifdef QV_HAS_TFStaffs
  QV_REGISTER(TFStaffs);
#endif
#ifdef QV_HAS_TFStore
  QV_REGISTER(TFStore);
#endif
#ifdef QV_HAS_TFVendorReport
  QV_REGISTER(TFVendorReport);
#endif
#ifdef QV_HAS_TFprofit
  QV_REGISTER(TFprofit);
#endif
#ifdef QV_HAS_TPrintList
  QV_REGISTER(TPrintList);
#endif
}
