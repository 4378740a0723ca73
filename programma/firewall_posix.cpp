/*
 * Answers each firewall query with no reading, and ignores reread requests.
 */
#include "programma/firewall.h"

#include <optional>

namespace programma {

std::optional<nucleo::StatoFirewall> FirewallDelProcesso() {
  return std::nullopt;
}

void RileggiFirewallDelProcesso() {}

}  // namespace programma
