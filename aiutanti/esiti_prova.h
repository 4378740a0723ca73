// Per le prove: gli esiti del client HTTP letti come puntatori, che un'asserzione confronta con
// nullptr senza eccezioni quando l'esito è dell'altro tipo.
#pragma once

#include <string>
#include <variant>

#include "nucleo/client_http.h"
#include "nucleo/errore.h"

namespace nucleo::prova {

inline RispostaHTTP* RispostaDi(const EsitoHTTP& esito) {
  const auto* risposta = std::get_if<0>(&esito);
  return risposta ? risposta->get() : nullptr;
}

// Legge il corpo in `corpo`; dà l'errore, se c'è.
inline ForseErrore LeggiIn(RispostaHTTP* risposta, std::string& corpo) {
  if (risposta == nullptr) return Errore("nessuna risposta");
  Esito<std::string> letto = risposta->LeggiCorpo();
  if (const Errore* e = ErroreDi(letto)) return *e;
  corpo = std::move(std::get<std::string>(letto));
  return std::nullopt;
}

}  // namespace nucleo::prova
