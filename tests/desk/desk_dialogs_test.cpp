// The edit dialogs as the operator meets them: where the keyboard focus is when one opens, what a barcode
// scanner's Enter does, and their look (title strip, margins, captions), with a screenshot of each.
#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "DeskTestFixture.h"
#include "desk/FileDialogFit.h"
#include "desk/UFinitialize.h"
#include "desk/UInList.h"
#include "desk/UOutList.h"
#include "desk/USubList.h"
#include "desk/UVendor.h"
#include "desk/Ucustomer.h"
#include "desk/UgoodsList.h"

namespace {

// One dialog under test: how to reach it, its edits in tab order and its starting focus.
struct DialogCase {
  const char* name;
  std::function<QWidget*()> owner;  // the list that opens the dialog, or the dialog itself
  std::function<void(QWidget*)> open;
  std::vector<QString> edits;  // in tab order
  QString first;               // where the focus starts
};

// Clicks the list's 新增 button, whose modal dialog `Inside` handles from a timer running inside
// that dialog's loop.
void Add(QWidget* list) {
  static_cast<TDeskListForm*>(list)->dxBarLargeButton2->click();
}

// Built once and shared by every test. The last case opens `TFinitialize` directly with `exec`; it
// has no edits, and its focus starts on `CBin`.
const std::vector<DialogCase>& Cases() {
  static const std::vector<DialogCase> cases = {
      {"TFAddGoods",
       [] { return new TFgoodsList(); },
       Add,
       {"eBarCode", "ePluName", "Espec", "Eunit", "ERemark", "eJPrice", "EPrice"},
       "eBarCode"},
      {"TFAddVendor",
       [] { return new TFVendor(); },
       Add,
       {"eVendorCode", "eVendorName", "ETel", "EAddress", "ERemark"},
       "eVendorCode"},
      {"TFAddCustomer",
       [] { return new TFCustomer(); },
       Add,
       {"eCustCode", "eCustName", "ETel", "EAddress", "ERemark"},
       "eCustCode"},
      {"TFAddSub", [] { return new TFSubList(); }, Add, {"estoreid", "estoreName"}, "estoreid"},
      {"TFAddIn",
       [] { return new TFInList(); },
       Add,
       {"eBarCode", "ePluName", "eVendorName", "Espec", "Eunit", "eJPrice", "EPrice", "ECounts", "ERemark"},
       "eBarCode"},
      {"TFAddOut",
       [] { return new TFOutList(); },
       Add,
       {"eBarCode", "ePluName", "eCustName", "Espec", "Eunit", "eJPrice", "EPrice", "ECounts", "ERemark"},
       "eBarCode"},
      {"TFinitialize",
       [] { return new TFinitialize(); },
       [](QWidget* d) { static_cast<QDialog*>(d)->exec(); },
       {},
       "CBin"},
  };
  return cases;
}

// Every shown caption of `root` fits its widget.
void ExpectCaptionsFit(QWidget* root) {
  // Hidden or empty labels are skipped. A label fits when its text's advance is no wider than its
  // contents rectangle.
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (!l->isVisible() || l->text().isEmpty()) continue;
    EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->contentsRect().width())
        << l->objectName().toStdString() << " " << l->text().toStdString();
  }
  for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
    if (!b->isVisible() || b->text().isEmpty()) continue;
    int needed = QFontMetrics(b->font()).horizontalAdvance(b->text());
    // A check box is measured by its size hint, which includes its indicator. Any other button
    // needs its text plus the style's button margin on each side: a 60 px text with a 6 px margin
    // needs 72 px.
    if (qobject_cast<QCheckBox*>(b))
      needed = b->sizeHint().width();
    else
      needed += 2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
    EXPECT_LE(needed, b->width()) << b->objectName().toStdString() << " " << b->text().toStdString();
  }
}

