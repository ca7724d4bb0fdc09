// The dashboard counters, the clock and the two one-second timers of the main window, which also start the
// cloud download every 60 ticks and the upload every 65 ticks while synchronisation is on.
#include <stdexcept>

#include "core/CommonRoutines.h"
#include "dac/Transaction.h"
#include "shell/DashboardPicture.h"
#include "shell/Dialogs.h"
#include "shell/ProgramIcon.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

constexpr int kReloadAfterTicks = 20;    // the counters reload at the 21st tick
constexpr int kDownloadEveryTicks = 60;  // a download at every 60th tick
constexpr int kUploadAfterTicks = 64;    // an upload at the 65th tick

bool CloudSwitchOn() {
  return FFormSet && FFormSet->CBcloud->isChecked();
}

}  // namespace

void TForm_main::SetupDashboard() {
  connect(TimerBase, &QTimer::timeout, this, &TForm_main::TimerBaseTimer);
  connect(TimerUpBase, &QTimer::timeout, this, &TForm_main::TimerUpBaseTimer);
  SetupDashboardPictures();
}

// The two panels below the tiles show fixed pictures in the room under their captions.
void TForm_main::SetupDashboardPictures() {
  InitProgramResources();
  const struct {
    QVBoxLayout* layout;
    QSpacerItem* spacer;
    const char* name;
    const char* resource;
  } panels[] = {{PanelIn_layout, PanelInSpacer, "PanelInPicture", ":/dashboard/trend.svg"},
                {PanelOut_layout, PanelOutSpacer, "PanelOutPicture", ":/dashboard/ranking.svg"}};
  for (const auto& p : panels) {
    p.layout->removeItem(p.spacer);
    delete p.spacer;
    auto* picture = new DashboardPicture(QString::fromLatin1(p.resource));
    picture->setObjectName(QString::fromLatin1(p.name));
    p.layout->addWidget(picture, 1);
  }
  PanelInSpacer = PanelOutSpacer = nullptr;
}

void TForm_main::LoadDashboardCounts() {
  if (!DataMdl) throw std::runtime_error("数据模块不可用");
  DataMdl->ReadDashboardCounts([this](int64_t type, const dac::Value& value) {
    switch (type) {
      case 1:
        LabIn->setText(QString::fromStdString(dac::FormatFloat(value.AsFloat())));
        break;
      case 2:
        LabOut->setText(QString::fromStdString(dac::FormatFloat(value.AsFloat())));
        break;
      case 3:
        LabGoods->setText(QString::number(value.AsInt64()));
        break;
      case 4:
        Labcustomer->setText(QString::number(value.AsInt64()));
        break;
      case 5:
        LabVendor->setText(QString::number(value.AsInt64()));
        break;
      default:
        break;
    }
  });
}

void TForm_main::TimerBaseTimer() {
  try {
    LTime->setText(QString::fromStdString(FormatLocalDateTime("yyyy-mm-dd hh:nn:ss", LocalNow())));
    if (Lservername->text().isEmpty()) Lservername->setText(QString::fromStdString(GetComputerNameText()));
    Lip->setText(QString::fromStdString(GetLocalIPAddress()));
    ++FGetInfoCounts;
    bool cloudOn = CloudSwitchOn();
    if (cloudOn)
      ++FSyncCounts;
    else
      FSyncCounts = 0;
    if (FGetInfoCounts > kReloadAfterTicks) {
      FGetInfoCounts = 0;
      LoadDashboardCounts();
    }
    if (cloudOn && FSyncCounts >= kDownloadEveryTicks) {
      FSyncCounts = 0;
      if (IsLogin == QStringLiteral("1")) GPCharYunClick();
    }
  } catch (...) {
    TimerBase->stop();
    ShowMessage(QStringLiteral("同步好像出了点问题"), this);
  }
}

void TForm_main::TimerUpBaseTimer() {
  try {
    ++FUpInfoCounts;
    if (CloudSwitchOn() && FUpInfoCounts > kUploadAfterTicks) {
      FUpInfoCounts = 0;
      if (IsLogin == QStringLiteral("1")) GlyBtnClick();
    }
  } catch (...) {
    TimerUpBase->stop();
  }
}
