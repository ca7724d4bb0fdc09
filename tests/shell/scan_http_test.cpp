// The scanning app's routes end to end: form posts over loopback into the running server, stored in a real
// database file, with the stock-take export written by the settings form and the day log on disk.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScanStoreFixture.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "dac/Query.h"
#include "platform/MainThread.h"
#include "platform/TextCodec.h"
#include "service/HttpServer.h"
#include "service/ServerRequest.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

namespace http = boost::beast::http;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The body every stored upload is expected to return; each test compares replies against it.
const char* const kDone = qvtest::kUploadDone;
const LocalDateTime kNow = qvtest::kScanNow;

// A form body whose values arrive unchanged: the server decodes form bodies twice.
std::string FormBody(const Fields& fields) {
  std::string body;
  for (const auto& [n, v] : fields)
    body += (body.empty() ? "" : "&") + n + "=" + qvtest::PercentEncode(qvtest::PercentEncode(v));
  return body;
}

// status stays 0 unless a reply was read.
struct HttpReply {
  int status = 0;
  std::string body;
};

// Blocks on a fresh loopback connection for each call, using HTTP/1.1 (the 11). Callers run it on
// another thread while the main thread is pumped.
HttpReply PostForm(uint16_t port, const std::string& target, const std::string& body) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.body() = body;
  // Sets Content-Length from the body before it is written.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raised above the parser's default limit so that large replies are read whole.
  parser.body_limit(256 * 1024 * 1024);
  http::read(socket, buffer, parser);
  auto res = parser.release();
  // Shutdown errors go to ec and are ignored, since the reply is already read.
  boost::system::error_code ec;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  return {static_cast<int>(res.result_int()), res.body()};
}

class ScanHttp : public qvtest::ScanStoreFixture {
 protected:
  void SetUp() override {
    ScanStoreFixture::SetUp();
    server = std::make_unique<QvHttpServer>();
    server->SetOnRequest(HttpServerRequest);
    // Port 0 lets the system choose a free port, which is read back from the first listener below.
    ASSERT_TRUE(server->AddListener(0, false));
    server->Clone(15);
    port = server->Listeners().at(0).port;
  }
  void TearDown() override {
    // Hands over the main-thread queue pump, as Pump uses it, so that queued main-thread work can
    // still run during the wait of up to 10 seconds.
    server->Shutdown(std::chrono::seconds(10), ProcessMainThreadQueue);
    server.reset();
    ScanStoreFixture::TearDown();
  }

  // Serves the main thread (database steps, timers) until every future is ready.
  template <typename T>
  void Pump(std::vector<std::future<T>>& futures) {
    // Each future is waited on in turn in 1 ms slices. The main-thread queue and Qt events are
    // served in every slice, so later futures keep progressing too.
    for (auto& f : futures)
      while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        ProcessMainThreadQueue();
        QCoreApplication::processEvents();
      }
  }
  HttpReply Post(const std::string& route, const Fields& fields) {
    std::vector<std::future<HttpReply>> f;
    // The route gets the "/QVAPI" prefix, and the request runs on its own thread through
    // std::async.
    f.push_back(std::async(std::launch::async, PostForm, port, "/QVAPI" + route, FormBody(fields)));
    Pump(f);
    return f[0].get();
  }
  HttpReply Upload(const std::string& type, const std::string& js) {
    // Sends the upload fields; only Requesttype and Js vary between calls.
    return Post("/ZelBillup", {{"Requesttype", type}, {"Js", js}, {"SjSn", "S1"}, {"usercode", "u"}});
  }

  std::unique_ptr<QvHttpServer> server;
  uint16_t port = 0;
};

// partyCode and partyName pick the vendor or the customer keys, with the values "P" and "甲 乙".
// When withRemark is false the Remark member is left out entirely, and Counts is always 2.
std::string BillLine(const char* partyCode, const char* partyName, const std::string& bar,
                     const std::string& time, bool withRemark = true) {
  return std::string(R"({"UpBillNo":"U1","LrDate":"2026-12-14","LrTime":")") + time + R"(","BarCode":")" +
         bar + R"(",")" + partyCode + R"(":"P",")" + partyName +
         R"(":"甲 乙","PluName":"水 500ml","Spec":"","Unit":"瓶",)" +
         (withRemark ? R"("Remark":"r+1",)" : "") + R"("Counts":2})";
}

