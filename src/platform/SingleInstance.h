// The single-instance marker: an exclusive lock on a file named after the marker in the user's runtime
// folder, held until the process ends (the lock goes with the process, so a crash never leaves it behind).
#pragma once

#include <string>

// Takes the lock named name; false when another process holds it. The lock is kept for the process's life.
bool AcquireSingleInstance(const std::string& name);

// The lock file's path for a marker name.
std::string SingleInstanceLockPath(const std::string& name);
