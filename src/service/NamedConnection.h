// Choosing a named connection for a pooled connection (UseNamedConnection), and the connection string a
// name stands for, with a SQLite file given relative to the program folder resolved against it, so that a
// copied or moved program folder uses its own database.
#pragma once

#include <string>

#include "service/UniConPool.h"

// The connection string of name in NamedConnections ("" when there is none), resolved against ExeDir.
std::string NamedConnectionText(const std::string& name);

// A SQLite connection string whose Database is relative, made absolute against baseDir; any other text
// as it is.
std::string ResolveRelativeDatabase(const std::string& connectionString, const std::string& baseDir);

// Puts the connection string of name ("default" when blank) on the connection; an unchanged string keeps
// an open connection open.
void UseNamedConnection(TUniConnection& connection, const std::string& name);
