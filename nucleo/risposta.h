// La risposta decodificata dell'endpoint d'uso: due finestre, ciascuna con l'utilizzo in
// percento e il testo di azzeramento così come è arrivato. Una finestra non ancora cominciata
// (nessun uso nelle ultime cinque ore o negli ultimi sette giorni) l'endpoint la manda null, o
// con `resets_at` null: resta qui col testo vuoto.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nucleo/errore.h"

namespace nucleo {

struct Finestra {
  double Utilization = 0;
  std::string ResetsAt;   // vuoto: finestra non cominciata
  bool Presente = false;  // la chiave c'era nella risposta, anche col valore null
  bool operator==(const Finestra&) const = default;
};

struct Risposta {
  Finestra FiveHour;
  Finestra SevenDay;
  bool operator==(const Risposta&) const = default;
};

// Quel che dà una domanda all'endpoint: la risposta decodificata o l'errore; accanto, in ogni
// caso, `codice` è lo status HTTP (0 se nessuna risposta è arrivata) e `suggerimento` il
// Retry-After in secondi interi.
struct EsitoChiedi {
  Esito<Risposta> risposta;
  std::int64_t codice = 0;
  std::int64_t suggerimento = 0;
};

}  // namespace nucleo
