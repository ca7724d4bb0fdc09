/*
 * Keeps one list for the whole process, pairing class names with factories, searched in
 * registration order. Registering a name again replaces its factory and sends no signal. A first
 * registration emits `registered` only once FormRegistrySignals has made the signal object. The
 * lookup and creation calls read the same list.
 */
#include "shell/FormRegistry.h"

#include <vector>

namespace {
std::vector<std::pair<QString, FormFactory>>& Registry() {
  // A function-local static is built on first use, so registrations made during static
  // initialization still find it.
  static std::vector<std::pair<QString, FormFactory>> r;
  return r;
}
FormRegistryEvents* g_events = nullptr;
}  // namespace

void RegisterFormClass(const QString& className, FormFactory factory) {
  for (auto& [name, f] : Registry())
    if (name == className) {
      // The existing entry keeps its place; listeners are not told again.
      f = std::move(factory);
      return;
    }
  Registry().emplace_back(className, std::move(factory));
  if (g_events) emit g_events->registered(className);
}

FormRegistryEvents* FormRegistrySignals() {
  // Made on first use and kept for the whole run; registrations before that have nobody to tell.
  if (!g_events) g_events = new FormRegistryEvents();
  return g_events;
}

bool IsFormClassRegistered(const QString& className) {
  for (auto& entry : Registry())
    if (entry.first == className) return true;
  return false;
}

QWidget* CreateRegisteredForm(const QString& className) {
  for (auto& [name, f] : Registry())
    if (name == className) return f();
  return nullptr;
}
