// Il ciclo di lettura e la fotografia condivisa. La fotografia è l'unico stato condiviso del
// programma: l'uso e la diagnostica correnti sotto un solo mutex, tenuto soltanto per copiare o
// sostituire i record interi. Il giro del ciclo prende collaboratori e orologio come valori, così
// si prova senza Windows e senza dormire; `cicloEterno` li lega al sistema.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "lettore/client_http.h"
#include "lettore/documenti.h"
#include "lettore/motore.h"
#include "ora.h"
#include "sonde.h"

namespace pc {

// L'uso e la diagnostica correnti. Mentre `muStato` è preso non gira nulla che possa durare
// (sonde, file, rete, sonni) e non si prende nessun altro lock: i lettori hanno subito l'ultimo
// giro pubblicato, sempre come copia intera.
class Fotografia {
 public:
  // L'uso iniziale ("avvio") e una diagnostica coi testi vuoti.
  Fotografia();
  Fotografia(const Fotografia&) = delete;
  Fotografia& operator=(const Fotografia&) = delete;

  lettore::Uso LeggiUso() const;
  lettore::Diagnostica LeggiDiagnostica() const;

  // La scrittura dell'avvio: i tre valori della prima sonda, versione e prossimo tentativo vuoti.
  void ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato);

  // Sostituisce entrambi i record in una sola presa del mutex.
  void Pubblica(lettore::Uso uso, lettore::Diagnostica diagnostica);

 private:
  mutable std::mutex muStato;
  lettore::Uso usoAttuale;
  lettore::Diagnostica diagAttuale;
};

// La fotografia del processo, quella che il router legge e il ciclo scrive.
Fotografia& FotografiaDelProcesso();

// I due lettori che l'avvio dà al router: copie prese sotto il mutex della fotografia del processo.
lettore::Uso leggiUso();
lettore::Diagnostica leggiDiagnostica();

// L'unica scrittura dell'avvio nella fotografia del processo, prima del server e del ciclo.
void ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato);

// L'orologio del ciclo: l'istante di adesso e la sua scomposizione nell'ora locale.
struct Orologio {
  std::function<std::chrono::system_clock::time_point()> Adesso;
  std::function<OraScomposta(std::chrono::system_clock::time_point)> OraLocale;
};

// L'orologio del sistema con il fuso impostato sul sistema.
Orologio OrologioDiSistema();

// Il motore del ciclo: `Chiave` legge il file credenziali a `percorsoCredenziali`, `Chiedi` chiede
// a `url` con `client` (che deve vivere quanto il motore), `Versione` dà sempre `versione`,
// `Adesso` l'ora locale col suo scarto.
lettore::Motore MotoreDelCiclo(std::string percorsoCredenziali, lettore::ClientHTTP& client,
                               std::string url, std::string versione,
                               std::function<bool()> lavorando, Orologio orologio);

// Un giro: copia l'uso corrente, fa girare il motore e la sonda istantanea senza mutex, poi
// pubblica il nuovo uso e la nuova diagnostica (con `versione` e l'ora del prossimo tentativo).
// Dà l'attesa scelta dal motore; dormirla tocca al chiamante.
std::chrono::nanoseconds GiroDelCiclo(lettore::Motore& motore, Fotografia& fotografia,
                                      const std::function<StatoIstantaneo()>& statoIstantaneo,
                                      const std::string& versione, const Orologio& orologio);

// Il ciclo del programma (solo su Windows): prepara motore, client e versione una volta, poi
// giri e attese per sempre sulla fotografia del processo. Non ritorna.
[[noreturn]] void cicloEterno();

}  // namespace pc
