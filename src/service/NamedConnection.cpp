/*
 * Turns a connection name into the connection string configured for it and puts that string on a
 * pooled connection. NamedConnectionText looks the name up in NamedConnections and passes the text
 * to ResolveRelativeDatabase with ExeDir. For a SQLite provider, that function appends an absolute
 * Database item built from a relative one.
 */
#include "service/NamedConnection.h"

#include "core/ProgramState.h"
#include "dac/Dac.h"

namespace {

// True for an empty text and for one whose bytes are all spaces or control bytes.
bool Blank(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 0x20) return false;
  return true;
}

}  // namespace

std::string ResolveRelativeDatabase(const std::string& connectionString, const std::string& baseDir) {
  const dac::ConnectionString cs(connectionString);
  std::string provider = cs.Provider();
  // Only ASCII letters are lowered, so "SQLite" and "SQLITE" both match.
  for (char& c : provider)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (provider.find("sqlite") == std::string::npos) return connectionString;
  const std::string db = cs.Get("Database");
  // An absolute path, an in-memory database, a "file:" URI, an empty Database or no base folder
  // leaves the text unchanged.
  if (db.empty() || db[0] == '/' || db == ":memory:" || db.rfind("file:", 0) == 0 || baseDir.empty())
    return connectionString;
  std::string full = baseDir;
  // baseDir is known to be non-empty here, so back() is valid.
  if (full.back() != '/') full += '/';
  full += db;
  // The last item of a name counts: the absolute file goes at the end, quoted so that any ';' stays.
  std::string quoted = "\"";
  for (char c : full) {
    // A quote is doubled inside the quoted value: base "/opt/app" and database a"b.db give
    // "/opt/app/a""b.db".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return connectionString + ";Database=" + quoted;
}

std::string NamedConnectionText(const std::string& name) {
  // A name with no entry yields "" and is returned without resolving.
  const std::string text = NamedConnections.Value(Blank(name) ? "default" : name);
  if (text.empty()) return text;
  return ResolveRelativeDatabase(text, ExeDir);
}

void UseNamedConnection(TUniConnection& connection, const std::string& name) {
  connection.SetConnectionString(NamedConnectionText(name));
}
