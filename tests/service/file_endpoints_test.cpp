// The file routes over loopback on a temporary program folder: names that lead out (for all six routes),
// files in use, chunked and whole transfers, uploads that must not lose the old file, multipart uploads.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "HttpTestClient.h"
#include "core/ProgramState.h"
#include "platform/Base64.h"
#include "service/FileEndpoints.h"
#include "service/ServerRequest.h"

namespace fs = std::filesystem;

namespace {

// top/ holds the sentinels; the program folder is top/p1/p2/.
class FileEndpointsTest : public ::testing::Test {
 protected:
  // Builds top/p1/p2/ with a sentinel "x" in top and in p1, plus two absolute links from the
  // program folder back to top: the folder link "out" and the file link "outfile". The later cases
  // check that these sentinels and the listings of top and p1 stay as they were.
  void SetUp() override {
    NeedSignature = false;  // the endpoints, not the gate, are under test here
    top_ = top_dir_.path();
    prog_ = top_ + "p1/p2/";
    fs::create_directories(prog_ + "wwwroot");
    qvtest::WriteFile(top_ + "x", "sentinel");
    qvtest::WriteFile(top_ + "p1/x", "sentinel");
    fs::create_directory_symlink(top_, prog_ + "out");
    fs::create_symlink(top_ + "x", prog_ + "outfile");
    // The server is made before ExeDir and ApiBaseDir are set, because TestServer's constructor
    // points ExeDir at its own temporary folder. Assigning afterwards makes top/p1/p2/ the program
    // folder the routes see. Start comes last, so no request thread runs before the globals are in
    // place.
    server_ = std::make_unique<qvtest::TestServer>();
    ExeDir = prog_;
    ApiBaseDir = prog_;
    server_->Start();
  }
  // Puts NeedSignature back to true for the tests that follow. Resetting the server runs
  // TestServer's destructor, which shuts the server down with a 5 s limit.
  void TearDown() override {
    NeedSignature = true;
    server_.reset();
  }

