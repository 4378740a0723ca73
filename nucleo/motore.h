// Il motore dei giri: raccoglie token, versione, risposta e attività attraverso cinque
// collaboratori, ne fa il record d'uso seguente e sceglie quanto aspettare prima del giro dopo.
// Non fa ingresso né uscita, non ha orologio e non dorme: l'attesa la restituisce.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/documenti.h"
#include "nucleo/limiti.h"
#include "nucleo/risposta.h"

namespace nucleo {

// L'esito di un giro: il nuovo record, l'attesa (sempre in secondi interi) e, se il giro è
// fallito, perché: il testo del collaboratore, che non porta mai il token.
struct EsitoGiro {
  Uso uso;
  std::optional<Limiti> limiti;  // solo dopo un giro riuscito: i limiti della sua risposta
  std::chrono::nanoseconds attesa{0};
  ForseErrore errore;
};

// Un motore serve un solo task alla volta: il contatore dei fallimenti non è protetto.
struct Motore {
  std::function<Esito<std::string>()> Chiave;
  std::function<std::string()> Versione;
  std::function<EsitoChiedi(const std::string& chiave, const std::string& versione)> Chiedi;
  std::function<bool()> Lavorando;
  std::function<std::string()> Adesso;

  // Un giro. Non fallisce mai: ogni guasto di un collaboratore diventa la parola di stato;
  // numeri, testi d'azzeramento e `Aggiornato` dell'ultimo giro riuscito sopravvivono.
  EsitoGiro Giro(const std::optional<Uso>& precedente);

  // Il giro che un guasto fuori dalle regole (un'eccezione, la memoria finita) ha interrotto:
  // conta come fallito, con la parola "errore" e l'attesa di un errore; attività, numeri e
  // testi restano quelli di `precedente`.
  EsitoGiro Interrotto(const std::optional<Uso>& precedente, const Errore& errore);

  // I giri falliti di fila dall'ultimo riuscito (o dalla costruzione).
  std::int64_t ErroriDiFila() const { return erroriDiFila_; }

 private:
  EsitoGiro male(const std::optional<Uso>& precedente, bool lavorando, std::string_view stato,
                 std::int64_t suggerimento, const Errore& errore);

  std::int64_t erroriDiFila_ = 0;
};

// Un utilizzo come percento intero: all'intero più vicino, metà lontano da zero; un valore fuori
// dagli interi a 64 bit (NaN compreso) diventa il più piccolo di essi.
std::int64_t PercentoIntero(double utilizzo);

// Il record di un giro riuscito: utilizzi arrotondati all'intero più vicino, metà lontano da
// zero; un valore fuori dagli interi a 64 bit (NaN compreso) diventa il più piccolo di essi.
Uso Costruisci(const Risposta& risposta, bool lavorando, const std::string& adesso);

}  // namespace nucleo
