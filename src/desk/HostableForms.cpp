#include "desk/HostableForms.h"

#include "shell/FormRegistry.h"
#include "shell/UFormset.h"

// The settings form lives in the shell, below the desk; its factory is defined here.
QV_DEFINE_HOSTABLE_FORM(TFFormSet)

void RegisterHostableForms() {
#define QV_REGISTER_HOSTABLE_FORM(cls) RegisterFormClass(QStringLiteral(#cls), &NewHostable_##cls);
  QV_HOSTABLE_FORMS(QV_REGISTER_HOSTABLE_FORM)
#undef QV_REGISTER_HOSTABLE_FORM
}