class DeskDialogs : public qvtest::DeskFixture {
 protected:
  // Runs `inside` on the modal dialog that `c.open` shows, once it is active; false when none showed.
  bool Inside(const DialogCase& c, QWidget* owner, const std::function<void(QDialog*)>& inside) {
    bool shown = false;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      shown = true;
      // Waits until the dialog is active, so that `QApplication::focusWidget` reports the dialog's
      // own focus.
      EXPECT_TRUE(QTest::qWaitForWindowActive(d));
      inside(d);
      // Closing ends the modal loop that `c.open` started, so `c.open` returns.
      if (d->isVisible()) d->close();
    });
    c.open(owner);
    QCoreApplication::processEvents();
    return shown;
  }
  static QString Shot(const QString& name) {
    QDir().mkpath(QStringLiteral(QV_BINARY_DIR "/screenshots"));
    return QStringLiteral(QV_BINARY_DIR "/screenshots/") + name + QStringLiteral(".png");
  }
};

TEST_F(DeskDialogs, OpenInTheFirstEditAndAScannersEnterMovesOn) {
  for (const DialogCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> owner(c.owner());
    const bool shown = Inside(c, owner.get(), [&](QDialog* d) {
      auto* close = d->findChild<QPushButton*>("btnClose");
      ASSERT_TRUE(close);
      // The close button can neither take the focus nor act as a default, so no Enter can close
      // the dialog through it.
      EXPECT_EQ(close->focusPolicy(), Qt::NoFocus);
      EXPECT_FALSE(close->isDefault());
      EXPECT_FALSE(close->autoDefault());
      ASSERT_TRUE(QApplication::focusWidget());
      EXPECT_EQ(QApplication::focusWidget()->objectName(), c.first);
      if (c.edits.empty()) {
        // `TFinitialize` has no edits; a Return on its starting widget must leave it open.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        return;
      }
      // The scanner types the code and Enter; each Enter moves to the next edit, none closes.
      QTest::keyClicks(QApplication::focusWidget(), "6901234567892");
      EXPECT_EQ(d->findChild<QLineEdit*>(c.edits[0])->text(), "6901234567892");
      for (size_t i = 0; i < c.edits.size(); ++i) {
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.edits[i]);
        // Even steps send the main Return and odd steps the keypad Enter: i = 0 is Return in the
        // first edit, i = 1 is keypad Enter in the second.
        QTest::keyClick(QApplication::focusWidget(), i % 2 ? Qt::Key_Enter : Qt::Key_Return,
                        i % 2 ? Qt::KeypadModifier : Qt::NoModifier);
        ASSERT_TRUE(d->isVisible()) << "closed by the Enter in " << c.edits[i].toStdString();
      }
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      EXPECT_TRUE(d->isVisible());
    });
    EXPECT_TRUE(shown);
  }
  EXPECT_TRUE(boxes.empty());
}

// The price and count edits drop typed characters other than digits and points, but Tab, Shift+Tab and
// the edit shortcuts keep their effect; a pasted text that is no number is refused by 确定.
TEST_F(DeskDialogs, PriceEditsLetFocusKeysAndShortcutsThrough) {
  // Counts the price and count edits found. 2 in the goods dialog plus 3 each in stock-in and
  // stock-out gives the 8 checked at the end.
  int checked = 0;
  for (const DialogCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> owner(c.owner());
    Inside(c, owner.get(), [&](QDialog* d) {
      for (const char* name : {"eJPrice", "EPrice", "ECounts"}) {
        auto* e = d->findChild<QLineEdit*>(name);
        if (!e) continue;
        SCOPED_TRACE(name);
        ++checked;
        e->setFocus();
        e->clear();
        QTest::keyClicks(e, "7");
        // Tab is not filtered: it moves the focus on while the edit keeps "7".
        QTest::keyClick(e, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        ASSERT_NE(next, e);
        QTest::keyClicks(next, "8");
        EXPECT_EQ(e->text(), "7");
        // Backspace removes the "8" from the next widget before Shift+Tab returns the focus.
        QTest::keyClick(next, Qt::Key_Backspace);
        QTest::keyClick(next, Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), e);
        QTest::keyClick(e, Qt::Key_End);
        // The letter is dropped, so "7" plus "25a" gives "725".
        QTest::keyClicks(e, "25a");
        EXPECT_EQ(e->text(), "725");
        // Select all, copy "725", then type "9" over the selection. Undo brings "725" back, and a
        // paste at the end doubles it.
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClicks(e, "9");
        EXPECT_EQ(e->text(), "9");
        QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(e->text(), "725");
        QTest::keyClick(e, Qt::Key_End);
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(e->text(), "725725");

        boxes.clear();
        // A paste bypasses the key filter, so the comma stays in the text and only the save
        // catches it.
        QApplication::clipboard()->setText(QStringLiteral("1,5"));
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(e->text(), "1,5");
        // With a barcode set, the save gets as far as the number check, instead of stopping
        // silently on an empty barcode.
        d->findChild<QLineEdit*>("eBarCode")->setText(QStringLiteral("6901234567892"));
        d->findChild<QPushButton*>("scGPButton32")->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("不是有效的数字"))) << boxes[0].text.toStdString();
        EXPECT_TRUE(d->isVisible());
        // Cleared so that, in the next edit's round, this edit holds no invalid text that would
        // take the message first.
        e->clear();
      }
    });
  }
  // No save went through in any dialog.
  EXPECT_EQ(checked, 8);
  for (const char* table : {"Goods", "InBill", "OutBill"})
    EXPECT_EQ(Rows(std::string("select count(*) from ") + table), std::vector<std::string>{"0"});
}

