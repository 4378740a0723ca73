// Quel che il PC dice del firewall di Windows per la rete a cui è collegato.
#pragma once

#include <string>

namespace nucleo {

struct StatoFirewall {
  std::string parola;  // "permesso", "bloccato", "spento" o "sconosciuto"
  std::string rete;    // "privata", "pubblica", "dominio"; vuota se non si sa

  bool operator==(const StatoFirewall&) const = default;
};

}  // namespace nucleo
