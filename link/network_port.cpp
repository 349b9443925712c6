#include "link/network_port.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

constexpr std::string_view kRawPrefix = "socket://";
constexpr std::string_view kRfc2217Prefix = "rfc2217://";
constexpr unsigned kHighestTcpPort = 65535;

bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::string NetworkPortAddress::HostPort() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + service;
}

bool names_network_port(std::string_view text) {
  return starts_with_any_case(text, kRawPrefix) || starts_with_any_case(text, kRfc2217Prefix);
}

std::optional<NetworkPortAddress> parse_network_port(std::string_view text) {
  NetworkPortAddress address;
  if (starts_with_any_case(text, kRawPrefix)) {
    text.remove_prefix(kRawPrefix.size());
  } else if (starts_with_any_case(text, kRfc2217Prefix)) {
    address.kind = NetworkPortKind::kRfc2217;
    text.remove_prefix(kRfc2217Prefix.size());
  } else {
    return std::nullopt;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view service = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  const auto bad_host_char = [](char c) {
    return c == '/' || c == '[' || c == ']' || c == '@' || c == '\0' || std::isspace(static_cast<unsigned char>(c));
  };
  if (host.empty() || std::any_of(host.begin(), host.end(), bad_host_char)) return std::nullopt;
  unsigned number = 0;
  const auto [end, error] = std::from_chars(service.data(), service.data() + service.size(), number);
  if (service.empty() || error != std::errc() || end != service.data() + service.size() || number == 0 ||
      number > kHighestTcpPort || !std::isdigit(static_cast<unsigned char>(service.front()))) {
    return std::nullopt;
  }
  address.host = std::string(host);
  address.service = std::to_string(number);
  return address;
}