  // Each call opens a new connection through HttpRequest. /QVAPI is the ApiRootPath that
  // TestServer sets.
  qvtest::HttpReply Get(const std::string& route, const std::string& query) {
    return qvtest::HttpRequest(server_->port(), "GET", "/QVAPI" + route + "?" + query);
  }
  // Sends the query as a form body. Request adds Content-Length for any POST, even an empty one.
  qvtest::HttpReply PostForm(const std::string& route, const std::string& body) {
    return qvtest::HttpRequest(server_->port(), "POST", "/QVAPI" + route, body,
                               {"Content-Type: application/x-www-form-urlencoded"});
  }
  // Percent-encodes one value, so that backslashes, quotes, NULs and non-ASCII names reach the
  // route unchanged.
  static std::string Q(const std::string& v) { return qvtest::PercentEncode(v); }
  // Collects the names one level deep into a set, so the order of iteration does not matter. A
  // link shows up under its own name.
  std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  // Declared before server_, so the members are destroyed in reverse order: the server goes first
  // and the folder it serves goes after it.
  qvtest::TempDir top_dir_;
  std::string top_, prog_;
  std::unique_ptr<qvtest::TestServer> server_;
};

// Replies are compared byte for byte against these exact JSON bodies, so any change of wording or
// key order in a route makes these tests fail.
constexpr const char* kNoFile = R"({"code":-1,"msg":"没有此文件"})";
constexpr const char* kOutside = R"({"code":-1,"msg":"文件路径不在程序目录之内"})";
constexpr const char* kInUse = R"({"code":-1,"msg":"文件正在使用，不能写入"})";
constexpr const char* kDeleteFailed = R"({"code":-1,"msg":"删除时异常，删除失败，请稍后重试"})";
constexpr const char* kCodeFolder = R"({"code":-1,"msg":"此位置存放程序代码，不能写入"})";

TEST_F(FileEndpointsTest, NamesThatLeadOutTouchNothingOutside) {
  // The listings are taken first, so that a file or folder made under top or p1 is caught, such as
  // a folder made through "out/made/".
  const auto topBefore = Listing(top_), p1Before = Listing(top_ + "p1");
  struct Name {
    const char* path;
    const char* filename;
  } names[] = {{"", "..\\..\\x"}, {"", "/etc/passwd"}, {"C:\\", "x"},     {"a/../../", "x"},
               {"out\\", "x"},    {"", "outfile"},     {"..\\..\\", "x"}, {"out/made/", "x"}};
  // The names leave the folder in different ways: backslash parents, a rooted name, a drive, a
  // parent walk through the missing folder "a", the link "out" with a backslash separator, and the
  // file link "outfile". Read routes answer as for a missing file. Write routes answer kOutside.
  for (const Name& n : names) {
    SCOPED_TRACE(std::string(n.path) + "|" + n.filename);
    const std::string q = "path=" + Q(n.path) + "&filename=" + Q(n.filename);
    EXPECT_EQ(Get("/deleteafile", q).body, kNoFile);
    // A size query on a name that leads out answers "0" rather than an error body.
    EXPECT_EQ(Get("/getafilebycontinue", q + "&getfilesize=true").body, "0");
    EXPECT_EQ(Get("/getafilebycontinue", q + "&havesize=0").body, kNoFile);
    const qvtest::HttpReply whole = Get("/getafile", q);
    EXPECT_EQ(whole.body, kNoFile);
    // The refusal still carries the afilesize header, set to "0".
    EXPECT_EQ(whole.Header("afilesize"), "0");
    EXPECT_EQ(Get("/getafile", q + "&getfilesize=true").body, "0");
    EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + "&wj=eA==").body, kOutside);
    // The size query is refused here too. AppendingUpload shows that for a name inside the folder
    // this query creates the path's folders.
    EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + "&getfilesize=true").body, kOutside);
    EXPECT_EQ(PostForm("/Uploadafile", q + "&wj=eA==").body, kOutside);
  }
  // The multipart route keeps only a name's last component; a link in the upload folder is replaced, not
  // written through.
  fs::create_directories(prog_ + "wwwroot/Vxuploadfiles");
  // "evil" in the upload folder links to the sentinel top/x. The second part must replace the link
  // instead of writing "B" through it, which the unchanged top/x proves.
  fs::create_symlink(top_ + "x", prog_ + "wwwroot/Vxuploadfiles/evil");
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"..\\..\\..\\..\\x\"\r\n\r\nA\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"g\"; filename=\"evil\"\r\n\r\nB\r\n--b--\r\n";
  const auto r = qvtest::HttpRequest(server_->port(), "POST", "/QVAPI/UploadMultipartFile", body,
                                     {"Content-Type: multipart/form-data; boundary=b"});
  // Each stored file gets one message followed by five blanks. The first part's "..\..\..\..\x"
  // was cut down to "x".
  EXPECT_EQ(r.body, R"({"code":2,"msg":"文件：x上传成功     文件：evil上传成功     "})");
  EXPECT_EQ(qvtest::ReadFile(prog_ + "wwwroot/Vxuploadfiles/x"), "A");
  EXPECT_EQ(qvtest::ReadFile(top_ + "x"), "sentinel");
  EXPECT_EQ(qvtest::ReadFile(top_ + "p1/x"), "sentinel");
  EXPECT_EQ(Listing(top_), topBefore);
  EXPECT_EQ(Listing(top_ + "p1"), p1Before);
  // "a/../../" must not have left a folder "a" behind.
  EXPECT_FALSE(fs::exists(prog_ + "a"));
}

