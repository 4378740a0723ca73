// La risposta decodificata dell'endpoint d'uso: due finestre, ciascuna con l'utilizzo in
// percento e il testo di azzeramento così come è arrivato. Una finestra non ancora cominciata
// (nessun uso nelle ultime cinque ore o negli ultimi sette giorni) l'endpoint la manda null, o
// con `resets_at` null: resta qui col testo vuoto. Accanto, le parti in più che l'endpoint può
// mandare: le altre finestre settimanali (`seven_day_*`), i limiti settimanali d'un solo modello
// o d'una sola superficie della lista `limits`, la gravità che la lista dà a ciascuno e l'uso
// extra a pagamento. Una gravità è una parola breve così come l'endpoint la manda ("normal",
// "warning", "critical"…), o nessuna.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/errore.h"

namespace nucleo {

struct Finestra {
  double Utilization = 0;
  std::string ResetsAt;   // vuoto: finestra non cominciata
  bool Presente = false;  // la chiave c'era nella risposta, anche col valore null
  bool operator==(const Finestra&) const = default;
};

// Un'altra finestra settimanale non null (`seven_day_sonnet`, `seven_day_opus`…): la chiave in
// minuscolo e i valori.
struct FinestraNominata {
  std::string Chiave;
  Finestra Valori;
  bool operator==(const FinestraNominata&) const = default;
};

// Una voce `weekly_scoped` della lista `limits`: il nome del modello com'è mostrato o, senza
// modello, la superficie del prodotto (`scope.surface`) com'è scritta; il percento, il testo
// d'azzeramento (vuoto se manca) e la gravità.
struct LimiteDelModello {
  std::string Nome;
  double Percent = 0;
  std::string ResetsAt;
  bool Superficie = false;
  std::optional<std::string> Gravita = std::nullopt;
  bool operator==(const LimiteDelModello&) const = default;
};

// L'uso extra, quando è acceso: l'utilizzo in percento e i due importi col testo del numero
// così come è arrivato (vuoto: null o assente).
struct UsoExtra {
  std::optional<double> Utilization;
  std::string UsedCredits;
  std::string MonthlyLimit;
  bool operator==(const UsoExtra&) const = default;
};

struct Risposta {
  Finestra FiveHour;
  Finestra SevenDay;
  std::vector<FinestraNominata> AltreSettimane;  // nell'ordine della risposta
  std::vector<LimiteDelModello> PerModello;      // nell'ordine della lista
  std::optional<UsoExtra> Extra;                 // solo se `is_enabled` è true
  // Le gravità delle voci `session` e `weekly_all`.
  std::optional<std::string> GravitaSessione = std::nullopt;
  std::optional<std::string> GravitaSettimana = std::nullopt;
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
