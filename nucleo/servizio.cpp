#include "nucleo/servizio.h"

namespace nucleo {

std::string IndirizzoServizio(std::string_view host, std::string_view percorso) {
  std::string indirizzo = "http://";
  indirizzo.append(host).append(":").append(TestoPorta).append(percorso);
  return indirizzo;
}

}  // namespace nucleo
