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

// Quel che dà la lettura del token: un token non vuoto senza errore, o un testo vuoto con l'errore.
struct EsitoChiave {
  std::string chiave;
  ForseErrore errore;
};

// Quel che dà una domanda all'endpoint: la risposta c'è se e solo se l'errore manca.
// `stato` è lo status HTTP (0 se nessuna risposta è arrivata), `suggerimento` il Retry-After
// in secondi interi.
struct EsitoChiedi {
  std::optional<Risposta> risposta;
  std::int64_t stato = 0;
  std::int64_t suggerimento = 0;
  ForseErrore errore;
};

}  // namespace nucleo