// Files in use are the database with its -wal, -journal and -shm companions, QvDeploy.ini and the
// key file its KeyFile line names. Writes to any of them answer kInUse, whether or not the file
// exists.
TEST_F(FileEndpointsTest, FilesInUseAreNotWrittenAndSecretsNotRead) {
  qvtest::WriteFile(prog_ + "DB/QvInOut.db", "db");
  qvtest::WriteFile(prog_ + "QvDeploy.ini", "[Https]\r\nKeyFile=keys/server.key\r\n");
  qvtest::WriteFile(prog_ + "keys/server.key", "secret key");
  // A hard link, so alias.ini is the same file as QvDeploy.ini. A check on names alone would not
  // catch it.
  ASSERT_EQ(link((prog_ + "QvDeploy.ini").c_str(), (prog_ + "alias.ini").c_str()), 0);
  for (const char* name :
       {"DB\\QvInOut.db", "DB/QvInOut.db-wal", "DB/QvInOut.db-journal", "DB/QvInOut.db-shm", "QvDeploy.ini",
        "alias.ini", "keys/server.key", "keys/../QvDeploy.ini"}) {
    SCOPED_TRACE(name);
    const std::string q = "path=&filename=" + Q(name);
    EXPECT_EQ(PostForm("/Uploadafile", q + "&wj=eA==").body, kInUse);
    EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + "&wj=eA==").body, kInUse);
  }
  // Deleting a file in use answers kDeleteFailed, not kNoFile, even though the file exists.
  EXPECT_EQ(Get("/deleteafile", "filename=QvDeploy.ini").body, kDeleteFailed);
  EXPECT_EQ(Get("/deleteafile", "path=DB/&filename=QvInOut.db").body, kDeleteFailed);
  // The deploy file and the key read as missing, under either name and with either read route.
  EXPECT_EQ(Get("/getafile", "filename=QvDeploy.ini").body, kNoFile);
  EXPECT_EQ(Get("/getafilebycontinue", "filename=alias.ini&havesize=0").body, kNoFile);
  EXPECT_EQ(Get("/getafile", "path=keys\\&filename=server.key&getfilesize=true").body, "0");
  EXPECT_EQ(Get("/getafilebycontinue", "path=DB\\&filename=QvInOut.db&havesize=0").body, "db");  // not secret
  EXPECT_EQ(qvtest::ReadFile(prog_ + "QvDeploy.ini"), "[Https]\r\nKeyFile=keys/server.key\r\n");
  EXPECT_EQ(qvtest::ReadFile(prog_ + "DB/QvInOut.db"), "db");
  // None of the refused uploads created the -wal companion.
  EXPECT_FALSE(fs::exists(prog_ + "DB/QvInOut.db-wal"));
}

// A hard link gives a secret file a second name; each route that reads files knows it by its identity.
TEST_F(FileEndpointsTest, SecretsAreNotReadUnderAnotherName) {
  // The KeyFile line names a key under wwwroot, where static serving would reach it. The hard
  // links deploy.txt and key.txt give the deploy file and the key ordinary-looking names.
  qvtest::WriteFile(prog_ + "QvDeploy.ini", "[Https]\r\nKeyFile=wwwroot/tls/server.key\r\n");
  qvtest::WriteFile(prog_ + "wwwroot/tls/server.key", "secret key");
  qvtest::WriteFile(prog_ + "wwwroot/page.txt", "public");
  ASSERT_EQ(link((prog_ + "QvDeploy.ini").c_str(), (prog_ + "wwwroot/deploy.txt").c_str()), 0);
  ASSERT_EQ(link((prog_ + "wwwroot/tls/server.key").c_str(), (prog_ + "wwwroot/key.txt").c_str()), 0);
  for (const char* name : {"deploy.txt", "key.txt", "tls/server.key"}) {
    SCOPED_TRACE(name);
    // A GET outside /QVAPI goes to static file serving, which must answer 404 for all three names.
    EXPECT_EQ(qvtest::HttpRequest(server_->port(), "GET", std::string("/") + name).status, 404);
    const std::string q = "path=wwwroot/&filename=" + Q(name);
    EXPECT_EQ(Get("/getafile", q).body, kNoFile);
    EXPECT_EQ(Get("/getafile", q + "&getfilesize=true").body, "0");
    EXPECT_EQ(Get("/getafilebycontinue", q + "&havesize=0").body, kNoFile);
    EXPECT_EQ(Get("/getafilebycontinue", q + "&getfilesize=true").body, "0");
  }
  // A plain file under wwwroot is still served both ways, so the refusals above are not a blanket
  // refusal of wwwroot.
  EXPECT_EQ(qvtest::HttpRequest(server_->port(), "GET", "/page.txt").body, "public");
  EXPECT_EQ(Get("/getafile", "path=wwwroot/&filename=page.txt").body, "public");
}

