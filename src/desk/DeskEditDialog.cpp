/*
 * Implements the shared behaviour of the desk edit dialogs and a set of helpers their saves use.
 * After setupUi the base wires the dialog's three buttons. When shown, it centres itself and
 * focuses its first edit. It turns Enter in an edit into a move to the next field, and draws a
 * one-pixel edge because it has no frame. FormClose is left to each dialog and runs once the modal
 * loop finishes. The free functions filter and check price input, report database errors, name
 * exception types, make change marks and read row fields as text.
 */
#include "desk/DeskEditDialog.h"

#include <cxxabi.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/CommonRoutines.h"
#include "shell/Dialogs.h"

TDeskEditDialog::TDeskEditDialog(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setModal(true);
  // finished is emitted by done(), which accept and reject both reach, so FormClose runs however
  // the modal loop ends, close() included.
  connect(this, &QDialog::finished, this, [this] { FormClose(); });
}

void TDeskEditDialog::WireButtons(QPushButton* btnClose, QPushButton* cancel, QPushButton* ok) {
  connect(btnClose, &QPushButton::clicked, this, &TDeskEditDialog::btnCloseClick);
  connect(cancel, &QPushButton::clicked, this, &TDeskEditDialog::CancalBtnClick);
  connect(ok, &QPushButton::clicked, this, [this] { scGPButton32Click(); });
}

void TDeskEditDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred in the primary screen's available area; without a primary screen the dialog keeps its
  // position.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // The focus chain is circular and comes back to the dialog, so the loop ends; the first enabled
  // QLineEdit that Tab could reach gets the focus, and with none the focus stays where Qt put it.
  for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
    if (qobject_cast<QLineEdit*>(w) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
}

void TDeskEditDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  DrawDialogEdge(this);
}

void DrawDialogEdge(QWidget* dialog) {
  QPainter painter(dialog);
  painter.setPen(QColor(43, 58, 85));
  painter.drawRect(dialog->rect().adjusted(0, 0, -1, -1));
}

void TDeskEditDialog::keyPressEvent(QKeyEvent* event) {
  // An edit passes Enter on to here; QDialog would press a default button with it.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter is accepted even when no edit has the focus, so it never reaches QDialog's
    // default-button handling.
    if (qobject_cast<QLineEdit*>(focusWidget())) focusNextChild();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

namespace {
class PriceKeyFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only typed characters are filtered: Ctrl shortcuts (select all, copy, paste, undo), Tab and Shift+Tab,
    // Enter, backspace and the keys that type nothing keep their effect. Ctrl with Alt is AltGr typing.
    const Qt::KeyboardModifiers mods = key->modifiers();
    // Returning false lets the key through to the edit; returning true drops it.
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) return false;
    const QString text = key->text();
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    const QChar c = text.at(0);
    // For example "7" and "." pass while "a" or "-" are dropped; backspace carries a non-printable
    // text and already passed above.
    return !(c == '.' || (c >= '0' && c <= '9'));
  }
};
}  // namespace

void InstallPriceKeyFilter(QLineEdit* edit) {
  edit->installEventFilter(new PriceKeyFilter(edit));
}

bool IsPriceText(const QString& text) {
  // Accepts "12", "12.", "12.5" and ".5"; rejects "." alone and "1.2.3".
  static const QRegularExpression number(QStringLiteral("^([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
  return text.isEmpty() || number.match(text).hasMatch();
}

void ShowDatabaseError(const std::exception& e) {
  ShowMessageTitled(QStringLiteral("错误"), QStringLiteral("数据库执行错误: ") + QString::fromUtf8(e.what()),
                    DialogKind::Error);
}

QString ExceptionTypeName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free as the deleter; on failure status is
  // non-zero and the mangled name is used as it is.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
  const int colon = name.lastIndexOf("::");
  // "dac::DacError" becomes "DacError"; a name without "::" is returned whole.
  return colon >= 0 ? name.mid(colon + 2) : name;
}

std::string NewChangeMark() {
  return GetUnixTimestampText(13);
}

QString FieldText(const dac::Query& row, const char* field) {
  return QString::fromStdString(row.FieldByName(field).AsString());
}
