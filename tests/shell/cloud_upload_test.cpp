// The master-data upload: the exact upload text, the run against a fake cloud service, and the upload mark,
// which is taken before the rows are read so that a row changed during the exchange is sent next time.
#include "CloudTestFixture.h"
#include "shell/CloudUpload.h"

namespace {

using qvtest::FakeReply;
using qvtest::FakeRequest;

// The upload is started from the main form's handler. The helper returns every upload request
// received so far, so the sizes grow with each call: 1, then 2.
class UploadTest : public qvtest::CloudTest {
 protected:
  std::vector<FakeRequest> Upload() {
    Form_main->GlyBtnClick();
    WaitForRuns();
    return server_->Requests("InOutBaseInfoUp");
  }
};

// The order of the user values, as the upload text shows: code, name, master mobile, sub mobile.
const cloud::CloudUser kUser{"u1", "张三", "m1", "m2"};

// In the escaped text, a quote in a value becomes \\\" and a tab becomes \\t, '&' becomes %%26 and
// '%' becomes %%. Goods use the key "Vendorcode" and send the prices as text.
TEST_F(UploadTest, UploadTextOfTheExamples) {
  cloud::UploadRows rows;
  rows.vendors = {{"V1", "Ven\"dor", "0\t1", "Addr", ""}};
  rows.goods = {{"P1", "690", "Pen", "S", "box", "V1", "Ven", "10", "12.5", "A&B 5%"}};
  EXPECT_EQ(
      cloud::EscapeUploadText(cloud::BuildUploadJson(rows, kUser)),
      R"({"code":"1","Vendor":[{"VendorCode":"V1","VendorName":"Ven\\\"dor","Tel":"0\\t1","Address":"Addr",)"
      R"("Remark":"","UserCode":"u1","UserName":"张三","MasterMobile":"m1","SubMobile":"m2"}],"Customer":[],)"
      R"("Goods":[{"PluCode":"P1","BarCode":"690","PluName":"Pen","Spec":"S","Unit":"box","Vendorcode":"V1",)"
      R"("VendorName":"Ven","JPrice":"10","Price":"12.5","Remark":"A%%26B 5%%","UserCode":"u1",)"
      R"("UserName":"张三","MasterMobile":"m1","SubMobile":"m2"}]})");
  // With no rows the user values appear nowhere, since they are written only inside each row.
  EXPECT_EQ(cloud::EscapeUploadText(cloud::BuildUploadJson({}, {})),
            R"({"code":"1","Vendor":[],"Customer":[],"Goods":[]})");
}

