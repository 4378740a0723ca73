// La fotografia condivisa, l'unico stato condiviso del programma: l'uso, la diagnostica e i
// limiti correnti, come record e come documenti già scritti (uso, diagnostica, limiti e
// metriche), e il documento dello storico, sotto un solo mutex. La scrive l'avvio una volta e
// poi soltanto il ciclo, che a ogni giro compone i documenti fuori dal mutex e li pubblica
// insieme ai record; le strade del server prendono sotto il mutex soltanto un riferimento al
// documento pubblicato, senza copiare record né riscrivere JSON.
#pragma once

#include <mutex>
#include <string>

#include "nucleo/documenti.h"
#include "nucleo/limiti.h"
#include "programma/sonde.h"

namespace programma {

// La diagnostica di un momento: i tre valori della sonda, la versione di Claude Code e l'ora
// del prossimo tentativo (vuote all'avvio).
nucleo::Diagnostica DiagnosticaDa(StatoIstantaneo stato, std::string versione,
                                  std::string prossimoTentativo);

// L'uso e la diagnostica correnti. Mentre `muStato` è preso non gira nulla che possa durare
// (sonde, file, rete, sonni, scritture di JSON) e non si prende nessun altro lock: i lettori
// hanno subito l'ultimo giro pubblicato, un record come copia intera, un documento come
// riferimento condiviso che resta valido anche dopo il giro seguente.
class Fotografia {
 public:
  // L'uso iniziale ("avvio"), una diagnostica coi testi vuoti e nessun limite.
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

  // Fra due giri: la sola diagnostica (e il suo documento) cambia; uso e limiti restano.
  void SostituisciDiagnostica(nucleo::Diagnostica diagnostica);

  // Sostituisce i record e i loro documenti in una sola presa del mutex; i documenti dei limiti
  // e delle metriche prendono `aggiornato` e `stato` dall'uso.
  void Pubblica(nucleo::Uso uso, nucleo::Diagnostica diagnostica, nucleo::Limiti limiti);

  // Sostituisce il documento dello storico, già scritto (all'avvio {"punti":[]}).
  void PubblicaStorico(nucleo::Documento documento);

 private:
  // I record si leggono soltanto nelle prove (aiutanti/fotografia_prova.h): il programma
  // serve i documenti.
  friend struct LettoreDeiRecord;

  mutable std::mutex muStato;
  nucleo::Uso usoAttuale;
  nucleo::Diagnostica diagAttuale;
  nucleo::Limiti limitiAttuali;
  nucleo::Documento docUsoAttuale;
  nucleo::Documento docDiagAttuale;
  nucleo::Documento docLimitiAttuale;
  nucleo::Documento docMetricheAttuale;
  nucleo::Documento docStoricoAttuale;
};

// La fotografia del processo, quella che il router legge e il ciclo scrive.
Fotografia& fotografiaDelProcesso();

// I lettori che l'avvio dà al router: i documenti pubblicati nella fotografia del processo.
nucleo::Documento documentoUso();
nucleo::Documento documentoDiagnostica();
nucleo::Documento documentoLimiti();
nucleo::Documento documentoMetriche();
nucleo::Documento documentoStorico();

// L'unica scrittura dell'avvio nella fotografia del processo, prima del server e del ciclo.
void impostaDiagnosticaIniziale(const StatoIstantaneo& stato);

}  // namespace programma
