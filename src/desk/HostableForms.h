// The form classes the main window can open in a tab, in their fixed order. Adding a form is one line in
// QV_HOSTABLE_FORMS, plus QV_DEFINE_HOSTABLE_FORM(<class>) in the form's own .cpp file: a name in the list
// that no file defines fails at link time instead of leaving the form out.
#pragma once

class QWidget;

#define QV_HOSTABLE_FORMS(X) \
  X(TFFormSet)               \
  X(TFgoodsList)             \
  X(TFVendor)                \
  X(TFCustomer)              \
  X(TFInList)                \
  X(TFOutList)               \
  X(TFSubList)               \
  X(TFStaffs)                \
  X(TFStore)                 \
  X(TFVendorReport)          \
  X(TFprofit)                \
  X(TPrintList)

#define QV_DECLARE_HOSTABLE_FORM(cls) QWidget* NewHostable_##cls();
QV_HOSTABLE_FORMS(QV_DECLARE_HOSTABLE_FORM)
#undef QV_DECLARE_HOSTABLE_FORM

// In the unit of the form's class, after its declaration; the form is made with its default constructor.
#define QV_DEFINE_HOSTABLE_FORM(cls) \
  QWidget* NewHostable_##cls() {     \
    return new cls();                \
  }

// Registers every form of the list with the form registry, in the list's order.
void RegisterHostableForms();
