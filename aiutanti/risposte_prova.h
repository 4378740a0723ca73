// Per le prove: le intestazioni che una strada ha messo in una risposta del router, coi loro
// nomi, nell'ordine in cui il server le scrive.
#pragma once

#include <string>
#include <vector>

#include "nucleo/client_http.h"
#include "nucleo/mux.h"

namespace nucleo::prova {

inline std::vector<IntestazioneHTTP> IntestazioniDi(const RispostaLocale& risposta) {
  std::vector<IntestazioneHTTP> tutte;
  auto metti = [&tutte](const char* nome, std::string_view valore) {
    if (!valore.empty()) tutte.push_back({nome, std::string(valore)});
  };
  metti("Location", risposta.posizione);
  metti("Content-Type", risposta.tipo);
  metti("X-Frame-Options", risposta.cornici);
  metti("Content-Security-Policy", risposta.politicaContenuti);
  metti("X-Content-Type-Options", risposta.opzioniTipo);
  if (risposta.nienteCache) metti("Cache-Control", "no-store");
  return tutte;
}

}  // namespace nucleo::prova
