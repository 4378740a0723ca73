#include "programma/avvio.h"

#include "nucleo/servizio.h"

namespace programma {

std::string IndirizzoPaginaStato() {
  return nucleo::IndirizzoServizio("localhost");
}

std::string IndirizzoDisinstalla() {
  return nucleo::IndirizzoServizio("localhost", "/disinstalla");
}

std::string SuggerimentoPortaOccupata() {
  std::string testo = "Ticchetto: la porta ";
  testo.append(nucleo::TestoPorta)
      .append(" non è ancora libera, riprovo ogni ")
      .append(std::to_string(PausaPorta.count()))
      .append(" secondi");
  return testo;
}

}  // namespace programma
