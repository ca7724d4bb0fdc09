#include "shell/ProgramIcon.h"

#include <unistd.h>

#include "platform/ProgramFolder.h"

void InitProgramResources() {
  // The resources live in a static library: without this reference the linker leaves them out.
  Q_INIT_RESOURCE(QvResources);
}

QIcon ProgramIcon() {
  InitProgramResources();
  return QIcon(QStringLiteral(":/icons/QvServer.svg"));
}

std::string ProgramIconFile() {
  std::string path = ProgramFolder() + kProgramIconFileName;
  return access(path.c_str(), R_OK) == 0 ? path : std::string();
}
