// The form classes the main window can open in a tab, in their fixed order. Classes of the desk join
// this list as they are built.
#include "shell/FormRegistry.h"
#include "shell/UFormset.h"

void RegisterHostableForms() {
  RegisterFormClass("TFFormSet", [] { return new TFFormSet(); });
}
