/*
 * Implements the settings form. The constructor builds the UI, creates the export timer, wires the
 * buttons and check boxes, sets up the export part, and finally loads QvSys.ini through
 * FormCreate. Check boxes write their own keys on mouse release, while 确定 writes the remaining
 * outputformat and Sys keys through SettingsWriter, stopping at the first failure. Hooks for the
 * folder browser, the ERP link opener and data initialisation are file-scope std::function values
 * set from outside. An empty hook falls back to the system dialog or does nothing.
 */
#include "shell/UFormset.h"

#include <QFileDialog>
#include <QMouseEvent>

#include "core/ProgramState.h"
#include "core/ServiceSettings.h"
#include "platform/IniFile.h"
#include "shell/AutoRun.h"
#include "shell/Dialogs.h"
#include "shell/Udb.h"
#include "shell/WidgetEvents.h"

// Null until assigned; LocalScanStore::ArmStockTakeExport drops a bill while it is null.
TFFormSet* FFormSet = nullptr;

namespace {

// Shared by every instance; when empty, the system's directory dialog is used.
TFFormSet::FolderBrowser g_folderBrowser;

std::string Text(const QString& s) {
  return s.toStdString();
}
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
const char* Flag(bool on) {
  return on ? "1" : "0";
}

// Writes keys in order and stops at the first that fails, as the save did on its first error; the
// failure is shown once.
class SettingsWriter {
 public:
  // All writes of one save go to the QvSys.ini path taken once here.
  SettingsWriter(QWidget* parent) : file_(Text(TFFormSet::SettingsPath())), parent_(parent) {}
  void Put(const std::string& section, const std::string& key, const std::string& value) {
    // Once a write fails, ok_ stays false and every later Put is skipped.
    if (ok_) ok_ = WriteIniValue(file_, section, key, value, parent_);
  }
  bool ok() const { return ok_; }

 private:
  std::string file_;
  QWidget* parent_;
  bool ok_ = true;
};

}  // namespace

void TFFormSet::SetFolderBrowserForTesting(FolderBrowser browser) {
  g_folderBrowser = std::move(browser);
}

TFFormSet::TFFormSet(QWidget* parent) : QWidget(parent) {
  setupUi(this);
  setWindowFlag(Qt::FramelessWindowHint);
  // Made before SetupExport, which connects its timeout. It is not started here; TimerExpDataTimer
  // stops it on its first timeout, which makes each start fire once.
  TimerExpData = new QTimer(this);
  TimerExpData->setObjectName("TimerExpData");
  TimerExpData->setInterval(1);

  // SetupExport also connects scGPButton32 to SaveExpWidths; Qt calls slots in connection order,
  // so this save runs first on each click.
  connect(scGPButton32, &QPushButton::clicked, this, &TFFormSet::scGPButton32Click);
  connect(scGPButton1, &QPushButton::clicked, this, &TFFormSet::scGPButton1Click);
  connect(scGPButton2, &QPushButton::clicked, this, &TFFormSet::scGPButton2Click);
  connect(scGPButton3, &QPushButton::clicked, this, &TFFormSet::scGPButton3Click);
  connect(BtFinitialize, &QPushButton::clicked, this, &TFFormSet::BtFinitializeClick);
  connect(cbDelimiter, &QComboBox::currentIndexChanged, this, &TFFormSet::cbDelimiterChange);
  // Mouse releases only: toggling with the keyboard writes nothing.
  AfterEvent(CBcloud, QEvent::MouseButtonRelease, [this] { CBcloudMouseUp(); });
  AfterEvent(CheckBox1, QEvent::MouseButtonRelease, [this] { CBcloudMouseUp(); });
  AfterEvent(CheckBox_runself, QEvent::MouseButtonRelease, [this] { CheckBox_runselfMouseUp(); });
  // FormCreate runs after all wiring. The mouse-release handlers don't fire on setChecked, so
  // loading writes nothing back.
  SetupExport();
  FormCreate();
}

QString TFFormSet::SettingsPath() {
  return Q(ExeDir + "QvSys.ini");
}

