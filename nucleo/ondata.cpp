#include "nucleo/ondata.h"

#include <algorithm>

namespace nucleo {

namespace {

// La ripresa fa un giro e i tentativi svelti, le credenziali un giro, la rete solo la
// diagnostica quando l'ultimo giro è riuscito: chi fa di più copre chi fa di meno.
int forza(Risveglio r) {
  switch (r) {
    case Risveglio::Ripresa:
      return 3;
    case Risveglio::Credenziali:
      return 2;
    case Risveglio::Rete:
      return 1;
    case Risveglio::Scaduta:
      break;
  }
  return 0;
}

}  // namespace

void Ondata::Avviso(Risveglio tipo, Istante quando) {
  if (tipo == Risveglio::Scaduta) return;
  if (motivo_ == Risveglio::Scaduta) primo_ = quando;
  ultimo_ = quando;
  if (forza(tipo) > forza(motivo_)) motivo_ = tipo;
}

std::optional<Ondata::Istante> Ondata::Fine() const {
  if (motivo_ == Risveglio::Scaduta) return std::nullopt;
  return std::min(ultimo_ + QuieteOndata, primo_ + DurataMassimaOndata);
}

}  // namespace nucleo
