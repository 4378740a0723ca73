// Una copia sola del programma per utente, fuori da Windows (che usa un mutex con nome, in
// avvio_win.cpp): il file ticchetto.lock tenuto con flock esclusivo finché vive il segno, cioè
// per tutta la vita del processo. Il blocco lo scioglie il sistema quando il processo finisce,
// comunque finisca; i figli non lo ereditano.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nucleo/errore.h"

namespace sistema {

inline constexpr char NomeFileUnaCopia[] = "ticchetto.lock";

// Il segno della copia che gira: tiene aperto e bloccato il file finché vive.
class UnaCopia {
 public:
  explicit UnaCopia(int fd) : fd_(fd) {}
  UnaCopia(UnaCopia&& altra) noexcept;
  UnaCopia& operator=(UnaCopia&& altra) noexcept;
  UnaCopia(const UnaCopia&) = delete;
  UnaCopia& operator=(const UnaCopia&) = delete;
  ~UnaCopia();

 private:
  int fd_ = -1;
};

// La cartella del file: `xdgRuntimeDir`, altrimenti `xdgCacheHome`, altrimenti `home`/.cache;
// di ciascuna vale solo un percorso assoluto (vuoto vale non impostato). Vuota se nessuna.
std::string CartellaUnaCopia(std::string_view xdgRuntimeDir, std::string_view xdgCacheHome,
                             std::string_view home);

// Prova a prendere il blocco in `cartella` (creata se manca, non i suoi genitori): il segno se
// questa è la sola copia, nessun segno se un'altra copia lo tiene, l'errore se non si può
// nemmeno chiedere.
nucleo::Esito<std::optional<UnaCopia>> PrendiUnaCopiaIn(std::string_view cartella);

// Lo stesso nella cartella che dicono le variabili d'ambiente del processo.
nucleo::Esito<std::optional<UnaCopia>> PrendiUnaCopiaDelProcesso();

}  // namespace sistema
