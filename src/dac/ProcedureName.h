// The name of a stored procedure as a client sends it, checked before it goes into any call text: one to
// three dot-separated parts, each a plain identifier (letters, digits, "_", "$", "#") or one quoted with "",
// [] or `` that holds no closing quote of its own. Anything else is refused before any SQL runs.
#pragma once

#include <string>
#include <vector>

#include "dac/Dac.h"

namespace dac {

struct ProcedureNamePart {
  std::string name;  // without its quotes
  bool quoted = false;
};

// The parts in order; throws DacError "'<name>' is not a valid procedure name".
std::vector<ProcedureNamePart> SplitProcedureName(const std::string& name);

// The procedure's parameters as its catalogue lists them, with the given values set by name (compared without
// regard to case); a given name the procedure lacks throws DacError "Parameter '<name>' not found".
std::vector<Param> BindProcedureParams(std::vector<Param> catalogue, const Params& given);

// params replaced by the list, in its order (the values read back after the call).
void StoreProcedureParams(Params& params, const std::vector<Param>& list);

// The parts joined by "." for a call text, a quoted part between open and close with close doubled inside.
std::string QuotedProcedureName(const std::vector<ProcedureNamePart>& parts, char open, char close);

}  // namespace dac
