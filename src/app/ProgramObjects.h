// The program's long-lived objects, made in their fixed order and destroyed in reverse. The globals
// (Form_main, FFormSet, DataMdl, the desk's start-up instances, flogin) keep their names and point into
// it while it lives; main and the tests that need the running program's objects make one of these.
#pragma once

#include <functional>
#include <vector>

class TForm_main;

struct ProgramObjectsOptions {
  // False: the main window's two timers are stopped once it is made (tests drive the ticks themselves).
  bool runTimers = true;
  // False: no login dialog is made (a harness that shows no window).
  bool loginDialog = true;
};

class ProgramObjects {
 public:
  explicit ProgramObjects(const ProgramObjectsOptions& options = {});
  ~ProgramObjects();
  ProgramObjects(const ProgramObjects&) = delete;
  ProgramObjects& operator=(const ProgramObjects&) = delete;

  // Null once the main window has freed itself (closing it ends the program).
  TForm_main* MainWindow() const;

 private:
  template <class T, class Make>
  void Keep(T*& global, Make make);

  std::vector<std::function<void()>> destroy_;  // in creation order; run backwards
};