TEST_F(ScanHttp, EveryRequestTypeStoresNewLinesOnce) {
  struct Case {
    const char* type;
    std::string lines;
    const char* query;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"1",
       BillLine("VendorCode", "VendorName", "A1", "08:00:00", false) + "," +
           BillLine("VendorCode", "VendorName", "A2", "08:00:00"),
       "SELECT BillNo, BillType, VendorName, BarCode, PluName, Remark, Counts FROM InBill",
       {"U1|入库|甲 乙|A1|水 500ml||2", "U1|入库|甲 乙|A2|水 500ml|r+1|2"}},
      {"2",
       BillLine("CustCode", "CustName", "A1", "08:00:00"),
       "SELECT BillNo, BillType, CustCode, CustName FROM OutBill",
       {"U1| 出库|P|甲 乙"}},
      {"5",
       R"({"VendorCode":"V1","VendorName":"A&B","Tel":"","Address":"","Remark":""})",
       "SELECT VendorCode, VendorName FROM vendor",
       {"V1|A&B"}},
      {"6",
       R"({"CustCode":"C1","CustName":"丙","Tel":"1","Address":"","Remark":""})",
       "SELECT CustCode, CustName, Tel FROM Customer",
       {"C1|丙|1"}},
      {"7",
       R"({"BarCode":"G1","PluName":"可乐","Spec":"","Unit":"","Jprice":"1.5","Price":2,"Remark":""})",
       "SELECT BarCode, PluName, JPrice, Price FROM Goods",
       {"G1|可乐|1.5|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string js = R"({"BillType":"","goodsdetail":[)" + c.lines + "]}";
    // The same JSON is sent twice. Each expected row list has every line once, so the second round
    // must add nothing.
    for (int round = 0; round < 2; ++round) {
      HttpReply r = Upload(c.type, js);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, kDone);
    }
    // Rows joins the columns of each row with '|'; an empty Remark shows as "||".
    EXPECT_EQ(Rows(c.query), c.rows);
  }
}

TEST_F(ScanHttp, AVendorLineWithoutRemarkFailsTheWholeUpload) {
  const std::string js =
      R"({"BillType":"","goodsdetail":[{"VendorCode":"V1","VendorName":"a","Tel":"",)"
      R"("Address":"","Remark":""},{"VendorCode":"V2","VendorName":"b","Tel":"","Address":""}]})";
  EXPECT_EQ(Upload("5", js).body,
            R"({"code":-1,"msg":"Line 2 of \"goodsdetail\" has no member \"Remark\""})");
  // A count of 0 means even the valid first line was not stored.
  EXPECT_EQ(Rows("SELECT count(*) FROM vendor")[0], "0");
}

TEST_F(ScanHttp, AmpersandsInBothDirections) {
  EXPECT_EQ(
      Upload("1", "{\"goodsdetail\":[" + BillLine("VendorCode", "VendorName", "X%26Y", "09:00:00") + "]}")
          .body,
      kDone);
  EXPECT_EQ(Rows("SELECT BarCode FROM InBill"), std::vector<std::string>{"X&Y"});

  // Linenumber 1 in the request below skips V0. The reply numbers the rows it returns 2 and 3, and
  // its VendorName values are expected in the encoded form shown.
  Exec("INSERT INTO vendor (VendorCode, VendorName) VALUES ('V0', 'skip'), ('V1', 'A&B %1'), ('V2', '')");
  EXPECT_EQ(
      Post("/Zelsync", {{"DownloadType", "0"}, {"Linenumber", "1"}, {"SjSn", "S1"}}).body,
      R"({"code":"1","goodsdetail":[)"
      R"({"VendorCode":"V1","VendorName":"A%%26B %%1","Tel":"","Address":"","Remark":"","Linenumber":"2"},)"
      R"({"VendorCode":"V2","VendorName":"","Tel":"","Address":"","Remark":"","Linenumber":"3"}]})");
  EXPECT_EQ(Post("/InOutNet", {}).body, "{\"code\":1,\"msg\":\"联网\"}");

  const std::string log = qvtest::ReadFile(dir.file("Log20261214/20261214_zellog.txt"));
  const std::string js =
      "{\"goodsdetail\":[" + BillLine("VendorCode", "VendorName", "X&Y", "09:00:00") + "]}";
  // The day log starts with a UTF-8 byte order mark. It then holds the JSON as stored, with X&Y
  // rather than X%26Y, followed by the separator lines shown.
  EXPECT_EQ(log, "\xEF\xBB\xBF" + js + "----\r\n0----1\r\n");
}

