// The files whose bytes no route gives out: the deployment settings QvDeploy.ini (connection strings with
// their passwords, the program's keys) and the HTTPS private key it names. A file is told by its device and
// inode, so that another name of it (a hard link below wwwroot, a link that stays inside a folder) is refused
// as well as its own.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

// Full names of the secret files: DeploySettingsPath() and its [Https] KeyFile (relative to ExeDir or
// absolute) when one is named.
std::vector<std::string> SecretFilePaths();

// True when st (of an opened file) is one of the secret files as they were within the last second.
bool IsSecretFile(const struct stat& st);
