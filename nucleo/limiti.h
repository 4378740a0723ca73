// I limiti dell'account come li pubblica il programma: uno per finestra della risposta, con la
// chiave dell'endpoint, l'etichetta italiana, il percento intero, l'azzeramento, l'ora in cui
// al ritmo attuale si arriva al limite e la gravità che gli dà l'endpoint; accanto l'uso extra,
// se è acceso. Il documento
// /limiti.json e il punto della storia vengono da qui.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/documenti.h"
#include "nucleo/risposta.h"
#include "nucleo/storico.h"

namespace nucleo {

struct Limite {
  std::string Chiave;  // "five_hour", "seven_day_sonnet", "weekly_scoped:<nome>"…
  std::string Etichetta;
  std::int64_t Percento = 0;
  std::optional<std::string> SiAzzera;  // il testo come arrivato; null se la finestra è ferma
  std::optional<std::string> AlLimite;  // nel formato di `Aggiornato`; null senza un ritmo
  std::optional<std::string> Gravita = std::nullopt;  // "normal", "warning", "critical"…
  bool operator==(const Limite&) const = default;
};

// L'uso extra acceso: il percento intero e i due importi col testo del numero come arrivato.
struct ExtraUso {
  std::optional<std::int64_t> Percento;
  std::optional<std::string> Usato;
  std::optional<std::string> Tetto;
  bool operator==(const ExtraUso&) const = default;
};

// I limiti dell'ultimo giro riuscito; prima del primo, nessuno.
struct Limiti {
  std::vector<Limite> Elenco;
  std::optional<ExtraUso> Extra;
  std::optional<std::int64_t> Ora;  // il giro che li ha letti, in secondi Unix; assente all'avvio
  bool operator==(const Limiti&) const = default;
};

// I limiti di una risposta, in quest'ordine: five_hour, seven_day (sempre), le altre finestre
// settimanali, poi i limiti d'un solo modello o d'una sola superficie che nessuna di quelle
// copre ("seven_day_" più il nome in minuscolo). "Settimana, solo <X>" è solo d'un modello
// (opus, sonnet, haiku); le superfici e ogni altra finestra sono "Settimana, <X>". Ogni limite
// prende la gravità della sua voce di `limits`: five_hour di `session`, seven_day di
// `weekly_all`, una finestra settimanale della voce che essa copre. Percenti arrotondati come
// quelli dell'uso; `AlLimite` e `Ora` vuoti.
Limiti LimitiDa(const Risposta& risposta);

// {"limiti":[…],"extra":…,"aggiornato":…,"stato":…} col solo a capo finale; `aggiornato` e
// `stato` sono quelli dell'uso.
std::string DocumentoLimiti(const Limiti& limiti, const Uso& uso);

// Il punto della storia di questi limiti: l'ora del giro e il percento per chiave.
Punto PuntoDi(const Limiti& limiti);

}  // namespace nucleo
