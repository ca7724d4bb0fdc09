// The data module: the shared queries on the main window's local connection. Every list form shows its
// one list query through the query's model, so a reload through any form updates them all.
#pragma once

#include <QObject>

#include <rapidjson/fwd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dac/Query.h"
#include "shell/QueryModel.h"
#include "shell/UdbBills.h"
#include "shell/UdbMasterData.h"

struct ExportLayout;
struct BillLineSelection;

class TDataMdl : public QObject {
  Q_OBJECT
 public:
  explicit TDataMdl(dac::Connection* connection, QObject* parent = nullptr);
  // The models go first: each leaves its query when it is deleted.
  ~TDataMdl() override;

  // The local connection, and whether it is open.
  dac::Connection* LocalConnection() const { return UQyVx.GetConnection(); }
  bool LocalOpen() const;

  // Rows of a list table by their id. Each operation throws the database's error.
  // The row whose ID is id, for an edit dialog to load; null when there is none. Valid until the next
  // operation.
  const dac::Query* RowById(const std::string& table, const std::string& id);
  // Deletes the row; only when one went do the later ids move down by one, so a stale id shifts nothing.
  void DeleteRenumbered(const std::string& table, const std::string& id);
  void DeleteAll(const std::string& table);
  // Empties the tables in one transaction: all of them or none.
  void ClearTables(const std::vector<std::string>& tables);

  // Master data. A key is taken when another row holds it: exceptId / exceptCode names the row being
  // edited, nullopt when adding.
  bool GoodsBarCodeTaken(const std::string& barCode, const std::optional<std::string>& exceptId);
  void InsertGoods(const GoodsRecord& r);
  void UpdateGoods(const std::string& oldBarCode, const GoodsRecord& r);
  bool VendorCodeTaken(const std::string& code, const std::optional<std::string>& exceptCode);
  void InsertVendor(const PartyRecord& r);
  void UpdateVendor(const std::string& oldCode, const PartyRecord& r);
  bool CustomerCodeTaken(const std::string& code, const std::optional<std::string>& exceptCode);
  void InsertCustomer(const PartyRecord& r);
  void UpdateCustomer(const std::string& oldCode, const PartyRecord& r);
  bool StoreIdTaken(const std::string& storeId, const std::optional<std::string>& exceptId);
  void InsertStore(const StoreRecord& r);
  void UpdateStore(const std::string& oldStoreId, const StoreRecord& r);

  // Imported workbooks: all rows in one transaction, or none. The bill gets the number pick() chooses,
  // which comes back.
  void InsertImportedGoods(const std::vector<ImportedGoods>& rows);
  std::string InsertImportedInBill(const std::vector<ImportedInLine>& lines, const std::string& billType,
                                   const std::string& lrDate, const std::string& lrTime,
                                   const BillNoPicker& pick);
  // The ERP import, on the connection it is given: every goods row gives way to count rows, row(i) the
  // i-th, in one transaction; stored() runs after each insert.
  static void ReplaceGoods(dac::Connection& local, size_t count, const std::function<ErpGoods(size_t)>& row,
                           const std::function<void()>& stored);

  // Bill lines. A new line is a bill of its own under the number pick() chooses; the number's tests and
  // the insert are one transaction.
  void InsertBillLine(const BillTableNames& t, const NewBillLine& line, const BillNoPicker& pick);
  void UpdateBillLine(const BillTableNames& t, const std::string& id, const BillLineChange& line);
  void DeleteBillLine(const std::string& table, const std::string& billNo, const std::string& id);
  void DeleteBill(const std::string& table, const std::string& billNo);

  // The text exports' fields (`exp`, `ExpFormat`) and the upload's sync time.
  void AddExportField(const std::string& field, int len, const std::string& content);
  void RemoveExportField(const std::string& field);
  bool ExportFieldsEmpty();
  void SetExportFieldLen(const std::string& field, int len);
  void SetExportFieldContent(const std::string& field, const std::string& content);
  void ClearLastSyncTime();
  // The exports read the layout's fields and the lines on the scratch queries (see ExpPdData.h).
  std::string ExportStockTake(const ExportLayout& layout, const std::string& folder,
                              const std::string& billNo);
  void ExportBillLines(const ExportLayout& layout, const BillLineSelection& selection,
                       const std::string& path);

  // The reports' searches on their list queries (the bill lists' is list, UniIn or UniOut); party is
  // the bill table's party-name column.
  void SearchProfit(const std::string& begDate, const std::string& endDate, const std::string& text);
  void SearchBills(dac::Query& list, const std::string& table, const std::string& party,
                   const std::string& text, bool withDates, const std::string& begDate,
                   const std::string& endDate);

  // The dashboard's counters on FDGetInFo: onRow(t_type, t_val) for each row.
  void ReadDashboardCounts(const std::function<void(int64_t type, const dac::Value& value)>& onRow);

  // The cloud sync's reads and writes (CloudClient.h, CloudUpload.h, CloudDownload.h), main thread.
  std::string ReadSyncMark(const std::string& syncName, const std::string& fallback);
  void WriteSyncMark(const std::string& syncName, const std::string& mark);
  std::string UploadReadSyncTime();
  std::vector<std::vector<std::string>> UploadOpenVendors(const std::string& mark);
  std::vector<std::vector<std::string>> UploadOpenCustomers(const std::string& mark);
  std::vector<std::vector<std::string>> UploadOpenGoods(const std::string& mark);
  void UploadWriteMark(const std::string& mark);
  void StoreDownloadRows(int kind, const rapidjson::Value& rows);
  bool StoreLegacyRows(int kind, const rapidjson::Value& rows,
                       const std::function<void(size_t index, bool notPresent)>& onRow,
                       const std::function<void(const std::string& error)>& onError);

  // Scratch queries, for the data module's own operations.
  dac::Query UQyVx;
  dac::Query UQyVx1;
  // Dashboard counters.
  dac::Query FDGetInFo;
  // List queries.
  dac::Query UniGoods;
  dac::Query UniVendor;
  dac::Query UniCustomer;
  dac::Query UniSubList;
  dac::Query UniIn;
  dac::Query UniOut;
  dac::Query UniStore;
  dac::Query Uniprofit;
  dac::Query UniVendorReport;
  // Their data sources.
  QueryModel* DsGoods;
  QueryModel* DsVendor;
  QueryModel* DsCustomer;
  QueryModel* DsSubList;
  QueryModel* DsIn;
  QueryModel* DsOut;
  QueryModel* DsStore;
  QueryModel* Dsprofit;
  QueryModel* DsVendorReport;
};

extern TDataMdl* DataMdl;