// Qt loads plugins from folders of fixed names, reads qt6.conf and qt.conf from the program folder, and the
// loader loads shared libraries: no file route writes such a name, under any spelling, at any depth or
// through a link, and nothing is made there. Names beside them stay writable.
TEST_F(FileEndpointsTest, NothingIsWrittenWhereCodeIsLoaded) {
  // Sets up other ways into refused places: alias links to platforms, self to the program folder,
  // and wwwroot/up back to the program folder. All three links are relative.
  fs::create_directories(prog_ + "platforms");
  fs::create_directory_symlink("platforms", prog_ + "alias");
  fs::create_directory_symlink(".", prog_ + "self");
  fs::create_directory_symlink("..", prog_ + "wwwroot/up");
  // The literal is split in two because a hex escape takes every hex digit that follows it.
  // "\x7fELF" would swallow the E and the F.
  const std::string wj = "&wj=" + Q(Base64Encode("\x7f"
                                                 "ELF"));
  struct Target {
    const char* path;
    const char* filename;
  } refused[] = {{"imageformats\\", "libx.so"},
                 {"platforms/", "libqxcb.so"},
                 {"iconengines/", "a"},
                 {"platforminputcontexts/", "a"},
                 {"printsupport/", "a"},
                 {"sqldrivers/", "a"},
                 {"styles/", "a"},
                 {"tls/", "a"},
                 {"xcbglintegrations/", "a"},
                 {"generic/", "a"},
                 {"platformthemes/", "a"},
                 {"networkinformation/", "a"},
                 {"wayland-shell-integration/", "a"},
                 {"egldeviceintegrations/", "a"},
                 {"lib/", "libz.so.1"},
                 {"plugins/imageformats/", "a"},
                 {"", "libx.so"},
                 {"", "libQt6Core.so.6"},
                 {"", "libc.so.6.0.1"},
                 {"", "qt.conf"},
                 {"", "qt6.conf"},
                 {"", "QT6.Conf"},
                 {"", "Qt.CONF"},
                 {"wwwroot/up/", "qt6.conf"},
                 {"wwwroot/p/platforms/", "libx.so"},
                 {"wwwroot/p/platforms/", "notes.txt"},
                 {"wwwroot/up/wwwroot/p/Styles/", "a"},
                 {"wwwroot/a/wayland-decoration-client/", "a"},
                 {"wwwroot/platforms/", "x.so"},
                 {"docs/", "lib.so"},
                 {"wwwroot/", "libx.SO.6"},
                 {"wwwroot/", "x.so.so"},
                 {"wwwroot/up/", "libx.so"},
                 {"ImageFormats\\", "x"},
                 {"d/../styles/", "x"},
                 {"alias/", "x"},
                 {"", "alias/x"},
                 {"self/", "libx.so"},
                 {"self/sqldrivers/", "a"}};
  // Each target is tried three ways: whole upload, appending upload, and the appending route's
  // size query, which otherwise creates folders. All three must answer kCodeFolder.
  for (const Target& t : refused) {
    SCOPED_TRACE(std::string(t.path) + "|" + t.filename);
    const std::string q = "path=" + Q(t.path) + "&filename=" + Q(t.filename);
    EXPECT_EQ(PostForm("/Uploadafile", q + wj).body, kCodeFolder);
    EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + wj).body, kCodeFolder);
    EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + "&getfilesize=true").body, kCodeFolder);
  }
  // Afterwards the program folder holds only what SetUp and this test made. No refused call left a
  // plugin folder, a library or a conf file.
  EXPECT_EQ(Listing(prog_),
            (std::set<std::string>{"alias", "out", "outfile", "platforms", "self", "wwwroot"}));
  EXPECT_TRUE(fs::is_empty(prog_ + "platforms"));
  EXPECT_FALSE(fs::exists(prog_ + "wwwroot/p"));
  EXPECT_FALSE(fs::exists(prog_ + "wwwroot/a"));
  EXPECT_FALSE(fs::exists(prog_ + "docs"));
  // The multipart route's folder made a link into one of them.
  fs::create_directory_symlink("../platforms", prog_ + "wwwroot/Vxuploadfiles");
  // The upload folder is now a link into platforms. The multipart route must refuse, and platforms
  // stays empty.
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"libqxcb.so\"\r\n\r\nA\r\n--b--\r\n";
  EXPECT_EQ(qvtest::HttpRequest(server_->port(), "POST", "/QVAPI/UploadMultipartFile", body,
                                {"Content-Type: multipart/form-data; boundary=b"})
                .body,
            kCodeFolder);
  EXPECT_TRUE(fs::is_empty(prog_ + "platforms"));
  fs::remove(prog_ + "wwwroot/Vxuploadfiles");
  // ... or a link to the program folder's top.
  fs::create_directory_symlink("..", prog_ + "wwwroot/Vxuploadfiles");
  // filename1 renames the only part to qt6.conf. With the upload folder linked to the program
  // folder's top, the route must refuse, even though the part's own name a.txt is harmless.
  EXPECT_EQ(
      qvtest::HttpRequest(server_->port(), "POST", "/QVAPI/UploadMultipartFile?filename1=qt6.conf",
                          "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\n"
                          "[Paths]\r\n--b--\r\n",
                          {"Content-Type: multipart/form-data; boundary=b"})
          .body,
      kCodeFolder);
  EXPECT_FALSE(fs::exists(prog_ + "qt6.conf"));
  fs::remove(prog_ + "wwwroot/Vxuploadfiles");
  // These names only resemble the refused ones. ".so" is not at the end or is followed by letters,
  // the folder names are longer, or the folder sits under wwwroot. Refused names such as
  // "libc.so.6.0.1" and "libx.SO.6" show that numeric version suffixes and either case still
  // count. qt6.conf under wwwroot passes, but the same name through wwwroot/up was refused.
  const Target allowed[] = {{"", "notes.so.txt"},
                            {"", "libx.sox"},
                            {"", "stylesheet"},
                            {"library/", "a"},
                            {"", "qt6.conf.bak"},
                            {"wwwroot/", "qt6.conf"},
                            {"wwwroot/lib/", "jquery.js"},
                            {"wwwroot/plugins/", "a.js"}};
  for (const Target& t : allowed) {
    SCOPED_TRACE(std::string(t.path) + "|" + t.filename);
    const std::string q = "path=" + Q(t.path) + "&filename=" + Q(t.filename);
    // Only the code prefix is compared, because the message carries the full saved path.
    EXPECT_EQ(PostForm("/Uploadafile", q + wj).body.substr(0, 9), R"({"code":0)");
    EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + wj).body, "ok");
  }
}

