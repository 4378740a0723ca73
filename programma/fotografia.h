// La fotografia condivisa, l'unico stato condiviso del programma: i documenti già scritti
// dell'ultimo giro (uso, diagnostica, limiti e metriche) e quello dello storico, sotto un solo
// mutex. La scrive l'avvio una volta e poi soltanto il ciclo, che compone i documenti fuori dal
// mutex; le strade del server prendono sotto il mutex soltanto un riferimento al documento
// pubblicato, senza copiare record né riscrivere JSON.
#pragma once

#include <mutex>
#include <string>

#include "nucleo/documenti.h"
#include "programma/sonde.h"

namespace programma {

// La diagnostica di un momento: i tre valori della sonda, la versione di Claude Code e l'ora
// del prossimo tentativo (vuote all'avvio).
nucleo::Diagnostica DiagnosticaDa(StatoIstantaneo stato, std::string versione,
                                  std::string prossimoTentativo);

// I documenti correnti. Mentre `muStato` è preso non gira nulla che possa durare (sonde, file,
// rete, sonni, scritture di JSON) e non si prende nessun altro lock: i lettori hanno subito
// l'ultimo giro pubblicato, come riferimento condiviso che resta valido anche dopo il giro
// seguente.
class Fotografia {
 public:
  // I documenti dell'uso iniziale ("avvio"), di una diagnostica coi testi vuoti, di nessun
  // limite e di uno storico vuoto.
  Fotografia();
  Fotografia(const Fotografia&) = delete;
  Fotografia& operator=(const Fotografia&) = delete;

  nucleo::Documento LeggiDocumentoUso() const;
  nucleo::Documento LeggiDocumentoDiagnostica() const;
  nucleo::Documento LeggiDocumentoLimiti() const;
  nucleo::Documento LeggiDocumentoMetriche() const;
  nucleo::Documento LeggiDocumentoStorico() const;

  // La scrittura dell'avvio: i tre valori della prima sonda, versione e prossimo tentativo vuoti.
  void ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato);

  // I documenti di un giro, in una sola presa del mutex.
  void Pubblica(nucleo::DocumentiDelGiro documenti);

  // Fra due giri: cambia il solo documento di diagnostica; gli altri restano.
  void SostituisciDiagnostica(nucleo::Documento diagnostica);

  // Sostituisce il documento dello storico, già scritto (all'avvio {"punti":[]}).
  void PubblicaStorico(nucleo::Documento documento);

 private:
  mutable std::mutex muStato;
  nucleo::DocumentiDelGiro documenti_;
  nucleo::Documento storico_;
};

// La fotografia del processo, quella che il router legge e il ciclo scrive.
Fotografia& FotografiaDelProcesso();

// I lettori che l'avvio dà al router: i documenti pubblicati nella fotografia del processo.
nucleo::Documento DocumentoUsoDelProcesso();
nucleo::Documento DocumentoDiagnosticaDelProcesso();
nucleo::Documento DocumentoLimitiDelProcesso();
nucleo::Documento DocumentoMetricheDelProcesso();
nucleo::Documento DocumentoStoricoDelProcesso();

// L'unica scrittura dell'avvio nella fotografia del processo, prima del server e del ciclo.
void ImpostaDiagnosticaInizialeDelProcesso(const StatoIstantaneo& stato);

}  // namespace programma