void TFFormSet::FormCreate() {
  // Missing keys read as empty text or 0, so a missing file leaves the boxes unticked and every
  // width 0.
  IniFile ini(Text(SettingsPath()));
  auto str = [&](const char* section, const char* key, const char* def = "") {
    return Q(ini.ReadString(section, key, def));
  };
  auto on = [&](const char* section, const char* key) { return ini.ReadInteger(section, key, 0) == 1; };

  // A runself other than 1 leaves the box as the UI built it.
  if (on("QvSys", "runself")) CheckBox_runself->setChecked(true);
  CBcloud->setChecked(on("outputformat", "Cloud"));
  RbTxt->setChecked(on("outputformat", "TXT"));
  Estorepath->setText(str("outputformat", "StorePath"));
  Lgs->setText(str("outputformat", "format"));
  ImPortStr = str("SQL", "SQLstr");

  cbDelimiter->setCurrentIndex(ini.ReadInteger("outputformat", "DelimiterIndex", 0));
  cbDelimiterChange();  // also when the index did not change
  // Only the custom choice, index 3, loads the stored delimiter text; the other choices get fixed
  // delimiters from 确定.
  if (cbDelimiter->currentIndex() == 3) EDelimiter->setText(str("outputformat", "Delimiter"));

  ERightSign->setText(str("outputformat", "RightSign"));
  ELeftSign->setText(str("outputformat", "LeftSign"));
  Mtitle->setText(str("outputformat", "Title"));
  cbwrap->setChecked(on("outputformat", "Wrap"));
  cbenter->setChecked(on("outputformat", "Enter"));

  struct Field {
    const char* flag;
    QCheckBox* box;
    QSpinBox* width;
  };
  const Field fields[] = {{"Order", cborder, Eorderlen},       {"PluName", cbpluname, Eplunamelen},
                          {"BarCode", cbbarcode, Ebarcodelen}, {"Info", cbinfo, Einfolen},
                          {"ReMark", cbremark, eremarklen},    {"Counts", cbcounts, Ecountslen},
                          {"Other", cbother, Eotherlen}};
  // A flag of 1 ticks the box and shows its width edit; other values leave both as the UI built
  // them. 其他 also shows and fills its free text.
  for (const Field& f : fields) {
    if (!on("outputformat", f.flag)) continue;
    f.box->setChecked(true);
    f.width->setVisible(true);
    if (f.box == cbother) {
      eother->setVisible(true);
      eother->setText(str("outputformat", "OtherTxt"));
    }
  }
  const std::pair<const char*, QSpinBox*> widths[] = {
      {"OrderLen", Eorderlen}, {"PluNameLen", Eplunamelen}, {"BarCodeLen", Ebarcodelen},
      {"InFoLen", Einfolen},   {"RemarkLen", eremarklen},   {"CountsLen", Ecountslen},
      {"OtherLen", Eotherlen}};
  // Widths load for every field, ticked or not; e.g. OrderLen=6 sets Eorderlen to 6 even when
  // Order is unticked.
  for (const auto& [key, edit] : widths) edit->setValue(ini.ReadInteger("outputformat", key, 0));

  // The edits filled here are what ServiceStart reads back.
  const ServiceStartSettings service = ReadServiceStartSettings(ini);
  eMaxConnections->setText(Q(service.PoolSize));
  Ehttpport->setText(Q(service.HttpPort));
  Ehttpsport->setText(Q(service.HttpsPort));
}

// Reads the edits as they stand, including changes not yet saved by 确定.
ServiceStartSettings TFFormSet::ServiceStart() const {
  ServiceStartSettings s;
  s.HttpPort = Text(Ehttpport->text());
  s.HttpsPort = Text(Ehttpsport->text());
  s.PoolSize = Text(eMaxConnections->text());
  return s;
}