// Opening a FIFO for writing waits for a reader: the route must not, nor keep the stop from succeeding.
TEST_F(FileEndpointsTest, AnUploadOntoAFifoFailsAtOnce) {
  // The FIFO sits directly in the program folder, named "pipe".
  const std::string fifo = prog_ + "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The upload runs on another thread, so a route that blocks opening the FIFO holds up only that
  // thread while the test waits 5 s.
  auto reply = std::async(std::launch::async,
                          [&] { return PostForm("/Uploadafilebycontinue", "filename=pipe&wj=eA=="); });
  const bool prompt = reply.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!prompt) {
    // A reader lets the blocked open go on, so that the test ends.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    reply.wait();
    close(reader);
  }
  EXPECT_TRUE(prompt);
  EXPECT_EQ(reply.get().body.substr(0, 10), R"({"code":-1)");
  // A size query on a FIFO answers "0", as for something that is not a regular file, and the FIFO
  // itself stays.
  EXPECT_EQ(PostForm("/Uploadafilebycontinue", "filename=pipe&getfilesize=true").body, "0");
  EXPECT_TRUE(fs::is_fifo(fifo));
  // Shutdown must succeed within 5 s, so no request thread is left stuck on the FIFO.
  EXPECT_TRUE(server_->server().Shutdown(std::chrono::milliseconds(5000)));
}

TEST_F(FileEndpointsTest, ChunkedDownload) {
  // 1048577 bytes is one byte past 1048576, so the chunks split as 1048576 bytes and then the
  // final "z". exact.bin fills exactly one chunk.
  std::string big(1048577, 'a');
  big.back() = 'z';
  qvtest::WriteFile(prog_ + "d/big.bin", big);
  qvtest::WriteFile(prog_ + "d/exact.bin", std::string(1048576, 'e'));
  const std::string q = "path=d\\&filename=big.bin";
  EXPECT_EQ(Get("/getafilebycontinue", q + "&getfilesize=true").body, "1048577");
  EXPECT_EQ(Get("/getafilebycontinue", "path=d/&filename=missing&getfilesize=true").body, "0");
  EXPECT_EQ(Get("/getafilebycontinue", "path=d/&filename=&getfilesize=true").body,
            "0");  // a folder is no file
  // Names are matched with case, so BIG.BIN is not found.
  EXPECT_EQ(Get("/getafilebycontinue", "path=d/&filename=BIG.BIN&getfilesize=true").body, "0");
  const auto first = Get("/getafilebycontinue", q + "&havesize=0");
  EXPECT_EQ(first.status, 200);
  // EXPECT_TRUE keeps a megabyte of bytes out of the failure message; only the size is printed.
  EXPECT_TRUE(first.body == big.substr(0, 1048576)) << first.body.size();
  EXPECT_EQ(Get("/getafilebycontinue", q + "&havesize=1048576").body, "z");
  // havesize equal to the size gives an empty 200 reply. One byte beyond it, or a negative value,
  // gives code -1.
  const auto atEnd = Get("/getafilebycontinue", q + "&havesize=1048577");
  EXPECT_EQ(atEnd.status, 200);
  EXPECT_EQ(atEnd.body, "");
  EXPECT_EQ(Get("/getafilebycontinue", q + "&havesize=1048578").body.substr(0, 10), R"({"code":-1)");
  EXPECT_EQ(Get("/getafilebycontinue", q + "&havesize=-1").body.substr(0, 10), R"({"code":-1)");
  EXPECT_EQ(Get("/getafilebycontinue", q + "&havesize=x").body,
            R"({"code":-1,"msg":"'x' is not a valid integer value"})");
  // The reply is data, not a size: 1048577 − 1048570 = 7 bytes, six 'a' and the final 'z'.
  EXPECT_EQ(Get("/getafilebycontinue", q + "&getfilesize=True&havesize=1048570").body, "aaaaaaz");
  EXPECT_EQ(Get("/getafilebycontinue", "path=d/&filename=exact.bin&havesize=0").body.size(), 1048576u);
  EXPECT_EQ(Get("/getafilebycontinue", "path=d/&filename=none&havesize=0").body, kNoFile);
}

