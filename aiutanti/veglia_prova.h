// Per le prove: il nome di un risveglio, per confrontarlo e stamparlo nei messaggi.
#pragma once

#include "programma/veglia.h"

namespace prova {

inline const char* NomeRisveglio(programma::Risveglio r) {
  switch (r) {
    case programma::Risveglio::Scaduta:
      return "Scaduta";
    case programma::Risveglio::Credenziali:
      return "Credenziali";
    case programma::Risveglio::Rete:
      return "Rete";
    case programma::Risveglio::Ripresa:
      return "Ripresa";
  }
  return "?";
}

}  // namespace prova
