// Replacing a file whole: the bytes go to a temporary file of a unique name in the target's folder, which
// is then renamed over the target, so that a reader sees the old file or the new one, never a part. A
// failure leaves the old file as it was and no temporary file behind.
#pragma once

#include <string>

// The mode of a file created by open(2) with 0666: the process's umask applies.
constexpr int kNewFileMode = -1;

// Writes bytes to path as above. mode kNewFileMode gives the replacement the mode of a newly created file;
// any other mode is set exactly (the umask cannot take the execute bit of a launcher). On failure false
// and the path with the system's reason in error.
bool WriteFileReplacing(const std::string& path, const std::string& bytes, int mode, std::string& error);

// As above with the mode of a new file; throws std::runtime_error with that text on failure.
void WriteFileReplacing(const std::string& path, const std::string& bytes);