TEST_F(FileEndpointsTest, WholeDownloadKeepsItsHeaderLines) {
  // Each byte is i * 31 cut to a char, so neighbouring bytes differ and a chunk out of place would
  // show. The file is larger than three chunks, so a whole download must not stop at 1048576.
  std::string big(3 * 1048576 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  qvtest::WriteFile(prog_ + "big.bin", big);
  const auto r = Get("/getafile", "filename=big.bin&ContentType=" + Q("image/png"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == big) << r.body.size();
  EXPECT_EQ(r.Header("afilesize"), std::to_string(big.size()));
  EXPECT_EQ(r.Header("Content-Type"), "image/png");
  EXPECT_TRUE(r.Has("Access-Control-Allow-Origin"));  // the common header lines stay
  // A CR LF inside ContentType would start a new header line. The expected reply has no X-Evil
  // line and falls back to the default content type.
  const auto injected = Get("/getafile", "filename=big.bin&ContentType=" + Q("text/plain\r\nX-Evil: 1"));
  EXPECT_FALSE(injected.Has("X-Evil"));
  EXPECT_EQ(injected.Header("Content-Type"), "text/html; charset=UTF-8");
  // A missing file still gets the requested Content-Type, along with afilesize "0".
  const auto missing = Get("/getafile", "filename=none&ContentType=" + Q("image/png"));
  EXPECT_EQ(missing.body, kNoFile);
  EXPECT_EQ(missing.Header("afilesize"), "0");
  EXPECT_EQ(missing.Header("Content-Type"), "image/png");
  EXPECT_EQ(Get("/getafile", "filename=big.bin&getfilesize=true").body, std::to_string(big.size()));
}

TEST_F(FileEndpointsTest, AppendingUpload) {
  // The path uses backslashes. The size query on a new name answers "0" and creates up/deep as
  // real folders.
  const std::string q = "path=" + Q("up\\deep\\") + "&filename=f.bin";
  EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + "&getfilesize=true").body, "0");
  EXPECT_TRUE(fs::is_directory(prog_ + "up/deep"));
  // The Base64 of these three bytes is "+//+" and is sent unencoded. The file still ends up
  // holding exactly part1, so the route takes the blanks in wj back as '+'.
  const std::string part1("\xfb\xff\xfe", 3), part2 = "tail";
  // "+" sent unencoded in the form body arrives as a blank.
  EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + "&wj=" + Base64Encode(part1)).body, "ok");
  EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + "&wj=" + Q(Base64Encode(part2))).body, "ok");
  EXPECT_EQ(qvtest::ReadFile(prog_ + "up/deep/f.bin"), part1 + part2);
  // 3 bytes of part1 plus 4 of "tail" makes 7.
  EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + "&getfilesize=true").body, "7");
  // Invalid Base64 is refused and leaves the file as it was.
  EXPECT_EQ(PostForm("/Uploadafilebycontinue", q + "&wj=" + Q("!!")).body,
            R"({"code":-1,"msg":"wj is not valid Base64"})");
  EXPECT_EQ(qvtest::ReadFile(prog_ + "up/deep/f.bin"), part1 + part2);
}