TEST_F(DeskDialogs, TitleStripMarginsAndCaptionsLookFinished) {
  for (const DialogCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> owner(c.owner());
    const bool shown = Inside(c, owner.get(), [&](QDialog* d) {
      const QImage shot = d->grab().toImage();
      EXPECT_TRUE(shot.save(Shot(c.name)));
      // The title strip is one line high, whatever height the dialog has.
      auto* bar = d->findChild<QFrame*>("AppBar");
      ASSERT_TRUE(bar);
      EXPECT_GE(bar->height(), 32);
      EXPECT_LE(bar->height(), 44);
      EXPECT_EQ(bar->geometry().top(), 0);
      // The last button of the dialog keeps a margin from the right edge.
      auto* last = d->findChild<QPushButton*>(c.edits.empty() ? "BtFinitialize" : "scGPButton32");
      ASSERT_TRUE(last);
      // The button's rectangle in dialog coordinates. With a width of 400 and r.right() at 387,
      // the right margin is 400 − 1 − 387 = 12.
      const QRect r(last->mapTo(d, QPoint(0, 0)), last->size());
      EXPECT_GE(d->width() - 1 - r.right(), 12);
      EXPECT_GE(d->height() - 1 - r.bottom(), 12);
      ExpectCaptionsFit(d);
    });
    EXPECT_TRUE(shown);
  }
}

// The file dialogs' date column shows the whole Chinese date and time ("2026/12/17 11:04"), which Qt's
// default width cut.
TEST_F(DeskDialogs, FileDialogsShowTheWholeDate) {
  // Applied to the application before the dialog is made, so the dialog's columns get the fitted
  // widths.
  FitFileDialogColumns(*qApp);
  qvtest::TempDir dir;
  // The file gives the list a row, and so a date to measure.
  qvtest::WriteFile(dir.file("商品信息.xls"), "x");
  QFileDialog dialog(nullptr, QStringLiteral("另存为"), QString::fromStdString(dir.path()));
  // Qt's own dialog is used, so its tree view and model exist for `findChild`.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  auto* tree = dialog.findChild<QTreeView*>();
  ASSERT_NE(tree, nullptr);
  const auto* model = qobject_cast<QFileSystemModel*>(tree->model());
  ASSERT_NE(model, nullptr);
  QModelIndex date;
  // `QFileSystemModel` fills in the background, so the test waits for a first row whose column 3,
  // the modified date, has text.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QModelIndex root = tree->rootIndex();
        date = model->rowCount(root) > 0 ? model->index(0, 3, root) : QModelIndex();
        return date.isValid() && !date.data().toString().isEmpty();
      },
      10000));
  const QString text = date.data().toString();
  const int needed = tree->fontMetrics().horizontalAdvance(text);
  // The column may widen after the data arrives, so this waits until it is wider than the date
  // text.
  EXPECT_TRUE(QTest::qWaitFor([&] { return tree->header()->sectionSize(3) > needed; }, 5000))
      << text.toStdString() << ": " << tree->header()->sectionSize(3) << " px for " << needed;
}

}  // namespace
