// Per le prove: il nome di un risveglio, per confrontarlo e stamparlo nei messaggi.
#pragma once

#include "nucleo/ondata.h"

namespace prova {

inline const char* NomeRisveglio(nucleo::Risveglio r) {
  switch (r) {
    case nucleo::Risveglio::Scaduta:
      return "Scaduta";
    case nucleo::Risveglio::Credenziali:
      return "Credenziali";
    case nucleo::Risveglio::Rete:
      return "Rete";
    case nucleo::Risveglio::Ripresa:
      return "Ripresa";
  }
  return "?";
}

}  // namespace prova
