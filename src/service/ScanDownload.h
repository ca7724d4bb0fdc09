// The scanning app's master-data download apart from sockets and the database: which table and members
// each DownloadType hands out, the query, and the reply text with its escaping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scan {

struct DownloadKind {
  int downloadType;
  const char* table;
  // Reply members in order; each but the last ("Linenumber", the row id) is the column of that name.
  std::vector<const char*> members;
};

// The kind of a DownloadType, or nullptr for a kind that hands out nothing.
const DownloadKind* FindDownloadKind(int64_t downloadType);

// The query of the rows above :Linenumber; its columns are the kind's members, "id" for "Linenumber".
std::string DownloadSql(const DownloadKind& kind);

// The rows of a download as one text: every value of every row, one after another in member order, the
// value k ending at ends[k]; so that reading 10,000 rows makes two buffers, not a string per value.
struct DownloadTexts {
  std::string texts;
  std::vector<size_t> ends;
};

// {"code":"1","goodsdetail":[...]} of the rows (values in member order), written compactly with only the
// double quote, the backslash, BS, TAB, LF, FF and CR escaped; then, for the app, every "&" of the text
// becomes "%26" and after that every "%" becomes "%%".
std::string DownloadReply(const DownloadKind& kind, const std::vector<std::vector<std::string>>& rows);
// The same of rows held as one text, kind.members.size() values a row.
std::string DownloadReply(const DownloadKind& kind, const DownloadTexts& rows);

}  // namespace scan
