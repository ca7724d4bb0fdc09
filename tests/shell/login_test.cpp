// The login dialog against a fake cloud service: remembered and automatic login, the stored forms of the
// remembered credentials, failed logins, log-out, the auto-login box and the dialog's keys.
#include <sys/stat.h>

#include <QFile>
#include <QTimer>
#include <cstdio>

#include "CloudTestFixture.h"
#include "platform/DataProtection.h"
#include "platform/IniFile.h"

namespace {

using qvtest::FakeCloudServer;

// An accepted login reply. Its code is the string "1", and it carries the user fields that the
// main window copies.
const char kAccepted[] =
    R"({"code":"1","msg":"ok","usercode":"u1","username":"张三","mastermobile":"13800000001","submobile":"13800000002"})";
// The length is given explicitly so all eight bytes are kept. WriteCredentialKey writes the same
// bytes as hex.
const std::string kKey("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

// The fake server, the recorded message boxes and the dialog factory all come from CloudTest.
class LoginTest : public qvtest::CloudTest {
 protected:
  // Rewrites InOut.ini whole, with CRLF line ends, so no key from an earlier case survives.
  void WriteInOut(const std::string& remember, const std::string& autoLogin, const std::string& usercode,
                  const std::string& password) {
    qvtest::WriteFile(InOutIniPath(), "[InOut]\r\nremember=" + remember + "\r\nusercode=" + usercode +
                                          "\r\npassword=" + password + "\r\nAutoLogin=" + autoLogin + "\r\n");
  }
  // The "<absent>" default tells a missing key apart from an empty one.
  std::string InOut(const std::string& key) {
    return IniFile(InOutIniPath()).ReadString("InOut", key, "<absent>");
  }
  // The configured key is needed only to read the older hexadecimal form.
  void WriteCredentialKey() {
    qvtest::WriteFile(ExeFile("QvDeploy.ini"), "[Secrets]\r\nCredentialKey=0102030405060708\r\n");
  }
  // Fills in both fields and clicks Login, then waits through the fixture's WaitForRuns before the
  // test checks the outcome.
  void Login(Tflogin& dlg, const QString& user, const QString& password) {
    dlg.Eusercode->setText(user);
    dlg.Epassword->setText(password);
    dlg.LoginBtnClick();
    WaitForRuns();
  }
};

// Empty text scrambles to empty text, and the round trip keeps spaces and a non-ASCII Latin-1
// character. A non-hex digit throws.
TEST_F(LoginTest, CredentialForms) {
  EXPECT_EQ(ScrambleCredential("", kKey), "");
  EXPECT_EQ(ScrambleCredential("AB", kKey), "4040");
  for (QString plain : {QString("u1"), QString(" pass word 9 "), QString::fromLatin1("abcdefghij\xE9")})
    EXPECT_EQ(UnscrambleCredential(ScrambleCredential(plain, kKey), kKey), plain);
  EXPECT_EQ(UnscrambleCredential("40404", kKey), "AB");  // a last single digit is ignored
  EXPECT_THROW(UnscrambleCredential("404G", kKey), std::runtime_error);

  // The protected form reads back to the original text. Because each call uses a fresh nonce, two
  // stores of one text differ, while empty text stays empty.
  std::string stored = StoreCredential(QStringLiteral("密码 1"));
  EXPECT_EQ(ReadStoredCredential(stored), QStringLiteral("密码 1"));
  EXPECT_NE(StoreCredential(QStringLiteral("密码 1")), stored);  // a fresh nonce each time
  EXPECT_EQ(StoreCredential(""), "");
  std::string altered = stored;
  // Changing a single character makes UnprotectText return an empty result.
  altered[5] = altered[5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(UnprotectText(altered));
  struct stat st {};
  ASSERT_EQ(stat(DataProtectionKeyPath().c_str(), &st), 0);
  // The protection key file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The older hexadecimal form needs the configured key.
  EXPECT_THROW(ReadStoredCredential("4040"), std::runtime_error);
  WriteCredentialKey();
  // Once the key is configured, the hex form "4040" reads as "AB".
  EXPECT_EQ(ReadStoredCredential("4040"), "AB");
}

// With both remember and automatic login set, ShowLoginAtStart logs in without showing the dialog.
// The stored " u1 " is sent trimmed.
TEST_F(LoginTest, RememberedAutomaticLoginLogsInAtStartAndStartsADownload) {
  server_->SetHandler(Replies({{"InOutLogin", kAccepted}}));
  WriteInOut("1", "1", StoreCredential(" u1 "), StoreCredential("pw"));
  Tflogin& dlg = MakeLogin();
  // If login goes wrong, the dialog is rejected after 30 seconds so the test cannot hang.
  QTimer::singleShot(30000, &dlg, [&] { dlg.reject(); });  // keeps a broken login from hanging the test
  Form_main->ShowLoginAtStart();

  EXPECT_EQ(Form_main->IsLogin, "1");
  EXPECT_EQ(Form_main->UserCode, "u1");
  EXPECT_EQ(Form_main->loginusername, QStringLiteral("张三"));
  EXPECT_EQ(Form_main->mastermobile, "13800000001");
  EXPECT_EQ(Form_main->submobile, "13800000002");
  EXPECT_EQ(Form_main->GPBtLogin->text(), QStringLiteral("张三"));
  EXPECT_FALSE(dlg.isVisible());

  auto logins = server_->Requests("InOutLogin");
  ASSERT_EQ(logins.size(), 1u);
  // The form fields must be sent in exactly this order.
  EXPECT_EQ(logins[0].FieldNames(),
            (std::vector<std::string>{"SjSn", "Info", "appid", "usercode", "password", "logintype", "code"}));
  // SjSn, Info and code are sent empty, while appid and logintype are fixed.
  EXPECT_EQ(logins[0].body, "SjSn=&Info=&appid=56139&usercode=u1&password=pw&logintype=0&code=");

  // A successful login starts one download that carries the user's code and name.
  WaitForRuns();
  auto downloads = server_->Requests("InOutdown2026");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].Field("usercode"), "u1");
  EXPECT_EQ(downloads[0].Field("username"), "张三");

  // Remembered again in the protected form, as typed.
  EXPECT_EQ(InOut("remember"), "1");
  // The credentials are written back in the protected form exactly as typed, spaces included.
  EXPECT_EQ(UnprotectText(InOut("usercode")).value_or("<none>"), " u1 ");
  EXPECT_EQ(UnprotectText(InOut("password")).value_or("<none>"), "pw");
  EXPECT_TRUE(boxes_.empty());
}

// A file in the older hex form fills the dialog when the key is configured. Showing the dialog
// then sends nothing, because automatic login is off.
TEST_F(LoginTest, AnOlderInstallationsFileFillsTheDialog) {
  WriteCredentialKey();
  WriteInOut("1", "0", ScrambleCredential("u1", kKey), ScrambleCredential("pw", kKey));
  Tflogin& dlg = MakeLogin();
  EXPECT_EQ(dlg.Eusercode->text(), "u1");
  EXPECT_EQ(dlg.Epassword->text(), "pw");
  EXPECT_TRUE(dlg.CBpassword->isChecked());
  EXPECT_FALSE(dlg.GPCBAutoLogin->isChecked());
  dlg.show();
  QCoreApplication::processEvents();
  WaitForRuns();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(server_->Requests().empty());  // waits for the operator
  EXPECT_TRUE(boxes_.empty());
}

// A remembered login that can't be read (a program folder copied from another user or machine, an older
// file whose key is not configured, a value of neither form) is dropped without a word to the operator:
// the dialog opens empty, 记住密码 unticked, and the day log says why.
TEST_F(LoginTest, ARememberedLoginThatCantBeReadIsDropped) {
  // Credentials stored while XDG_CONFIG_HOME points at another folder cannot be read once the
  // variable is set back, as the cases expect.
  const std::string config = ExeFile("config");
  setenv("XDG_CONFIG_HOME", ExeFile("other-user").c_str(), 1);
  const std::string foreignUser = StoreCredential("u1"), foreignPassword = StoreCredential("pw");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // why is the text the log line must contain for that case.
  struct Case {
    bool credentialKey;
    std::string usercode, password, why;
  } cases[] = {
      {true, foreignUser, foreignPassword, "其他用户或机器"},
      {false, foreignUser, foreignPassword, "其他用户或机器"},
      {false, ScrambleCredential("u1", kKey), ScrambleCredential("pw", kKey), "CredentialKey"},
      {true, ScrambleCredential("u1", kKey), "ZZ12", "十六进制"},
      {true, StoreCredential("u1"), foreignPassword, "其他用户或机器"},
  };
  const std::string log = ExeFile("Log20261214/20261214_zellog.txt");
  // The log and QvDeploy.ini are removed for each case so that no state carries over from the case
  // before.
  for (const auto& c : cases) {
    boxes_.clear();
    std::remove(log.c_str());
    std::remove(ExeFile("QvDeploy.ini").c_str());
    if (c.credentialKey) WriteCredentialKey();
    WriteInOut("1", "1", c.usercode, c.password);
    Tflogin& dlg = MakeLogin();
    dlg.show();
    QCoreApplication::processEvents();
    WaitForRuns();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{}) << c.why;
    EXPECT_EQ(dlg.Eusercode->text(), "") << c.why;
    EXPECT_EQ(dlg.Epassword->text(), "") << c.why;
    EXPECT_FALSE(dlg.CBpassword->isChecked()) << c.why;
    EXPECT_TRUE(dlg.isVisible()) << c.why;
    EXPECT_TRUE(server_->Requests().empty()) << c.why;  // no automatic login with nothing to send
    const std::string line = qvtest::ReadFile(log);
    EXPECT_NE(line.find("InOut.ini----记住的登录无法读取，已舍弃："), std::string::npos) << line;
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    // The unreadable entry stays in the file until a later login rewrites it.
    EXPECT_EQ(InOut("password"), c.password);  // the file is left for a login to rewrite
  }
}

