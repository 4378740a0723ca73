// Una notifica per l'utente, come la consegna la piattaforma: su Windows il fumetto dell'icona
// nella barra, su Linux una notifica del desktop. Nessun testo porta il token.
#pragma once

#include <string>

namespace nucleo {

struct Avviso {
  std::string titolo;
  std::string corpo;
  bool grave = false;  // uno stile d'attenzione invece che d'informazione

  bool operator==(const Avviso&) const = default;
};

}  // namespace nucleo
