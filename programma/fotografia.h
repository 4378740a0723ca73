// La fotografia condivisa, l'unico stato condiviso del programma: l'uso e la diagnostica
// correnti sotto un solo mutex, tenuto soltanto per copiare o sostituire i record interi. La
// scrive l'avvio una volta e poi soltanto il ciclo; la leggono le strade del server.
#pragma once

#include <mutex>
#include <string>

#include "nucleo/documenti.h"
#include "programma/sonde.h"

namespace pc {

// La diagnostica di un momento: i tre valori della sonda, la versione di Claude Code e l'ora
// del prossimo tentativo (vuote all'avvio).
nucleo::Diagnostica DiagnosticaDa(StatoIstantaneo stato, std::string versione,
                                   std::string prossimoTentativo);

// L'uso e la diagnostica correnti. Mentre `muStato` è preso non gira nulla che possa durare
// (sonde, file, rete, sonni) e non si prende nessun altro lock: i lettori hanno subito l'ultimo
// giro pubblicato, sempre come copia intera.
class Fotografia {
 public:
  // L'uso iniziale ("avvio") e una diagnostica coi testi vuoti.
  Fotografia();
  Fotografia(const Fotografia&) = delete;
  Fotografia& operator=(const Fotografia&) = delete;

  nucleo::Uso LeggiUso() const;
  nucleo::Diagnostica LeggiDiagnostica() const;

  // La scrittura dell'avvio: i tre valori della prima sonda, versione e prossimo tentativo vuoti.
  void ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato);

  // Sostituisce entrambi i record in una sola presa del mutex.
  void Pubblica(nucleo::Uso uso, nucleo::Diagnostica diagnostica);

 private:
  mutable std::mutex muStato;
  nucleo::Uso usoAttuale;
  nucleo::Diagnostica diagAttuale;
};

// La fotografia del processo, quella che il router legge e il ciclo scrive.
Fotografia& FotografiaDelProcesso();

// I due lettori che l'avvio dà al router: copie prese sotto il mutex della fotografia del processo.
nucleo::Uso leggiUso();
nucleo::Diagnostica leggiDiagnostica();

// L'unica scrittura dell'avvio nella fotografia del processo, prima del server e del ciclo.
void ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato);

}  // namespace pc