TEST_F(FileEndpointsTest, WholeUploadReplacesOnlyWhenItCan) {
  // The saved path in the reply is the program folder plus the name, with the backslashes of the
  // path turned into slashes.
  const std::string q = "path=" + Q("new\\chain\\") + "&filename=" + Q("名.txt");
  EXPECT_EQ(PostForm("/Uploadafile", q + "&wj=" + Q(Base64Encode("old"))).body,
            R"({"code":0,"msg":"文件保存在：)" + prog_ + R"(new/chain/名.txt"})");
  EXPECT_EQ(PostForm("/Uploadafile", q + "&wj=" + Q("Zm9v!")).body,
            R"({"code":-1,"msg":"wj is not valid Base64"})");
  EXPECT_EQ(qvtest::ReadFile(prog_ + "new/chain/名.txt"), "old");
  // A folder in the file's place: the write fails, the folder and its content stay, no temporary file.
  fs::create_directories(prog_ + "new/chain/dir.txt/inner");
  // dir.txt is a folder, so writing the file fails. The listing below shows that no temporary file
  // is left beside it.
  const auto r = PostForm("/Uploadafile", "path=new/chain/&filename=dir.txt&wj=" + Q(Base64Encode("x")));
  EXPECT_EQ(r.body.substr(0, 10), R"({"code":-1)");
  EXPECT_TRUE(fs::is_directory(prog_ + "new/chain/dir.txt/inner"));
  EXPECT_EQ(Listing(prog_ + "new/chain"), (std::set<std::string>{"dir.txt", "名.txt"}));
  EXPECT_EQ(PostForm("/Uploadafile", q + "&wj=" + Q(Base64Encode("new"))).body.substr(0, 9), R"({"code":0)");
  EXPECT_EQ(qvtest::ReadFile(prog_ + "new/chain/名.txt"), "new");
  // Deleting twice: the second call finds nothing. A folder under the same name also counts as no
  // file.
  EXPECT_EQ(Get("/deleteafile", q).body, R"({"code":0,"msg":"ok"})");
  EXPECT_EQ(Get("/deleteafile", q).body, kNoFile);
  EXPECT_EQ(Get("/deleteafile", "path=new/chain/&filename=dir.txt").body, kNoFile);  // a folder is no file
}

TEST_F(FileEndpointsTest, MultipartUpload) {
  // Three parts: a file, a plain field and a second file. filename3 renames second.txt, which
  // shows that the numbering counts every part, the plain field included.
  const std::string body =
      "--XX\r\nContent-Disposition: form-data; name=\"a\"; filename=\"first.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nfirst bytes\r\n"
      "--XX\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nplain value\r\n"
      "--XX\r\nContent-Disposition: form-data; name=\"b\"; "
      "filename=\"second.txt\"\r\n\r\nsecond\r\n--XX--\r\n";
  const auto r =
      qvtest::HttpRequest(server_->port(), "POST", "/QVAPI/UploadMultipartFile?filename3=renamed.txt", body,
                          {"Content-Type: multipart/form-data; boundary=XX"});
  EXPECT_EQ(r.body, R"({"code":2,"msg":"文件：first.txt上传成功     文件：renamed.txt上传成功     "})");
  // Uploads land in wwwroot/Vxuploadfiles, which static serving exposes as /Vxuploadfiles/.
  EXPECT_EQ(qvtest::HttpRequest(server_->port(), "GET", "/Vxuploadfiles/first.txt").body, "first bytes");
  EXPECT_EQ(qvtest::HttpRequest(server_->port(), "GET", "/Vxuploadfiles/renamed.txt").body, "second");
  EXPECT_FALSE(fs::exists(prog_ + "wwwroot/Vxuploadfiles/second.txt"));

  // A quote in a name stays a quote in valid JSON.
  const auto quoted =
      qvtest::HttpRequest(server_->port(), "POST", "/QVAPI/UploadMultipartFile?filename1=" + Q("a\"b\\c.txt"),
                          body, {"Content-Type: multipart/form-data; boundary=XX"});
  // The name keeps only what follows its last backslash, "c.txt". Parsing with rapidjson checks
  // that the reply is valid JSON.
  rapidjson::Document d;
  d.Parse(quoted.body.c_str());
  ASSERT_FALSE(d.HasParseError()) << quoted.body;
  EXPECT_EQ(d["code"].GetInt(), 2);
  EXPECT_EQ(std::string(d["msg"].GetString()), "文件：c.txt上传成功     文件：second.txt上传成功     ");
  const auto quote2 =
      qvtest::HttpRequest(server_->port(), "POST", "/QVAPI/UploadMultipartFile?filename1=" + Q("q\"uote"),
                          body, {"Content-Type: multipart/form-data; boundary=XX"});
  d.Parse(quote2.body.c_str());
  ASSERT_FALSE(d.HasParseError()) << quote2.body;
  // The quote stays in the stored file name, so the reply above must have escaped it.
  EXPECT_EQ(qvtest::ReadFile(prog_ + "wwwroot/Vxuploadfiles/q\"uote"), "first bytes");

  // A name that cannot be a file fails that part; those before it stay.
  const auto bad = qvtest::HttpRequest(server_->port(), "POST", "/QVAPI/UploadMultipartFile?filename3=..",
                                       body, {"Content-Type: multipart/form-data; boundary=XX"});
  // ".." as filename3 fails that part with code -1.
  EXPECT_EQ(bad.body.substr(0, 10), R"({"code":-1)");
  // A form body that is not multipart stores nothing and answers code 0 with an empty msg.
  EXPECT_EQ(PostForm("/UploadMultipartFile", "a=1").body, R"({"code":0,"msg":""})");
}

