/*
 * Asks the system for the host name, cut to 15 characters, and for the IPv4 addresses that name
 * resolves to.
 */
#include "platform/HostInfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

std::string PlatformComputerName() {
  char buf[256] = {};
  // Passing one byte less than the zeroed buffer keeps the name terminated even when it is cut.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  std::string name(buf);
  if (name.size() > 15) name.resize(15);
  return name;
}

std::vector<std::string> PlatformHostAddresses() {
  std::vector<std::string> out;
  char host[64] = {};
  if (gethostname(host, sizeof host - 1) != 0) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Stream sockets only, so the resolver does not list each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0) return out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  freeaddrinfo(res);
  return out;
}