// Both an unreachable service and an empty reply show the network box. A code of -1 shows "提示："
// followed by msg, if any. A code of "0", a non-object JSON reply or HTML shows nothing, and none
// of these cases logs in.
TEST_F(LoginTest, FailedLoginsKeepTheDialogOpen) {
  struct Case {
    bool serviceDown;
    std::string reply;
    std::vector<QString> boxes;
  } cases[] = {
      {true, "", {QStringLiteral("检测网络连接")}},
      {false, "", {QStringLiteral("检测网络连接")}},
      {false, R"({"code":-1,"msg":"密码错误"})", {QStringLiteral("提示：密码错误")}},
      {false, R"({"code":"-1"})", {QStringLiteral("提示：")}},
      {false, R"({"code":"0","msg":"x"})", {}},
      {false, "[1]", {}},
      {false, "<html>500</html>", {}},
  };
  for (const auto& c : cases) {
    boxes_.clear();
    server_->SetHandler(Replies({{"InOutLogin", c.reply}}));
    // An unused port stands for a service that is down.
    cloud::SetCloudPortForTesting(c.serviceDown ? FakeCloudServer::UnusedPort() : server_->port());
    Tflogin& dlg = MakeLogin();
    dlg.show();
    Login(dlg, "u1", "pw");
    EXPECT_EQ(BoxTexts(), c.boxes) << c.reply;
    if (!boxes_.empty()) {
      EXPECT_EQ(boxes_[0].title, AppTitle());
    }
    EXPECT_TRUE(Form_main->IsLogin.isEmpty()) << c.reply;
    EXPECT_TRUE(dlg.isVisible()) << c.reply;
  }
  // A failed login never writes InOut.ini.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(InOutIniPath())));
}