// V1, C1 and P1 are sent. V2, with its older lrtime, V3, with an empty one, and V4, with a null
// one, stay out of the first upload.
TEST_F(UploadTest, SendsTheRowsChangedSinceTheMarkAndMovesIt) {
  server_->SetHandler(Replies({{"InOutBaseInfoUp", R"({"code":1,"msg":"ok"})"}}));
  Exec(
      "insert into vendor (VendorCode, VendorName, Tel, Address, Remark, lrtime) values "
      "('V1', 'Ven\"dor', '010', 'Addr', null, '1700000000000'), ('V2', 'old', '', '', '', '1600000000000'), "
      "('V3', 'unmarked', '', '', '', ''), ('V4', 'downloaded', '', '', '', null);"
      "insert into Customer (CustCode, CustName, lrtime) values ('C1', 'Cust', '1700000000001');"
      "insert into Goods (PluCode, BarCode, PluName, Spec, Unit, Vendorcode, VendorName, JPrice, Price, "
      "Remark,"
      " lrtime) values ('P1', '690', 'Pen', 'S', 'box', 'V1', 'Ven', 10, 12.5, 'A&B 5%', '1700000000002')");
  // The mobiles in the rows below come from the login, not from the database.
  LogIn("u1", QStringLiteral("张三"));

  auto uploads = Upload();
  ASSERT_EQ(uploads.size(), 1u);
  // The whole upload travels in the single field Js, after the user fields.
  EXPECT_EQ(uploads[0].FieldNames(),
            (std::vector<std::string>{"appid", "usercode", "username", "mastermobile", "submobile", "Js"}));
  EXPECT_EQ(uploads[0].Field("appid"), "56139");
  EXPECT_EQ(uploads[0].Field("username"), "张三");
  // V1's null Remark goes out as "", and the numeric JPrice 10 goes out as "10".
  EXPECT_EQ(
      uploads[0].Field("Js"),
      R"({"code":"1","Vendor":[{"VendorCode":"V1","VendorName":"Ven\\\"dor","Tel":"010","Address":"Addr",)"
      R"("Remark":"","UserCode":"u1","UserName":"张三","MasterMobile":"13800000001",)"
      R"("SubMobile":"13800000002"}],"Customer":[{"CustCode":"C1","CustName":"Cust","Tel":"","Address":"",)"
      R"("Remark":"","UserCode":"u1","UserName":"张三","MasterMobile":"13800000001",)"
      R"("SubMobile":"13800000002"}],"Goods":[{"PluCode":"P1","BarCode":"690","PluName":"Pen","Spec":"S",)"
      R"("Unit":"box","Vendorcode":"V1","VendorName":"Ven","JPrice":"10","Price":"12.5",)"
      R"("Remark":"A%%26B 5%%","UserCode":"u1","UserName":"张三","MasterMobile":"13800000001",)"
      R"("SubMobile":"13800000002"}]})");
  EXPECT_EQ(Mark("BaseInfo"), "1797222896788");  // one millisecond before the run read the rows

  // Nothing changed since: three empty arrays, and the mark moves on.
  SetClock({2026, 12, 14, 12, 35, 0, 0});
  uploads = Upload();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].Field("Js"), R"({"code":"1","Vendor":[],"Customer":[],"Goods":[]})");
  EXPECT_EQ(Mark("BaseInfo"), "1797222899999");
  // A successful upload opens no box.
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UploadTest, ARowChangedDuringTheExchangeIsSentNextTime) {
  // The service takes ten seconds to answer; the desk saves a goods row in the meantime.
  server_->SetHandler([this](const FakeRequest&) {
    SetClock({2026, 12, 14, 12, 35, 6, 789});
    return FakeReply{200, R"({"code":"1"})"};
  });
  LogIn();
  Upload();
  // The mark equals the one the first test stores, because it is taken before the exchange, not
  // when the reply arrives.
  EXPECT_EQ(Mark("BaseInfo"), "1797222896788");
  // The goods row's lrtime is later than the stored mark, so the next upload must include it.
  Exec(
      "insert into Goods (PluCode, BarCode, PluName, lrtime) values ('P9', '999', 'Saved meanwhile', "
      "'1797222901789')");

  auto uploads = Upload();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_NE(uploads[1].Field("Js").find(R"("PluName":"Saved meanwhile")"), std::string::npos)
      << uploads[1].Field("Js");
}

// Each reply counts as a refusal: code "0", code "-1", no code, status 500, an empty body. None of
// them moves the mark or opens a box.
TEST_F(UploadTest, ARefusedUploadLeavesTheMarkAndShowsNothing) {
  Exec("insert into vendor (VendorCode, VendorName, lrtime) values ('V1', 'Ven', '1700000000000')");
  struct Case {
    int status;
    std::string body;
  } cases[] = {{200, R"({"code":"0"})"},
               {200, R"({"code":"-1","msg":"x"})"},
               {200, R"({"msg":"x"})"},
               {500, "<html>error</html>"},
               {200, ""}};
  size_t sent = 0;
  for (const auto& c : cases) {
    // The case is captured by value, since the handler outlives this loop iteration.
    server_->SetHandler([c](const FakeRequest&) { return FakeReply{c.status, c.body}; });
    auto uploads = Upload();
    // Every refused run still sends exactly one request.
    ASSERT_EQ(uploads.size(), ++sent);
    EXPECT_EQ(Mark("BaseInfo"), "") << c.body;
    // Before any login the user values go out empty, in the fields and in every row.
    EXPECT_EQ(uploads.back().Field("usercode"), "");
    EXPECT_EQ(uploads.back().Field("submobile"), "");
    EXPECT_NE(
        uploads.back().Field("Js").find(R"("UserCode":"","UserName":"","MasterMobile":"","SubMobile":"")"),
        std::string::npos);
  }
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
