// Per le prove: le intestazioni di una risposta del router una per una, nell'ordine in cui
// vanno sul filo: prima quelle che dipendono dalla richiesta, poi il blocco fisso, riletto da
// chi legge le teste di risposta.
#pragma once

#include <utility>
#include <vector>

#include "nucleo/client_http.h"
#include "nucleo/mux.h"

namespace nucleo::prova {

inline std::vector<IntestazioneHTTP> IntestazioniDi(const RispostaLocale& risposta) {
  std::vector<IntestazioneHTTP> tutte = risposta.intestazioni;
  for (IntestazioneHTTP& i : AnalizzaTesta(risposta.testaFissa))
    tutte.push_back(std::move(i));
  return tutte;
}

}  // namespace nucleo::prova