// What the file routes refuse beyond the shared walk: rooted names, drives and NULs.
TEST(NormalizeApiName, ResolvesRelativeNamesAndRefusesThoseThatLeadOut) {
  // Only a letter followed by a colon at the start counts as a drive. "C:x" is refused, but "1:x"
  // and "x/C:y" are kept as they are. A walk that ends at the top gives "", and case is kept.
  struct Case {
    std::string joined;
    bool ok;
    const char* rel;
  } cases[] = {
      {"a\\b/../c", true, "a/c"},
      {"..", false, ""},
      {"x/../..", false, ""},
      {"./x", true, "x"},
      {"a//b/", true, "a/b"},
      {"/x", false, ""},
      {"\\x", false, ""},
      {"C:x", false, ""},
      {"c:/x", false, ""},
      {"1:x", true, "1:x"},
      {"x/C:y", true, "x/C:y"},
      {std::string("a\0b", 3), false, ""},
      {"", true, ""},
      {"x/..", true, ""},
      {"Ab/cD", true, "Ab/cD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    // rel starts as "stale", so the cases that expect "" prove the output is overwritten.
    std::string rel = "stale";
    EXPECT_EQ(NormalizeApiName(c.joined, rel), c.ok);
    if (c.ok) {
      EXPECT_EQ(rel, c.rel);
    }
  }
}

// Every read route asks whether its name is a file in use; the answer must not outlive the list it was
// taken from. Files in use that are not secret read as they are, existing or missing.
TEST_F(FileEndpointsTest, ReadsOfFilesInUseLookAtNoFreedList) {
  // The database and its -wal exist and are read as they are. The -shm is missing and reads as no
  // file. QvDeploy.ini exists but is secret and reads as missing.
  qvtest::WriteFile(prog_ + "DB/QvInOut.db", "db");
  qvtest::WriteFile(prog_ + "DB/QvInOut.db-wal", "wal");
  qvtest::WriteFile(prog_ + "QvDeploy.ini", "[Https]\r\n");
  struct Case {
    const char* path;
    const char* filename;
    const char* body;
    const char* size;
  } cases[] = {
      {"DB/", "QvInOut.db", "db", "2"},
      {"DB\\", "QvInOut.db-wal", "wal", "3"},
      {"DB/", "QvInOut.db-shm", kNoFile, "0"},
      {"", "QvDeploy.ini", kNoFile, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    const std::string q = "path=" + Q(c.path) + "&filename=" + Q(c.filename);
    // Every read route is asked, for both data and size, so each one looks up the files in use on
    // its own.
    EXPECT_EQ(Get("/getafile", q).body, c.body);
    EXPECT_EQ(Get("/getafile", q + "&getfilesize=true").body, c.size);
    EXPECT_EQ(Get("/getafilebycontinue", q + "&havesize=0").body, c.body);
    EXPECT_EQ(Get("/getafilebycontinue", q + "&getfilesize=true").body, c.size);
  }
}

}  // namespace
