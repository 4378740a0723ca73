#include "programma/ciclo.h"

#include <chrono>
#include <utility>

#include "nucleo/endpoint.h"
#include "programma/file.h"

namespace programma {

Orologio orologioDiSistema() {
  return Orologio{[] { return std::chrono::system_clock::now(); }, OraLocaleDi};
}

nucleo::Motore MotoreDelCiclo(std::string percorsoCredenziali, nucleo::ClientHTTP& client,
                              std::string url, std::string versione,
                              std::function<bool()> lavorando, Orologio orologio) {
  nucleo::Motore motore;
  motore.Chiave = [percorso = std::move(percorsoCredenziali)] {
    return nucleo::LeggiChiave(percorso, LeggiFile);
  };
  motore.Versione = [versione = std::move(versione)] { return versione; };
  motore.Chiedi = [&client, url = std::move(url)](const std::string& chiave,
                                                  const std::string& versioneClaude) {
    return nucleo::ChiediUso(client, url, chiave, versioneClaude);
  };
  motore.Lavorando = std::move(lavorando);
  motore.Adesso = [orologio = std::move(orologio)] {
    return TestoAdesso(orologio.OraLocale(orologio.Adesso()));
  };
  return motore;
}

std::chrono::nanoseconds GiroDelCiclo(nucleo::Motore& motore, nucleo::Uso& ultimo,
                                      Fotografia& fotografia,
                                      const std::function<StatoIstantaneo()>& statoIstantaneo,
                                      const std::string& versione, const Orologio& orologio) {
  nucleo::EsitoGiro esito = motore.Giro(ultimo);
  StatoIstantaneo stato = statoIstantaneo();

  // L'ora del prossimo giro si calcola prima del mutex: la conversione nel fuso locale può
  // prendere lock della libreria di sistema, e sotto `muStato` non se ne prende nessuno.
  const auto prossimo =
      orologio.Adesso() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(esito.attesa);
  nucleo::Diagnostica diagnostica =
      DiagnosticaDa(std::move(stato), versione, TestoOraMinuti(orologio.OraLocale(prossimo)));

  // Il ciclo tiene per sé l'ultimo record: il giro dopo riparte da qui, senza rileggerlo dalla
  // fotografia.
  ultimo = esito.uso;
  fotografia.Pubblica(std::move(esito.uso), std::move(diagnostica));
  return esito.attesa;
}

}  // namespace programma
