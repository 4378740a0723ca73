#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "programma/ciclo.h"
#include "programma/sonde.h"
#include "rete/client_sistema.h"

namespace programma {

namespace {

constexpr std::chrono::seconds tempoMassimoRichiesta{20};

}  // namespace

void cicloEterno() {
  // Preparazione, una volta sola e in quest'ordine; il primo giro aspetta la sonda di versione.
  const std::string percorso = percorsoCredenzialiDelProcesso();
  const std::unique_ptr<nucleo::ClientHTTP> client = rete::NuovoClientHTTP(
      std::chrono::duration_cast<std::chrono::milliseconds>(tempoMassimoRichiesta));
  const std::string versione = versioneClaude();
  const Orologio orologio = orologioDiSistema();
  nucleo::Motore motore = MotoreDelCiclo(percorso, *client, TICCHETTO_URL_ENDPOINT, versione,
                                         lavorandoWindows, orologio);
  nucleo::Uso ultimo = nucleo::UsoIniziale();
  for (;;) {
    const std::chrono::nanoseconds attesa =
        GiroDelCiclo(motore, ultimo, fotografiaDelProcesso(), statoIstantaneo, versione, orologio);
    std::this_thread::sleep_for(attesa);
  }
}

}  // namespace programma
