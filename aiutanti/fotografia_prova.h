// Per le prove: i record che la fotografia tiene accanto ai documenti pubblicati, copie prese
// sotto il suo mutex. Il programma non li legge mai (il router prende i documenti); le prove
// del ciclo e della fotografia li confrontano con quelli attesi.
#pragma once

#include <mutex>

#include "nucleo/documenti.h"
#include "programma/fotografia.h"

namespace programma {

// L'amica che Fotografia dichiara: soltanto qui si leggono i suoi record.
struct LettoreDeiRecord {
  static nucleo::Uso Uso(const Fotografia& f) {
    const std::lock_guard<std::mutex> presa(f.muStato);
    return f.usoAttuale;
  }
  static nucleo::Diagnostica Diagnostica(const Fotografia& f) {
    const std::lock_guard<std::mutex> presa(f.muStato);
    return f.diagAttuale;
  }
  static nucleo::Limiti Limiti(const Fotografia& f) {
    const std::lock_guard<std::mutex> presa(f.muStato);
    return f.limitiAttuali;
  }
};

}  // namespace programma

namespace prova {

inline nucleo::Uso UsoDi(const programma::Fotografia& f) {
  return programma::LettoreDeiRecord::Uso(f);
}

inline nucleo::Diagnostica DiagnosticaDi(const programma::Fotografia& f) {
  return programma::LettoreDeiRecord::Diagnostica(f);
}

inline nucleo::Limiti LimitiDi(const programma::Fotografia& f) {
  return programma::LettoreDeiRecord::Limiti(f);
}

}  // namespace prova
