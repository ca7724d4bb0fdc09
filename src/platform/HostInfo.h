// The host's name and IPv4 addresses, as the status bar shows them.
#pragma once

#include <string>
#include <vector>

// The host name, cut to 15 characters; empty when the system gives none.
std::string PlatformComputerName();

// The IPv4 addresses of the host name in the order the resolver lists them; empty when it cannot be
// resolved.
std::vector<std::string> PlatformHostAddresses();