TEST_F(ScanHttp, StockTakeUploadWritesItsExport) {
  std::filesystem::create_directories(dir.file("out"));
  // The path and the signs are padded with spaces. The expected export shows no spaces, so the
  // padding must be trimmed.
  FFormSet->Estorepath->setText(QString::fromStdString(" " + dir.file("out") + " "));
  // Index 0 gives the comma delimiter seen in the expected export.
  FFormSet->cbDelimiter->setCurrentIndex(0);
  FFormSet->ELeftSign->setText(" [");
  FFormSet->ERightSign->setText("] ");
  FFormSet->Mtitle->setText(QStringLiteral("盘点单"));
  // The exp rows choose the exported columns; the export below has them in the order barcode,
  // pluname, Counts.
  Exec(
      "INSERT INTO exp (field, content) VALUES ('barcode', 'barcode'), ('pluname', 'pluname'), "
      "('Counts', 'Counts')");
  std::string lines;
  for (auto [bar, name, count] : {std::tuple{"B01", "矿泉水", "24"}, std::tuple{"B02", "面包", "6"}})
    lines += std::string(lines.empty() ? "" : ",") +
             R"({"UpBillNo":"","LrDate":"2026-12-14","LrTime":"10:00:00",)" +
             R"("VendorCode":"V","VendorName":"N","BarCode":")" + bar + R"(","PluName":")" + name +
             R"(","Spec":"","Unit":"","Remark":"","Counts":)" + count + "}";
  EXPECT_EQ(Upload("3", R"({"BillType":"3","goodsdetail":[)" + lines + "]}").body, kDone);

  const auto billNos = Rows("SELECT DISTINCT BillNo FROM PdBill");
  ASSERT_EQ(billNos.size(), 1u);
  // Both lines share one generated bill number of 16 characters.
  EXPECT_EQ(billNos[0].size(), 16u);
  const std::string file = dir.file("out/PD20261214123456.TXT");
  // The export runs from the form's timer on the main thread.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 seconds, serving events in 10 ms slices so that the form's timer can fire.
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < giveUp)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(qvtest::ReadFile(file), Utf8ToAnsi("盘点单\r\n[B01],[矿泉水],[24]\r\n[B02],[面包],[6]\r\n"));
  // The export timer stops once its file is written.
  EXPECT_FALSE(FFormSet->TimerExpData->isActive());
  EXPECT_NE(qvtest::ReadFile(dir.file("Log20261214/20261214_zellog.txt"))
                .find("\r\nBillNo----" + billNos[0] + "\r\n"),
            std::string::npos);
}

// There are 8 clients with 5 requests each. Every request has 20 lines drawn from 40 shared
// barcodes plus 10 barcodes of its own.
TEST_F(ScanHttp, ConcurrentUploadsStoreEveryLineOnce) {
  constexpr int kClients = 8, kRequests = 5, kShared = 40, kOwn = 10;
  auto line = [](const std::string& bar) {
    return R"({"UpBillNo":"C","LrDate":"2026-12-14","LrTime":"11:00:00","BarCode":")" + bar +
           R"(","VendorCode":"","VendorName":"","PluName":"","Spec":"","Unit":"","Remark":"","Counts":1})";
  };
  std::vector<std::future<std::vector<std::string>>> clients;
  for (int c = 0; c < kClients; ++c)
    clients.push_back(std::async(std::launch::async, [&, c] {
      std::vector<std::string> replies;
      for (int r = 0; r < kRequests; ++r) {
        std::string lines;
        for (int j = 0; j < 20; ++j)
          lines += (j ? "," : "") + line("S" + std::to_string((c * 7 + r * 8 + j) % kShared));
        // O plus c*100 + r*10 + j is unique because r and j stay below 10, giving 8*5*10 = 400
        // distinct codes.
        for (int j = 0; j < kOwn; ++j) lines += "," + line("O" + std::to_string(c * 100 + r * 10 + j));
        const std::string js = "{\"goodsdetail\":[" + lines + "]}";
        replies.push_back(
            PostForm(port, "/QVAPI/ZelBillup", FormBody({{"Requesttype", "1"}, {"Js", js}})).body);
      }
      return replies;
    }));
  // The clients call PostForm on their own threads, so the main thread must be pumped until all of
  // them finish.
  Pump(clients);
  for (auto& f : clients)
    for (const auto& reply : f.get()) EXPECT_EQ(reply, kDone);
  // The expected total is 40 + 400 = 440 rows with 440 distinct barcodes. This means no barcode
  // was stored twice across the concurrent uploads.
  EXPECT_EQ(Rows("SELECT count(*), count(DISTINCT BarCode) FROM InBill")[0],
            std::to_string(kShared + kClients * kRequests * kOwn) + "|" +
                std::to_string(kShared + kClients * kRequests * kOwn));
}

}  // namespace