// A missing code or password is refused with a box before any request is sent. One dialog is
// reused across all three inputs.
TEST_F(LoginTest, EmptyCodeOrPasswordIsRefused) {
  Tflogin& dlg = MakeLogin();
  for (auto [user, password] : {std::pair<QString, QString>{"", ""}, {"u1", ""}, {"", "pw"}}) {
    boxes_.clear();
    Login(dlg, user, password);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{QStringLiteral("用户密码不能用为空")});
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(LoginTest, RemembersAsTypedOrForgets) {
  server_->SetHandler(Replies({{"InOutLogin", kAccepted}}));
  Tflogin& dlg = MakeLogin();
  dlg.show();
  dlg.CBpassword->setChecked(true);
  Login(dlg, "u1", " pw");
  // The password " pw" is sent trimmed but remembered as typed.
  EXPECT_EQ(server_->Requests("InOutLogin").back().Field("password"), "pw");
  EXPECT_EQ(InOut("remember"), "1");
  EXPECT_EQ(ReadStoredCredential(InOut("password")), " pw");
  EXPECT_FALSE(dlg.isVisible());

  dlg.show();
  dlg.CBpassword->setChecked(false);
  Login(dlg, "u1", "pw");
  // Logging in with the box unticked clears the remembered code and password.
  EXPECT_EQ(InOut("remember"), "0");
  EXPECT_EQ(InOut("usercode"), "");
  EXPECT_EQ(InOut("password"), "");
}

TEST_F(LoginTest, LogOutThenTheLoginButtonShowsTheDialogAgain) {
  WriteInOut("1", "1", StoreCredential("u1"), StoreCredential("pw"));
  Tflogin& dlg = MakeLogin();
  Form_main->IsLogin = "1";
  Form_main->GPBtLogin->setText(QStringLiteral("张三"));

  // answerYes_ sets the answer the test handler gives to the question box.
  answerYes_ = false;
  Form_main->GPBtLoginClick();
  ASSERT_EQ(BoxTexts(), std::vector<QString>{QStringLiteral("确定要退出登录吗？")});
  EXPECT_EQ(boxes_[0].kind, DialogKind::Question);
  EXPECT_EQ(Form_main->IsLogin, "1");
  EXPECT_EQ(InOut("remember"), "1");

  // Logging out clears the remembered login and the dialog's fields, but leaves AutoLogin at "1"
  // and the remember box ticked.
  answerYes_ = true;
  Form_main->GPBtLoginClick();
  EXPECT_EQ(Form_main->GPBtLogin->text(), QStringLiteral("未登录"));
  EXPECT_EQ(Form_main->IsLogin, "0");
  EXPECT_EQ(InOut("remember"), "0");
  EXPECT_EQ(InOut("usercode"), "");
  EXPECT_EQ(InOut("password"), "");
  EXPECT_EQ(InOut("AutoLogin"), "1");
  EXPECT_EQ(dlg.Eusercode->text(), "");
  EXPECT_EQ(dlg.Epassword->text(), "");
  EXPECT_TRUE(dlg.CBpassword->isChecked());

  // Both boxes are still ticked: showing the dialog starts the automatic login, which finds no input.
  boxes_.clear();
  // The next click on the login button shows the dialog again. Its automatic login finds empty
  // fields and refuses them without a request.
  Form_main->GPBtLoginClick();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(BoxTexts(), std::vector<QString>{QStringLiteral("用户密码不能用为空")});
  EXPECT_TRUE(server_->Requests().empty());
}

// Each click toggles the box. Ticking it while the user code is empty writes nothing, unticking
// writes "0", and ticking with a code writes "1". The remember key is never written here.
TEST_F(LoginTest, TheAutoLoginBoxWritesItsKey) {
  Tflogin& dlg = MakeLogin();
  dlg.GPCBAutoLogin->click();  // ticked with an empty user code: nothing written
  EXPECT_EQ(InOut("AutoLogin"), "<absent>");
  dlg.GPCBAutoLogin->click();
  EXPECT_EQ(InOut("AutoLogin"), "0");
  dlg.Eusercode->setText("u1");
  dlg.GPCBAutoLogin->click();
  EXPECT_EQ(InOut("AutoLogin"), "1");
  EXPECT_EQ(InOut("remember"), "<absent>");
}

// Neither Escape nor Alt+F4 closes the dialog. Return in the empty code field keeps the focus
// there, and with text in the field it moves the focus to the password. Enter in the password
// field sends one login.
TEST_F(LoginTest, KeysOfTheDialog) {
  server_->SetHandler(Replies({{"InOutLogin", R"({"code":"0"})"}}));
  Tflogin& dlg = MakeLogin();
  dlg.show();
  QTest::keyClick(&dlg, Qt::Key_Escape);
  QTest::keyClick(dlg.Eusercode, Qt::Key_Escape);
  QTest::keyClick(dlg.Epassword, Qt::Key_F4, Qt::AltModifier);
  EXPECT_TRUE(dlg.isVisible());

  dlg.Eusercode->setFocus();
  QTest::keyClick(dlg.Eusercode, Qt::Key_Return);  // empty code: stays
  EXPECT_EQ(dlg.focusWidget(), dlg.Eusercode);
  dlg.Eusercode->setText("u1");
  QTest::keyClick(dlg.Eusercode, Qt::Key_Return);
  EXPECT_EQ(dlg.focusWidget(), dlg.Epassword);
  EXPECT_TRUE(server_->Requests().empty());

  dlg.Epassword->setText("pw");
  QTest::keyClick(dlg.Epassword, Qt::Key_Enter);
  WaitForRuns();
  EXPECT_EQ(server_->Requests("InOutLogin").size(), 1u);

  QTest::mouseClick(dlg.scGPLabel6, Qt::LeftButton);  // 本地数据库
  // Choosing the local database hides the dialog without logging in.
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(Form_main->IsLogin.isEmpty());
}

}  // namespace