void TFFormSet::scGPButton32Click() {
  // Keys are written in this order, and a failure stops the rest: e.g. a failed StorePath write
  // leaves DelimiterIndex and every later key unwritten in this save.
  SettingsWriter w(this);
  w.Put("outputformat", "Cloud", Flag(CBcloud->isChecked()));
  w.Put("outputformat", "TXT", Flag(RbTxt->isChecked()));
  w.Put("outputformat", "StorePath", Text(Estorepath->text()));
  w.Put("outputformat", "DelimiterIndex", std::to_string(cbDelimiter->currentIndex()));
  // The fixed choices store their delimiter next to the index; an index outside 0–3 writes no
  // Delimiter key.
  switch (cbDelimiter->currentIndex()) {
    case 0:
      w.Put("outputformat", "Delimiter", ",");
      break;
    case 1:
      w.Put("outputformat", "Delimiter", " ");
      break;  // "Tab" stands for one space
    case 2:
      w.Put("outputformat", "Delimiter", "?");
      break;
    case 3:
      w.Put("outputformat", "Delimiter", Text(EDelimiter->text()));
      break;
    default:
      break;
  }
  w.Put("outputformat", "RightSign", Text(ERightSign->text()));
  w.Put("outputformat", "LeftSign", Text(ELeftSign->text()));
  w.Put("outputformat", "Title", Text(Mtitle->text()));
  w.Put("outputformat", "Wrap", Flag(cbwrap->isChecked()));
  w.Put("outputformat", "Enter", Flag(cbenter->isChecked()));
  w.Put("outputformat", "OrderLen", std::to_string(Eorderlen->value()));
  w.Put("outputformat", "PluNameLen", std::to_string(Eplunamelen->value()));
  w.Put("outputformat", "BarCodeLen", std::to_string(Ebarcodelen->value()));
  w.Put("outputformat", "InFoLen", std::to_string(Einfolen->value()));
  w.Put("outputformat", "RemarkLen", std::to_string(eremarklen->value()));
  w.Put("outputformat", "CountsLen", std::to_string(Ecountslen->value()));
  w.Put("outputformat", "OtherLen", std::to_string(Eotherlen->value()));
  w.Put("outputformat", "OtherTxt", Text(eother->text()));
  // Sys values are written as typed, with no check that they are numbers.
  w.Put("Sys", "MaxConnections", Text(eMaxConnections->text()));
  w.Put("Sys", "httpport", Text(Ehttpport->text()));
  w.Put("Sys", "httpsport", Text(Ehttpsport->text()));
}

void TFFormSet::CBcloudMouseUp() {
  // From CBcloud also when CheckBox1 was clicked.
  WriteIniValue(Text(SettingsPath()), "QvSys", "Cloud", CBcloud->isChecked() ? "-1" : "0", this);
}

void TFFormSet::CheckBox_runselfMouseUp() {
  const bool ticked = CheckBox_runself->isChecked();
  // runself is written only when ApplyAutoRun reports success.
  if (!ApplyAutoRun(ticked, this)) return;
  WriteIniValue(Text(SettingsPath()), "QvSys", "runself", Flag(ticked), this);
}

void TFFormSet::scGPButton1Click() {
  const QString caption = QStringLiteral("选择目录 ");
  // A test browser, when set, replaces the dialog, which otherwise opens at the current store
  // path.
  QString folder = g_folderBrowser ? g_folderBrowser(this, caption)
                                   : QFileDialog::getExistingDirectory(this, caption, Estorepath->text());
  if (folder.isEmpty()) return;
  // E.g. /data/out becomes /data/out/; a path already ending in '/' is kept as it is.
  if (!folder.endsWith('/')) folder += '/';
  Estorepath->setText(folder);
  WriteIniValue(Text(SettingsPath()), "outputformat", "SavePath", Text(folder), this);
}

void TFFormSet::scGPButton2Click() {
  try {
    // A missing data module and a failing ClearLastSyncTime are both shown as an error box with
    // the app title; 完成 is shown only on success.
    if (!DataMdl) throw std::runtime_error("数据模块不可用");
    DataMdl->ClearLastSyncTime();
  } catch (const std::exception& e) {
    ShowMessageTitled(AppTitle(), QString::fromUtf8(e.what()), DialogKind::Error, this);
    return;
  }
  ShowMessage(QStringLiteral("完成"), this);
}

namespace {
// Empty until SetLinkErpSetOpener runs; shared by every settings form instance.
SettingsFormOpener g_linkErpSetOpener;
}  // namespace

void SetLinkErpSetOpener(SettingsFormOpener opener) {
  g_linkErpSetOpener = std::move(opener);
}

// The ERP link settings (TFLinkErpSet) live in the desk, above the shell: the composition root hands the
// opener over. Without one the button does nothing.
void TFFormSet::scGPButton3Click() {
  if (g_linkErpSetOpener) g_linkErpSetOpener(this);
}

namespace {
// Empty until SetDataInitialisation runs; until then BtFinitializeClick does nothing.
std::function<void()> g_dataInitialisation;
}

void TFFormSet::SetDataInitialisation(std::function<void()> show) {
  g_dataInitialisation = std::move(show);
}

void TFFormSet::BtFinitializeClick() {
  if (g_dataInitialisation) g_dataInitialisation();
}

void TFFormSet::cbDelimiterChange() {
  // Index 3 is the custom delimiter, the same choice whose edit text scGPButton32Click stores.
  EDelimiter->setVisible(cbDelimiter->currentIndex() == 3);
}
