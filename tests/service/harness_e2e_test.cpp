// qv-service-harness end to end: a staged program folder, the harness started as its own process, real
// HTTP and WebSocket on the ports of the folder's QvSys.ini, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "HttpTestClient.h"

namespace {

// Runs the harness binary as a child process whose standard output is a pipe the test reads line
// by line. The destructor kills the child with SIGKILL and reaps it, unless Stop has already done
// so.
class Harness {
 public:
  explicit Harness(const std::string& folder) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe's write end, so each line the harness prints
      // reaches Line in the parent.
      dup2(out[1], 1);
      close(out[0]);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::string exe = std::string(QV_BINARY_DIR) + "/bin/qv-service-harness";
      execl(exe.c_str(), exe.c_str(), folder.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit ends the child without running the copied test
      // state's destructors.
      _exit(127);
    }
    // The parent drops its copy of the write end, so that fgets sees end of file once the child
    // exits.
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~Harness() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  std::string Line() {
    char buf[512];
    // An empty string means end of stream or a read error. A line longer than 511 bytes comes back
    // in pieces.
    return fgets(buf, sizeof buf, out_) ? std::string(buf) : std::string();
  }
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Cleared so that the destructor neither signals nor waits on a process already reaped.
    pid_ = -1;
    // -1 when the harness ended by a signal rather than by exiting.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

TEST(HarnessEndToEnd, ServesTheStagedFolderUntilSigterm) {
  qvtest::TempDir dir;
  qvtest::CreateSchemaDatabase(dir.path() + "DB/QvInOut.db");
  uint16_t port = qvtest::FreePort();
  qvtest::WriteFile(dir.path() + "QvSys.ini", "[Sys]\r\nhttpport=" + std::to_string(port) + "\r\nhttpsport=" +
                                                  std::to_string(qvtest::FreePort()) + "\r\n");
  qvtest::WriteFile(
      dir.path() + "QvDeploy.ini",
      "[NamedConnections]\r\ndefault=Provider Name=SQLite;Database=" + dir.path() + "DB/QvInOut.db\r\n");
  qvtest::WriteFile(dir.path() + "wwwroot/Default.html", "<p>default</p>");
  Harness h(dir.path());
  std::string line = h.Line();
  ASSERT_NE(line.find("listening http=" + std::to_string(port) + " https=-"), std::string::npos) << line;
  qvtest::HttpReply t = qvtest::HttpRequest(port, "GET", "/QVAPI/GetServerNowTime");
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(t.body.size(), 19u);
  EXPECT_EQ(qvtest::HttpRequest(port, "GET", "/").body, "<p>default</p>");
  EXPECT_EQ(qvtest::HttpRequest(port, "POST", "/ZelNothing", "a=1").body, "未知道对应的模块！");
  {
    qvtest::WsClient ws(port);
    ws.Send("这是什么");
    EXPECT_EQ(ws.Read().first, "这是什么");
    EXPECT_EQ(ws.Read().first, "这是一个momort实现的3层中间件服务端完成的websocket服务器。");
    // Left open: the stop closes it.
    qvtest::HttpConnection idle(port);
    // SIGTERM arrives while a WebSocket and an idle HTTP connection are still open; exit code 0
    // shows the harness stopped with them open.
    EXPECT_EQ(h.Stop(), 0);
  }
  EXPECT_NE(h.Line().find("stopped (ok)"), std::string::npos);
  // After the stop nothing listens on the port, so connecting throws.
  EXPECT_THROW(qvtest::HttpConnection c(port), std::runtime_error);
}

}  // namespace
