// Form classes that the main window can host in a tab, registered by class name at start.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

using FormFactory = std::function<QWidget*()>;

void RegisterFormClass(const QString& className, FormFactory factory);
bool IsFormClassRegistered(const QString& className);
// A new instance of the class, or nullptr when the name is not registered.
QWidget* CreateRegisteredForm(const QString& className);

// Tells who listens which class has just been registered, so that entries shown disabled for a class not
// yet built can enable themselves.
class FormRegistryEvents : public QObject {
  Q_OBJECT
 signals:
  void registered(const QString& className);
};
FormRegistryEvents* FormRegistrySignals();
