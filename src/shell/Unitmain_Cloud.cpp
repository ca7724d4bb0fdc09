// The main window's side of the cloud login, upload and download.
#include "shell/Unitmain.h"

void TForm_main::SetupCloud() {}

void TForm_main::ShowLoginAtStart() {}

void TForm_main::GPBtLoginClick() {}

void TForm_main::GlyBtnClick() {}

void TForm_main::GPCharYunClick() {}

void TForm_main::MainTileLabClick() {}
