// The dashboard counters, the clock and the two timers of the main window.
#include "shell/Unitmain.h"

void TForm_main::SetupDashboard() {}

void TForm_main::LoadDashboardCounts() {}

void TForm_main::TimerBaseTimer() {}

void TForm_main::TimerUpBaseTimer() {}
