// Il ciclo di lettura: un giro del motore al minuto (o dopo l'attesa che il motore sceglie), che
// pubblica nella fotografia condivisa l'uso e la diagnostica. Il giro prende collaboratori e
// orologio come valori, così si prova senza Windows e senza dormire; `cicloEterno` li lega al
// sistema.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "nucleo/client_http.h"
#include "nucleo/motore.h"
#include "nucleo/storico.h"
#include "programma/fotografia.h"
#include "programma/ora.h"
#include "programma/sonde.h"

namespace programma {

// L'orologio del ciclo: l'istante di adesso e la sua scomposizione nell'ora locale.
struct Orologio {
  std::function<std::chrono::system_clock::time_point()> Adesso;
  std::function<OraScomposta(std::chrono::system_clock::time_point)> OraLocale;
};

// L'orologio del sistema con il fuso impostato sul sistema.
Orologio orologioDiSistema();

// Il motore del ciclo: `Chiave` legge il file credenziali a `percorsoCredenziali`, `Chiedi` chiede
// a `url` con `client` (che deve vivere quanto il motore), `Versione` dà sempre `versione`,
// `Adesso` l'ora locale col suo scarto.
nucleo::Motore MotoreDelCiclo(std::string percorsoCredenziali, nucleo::ClientHTTP& client,
                              std::string url, std::string versione,
                              std::function<bool()> lavorando, Orologio orologio);

// Quel che il ciclo ricorda dei limiti da un giro all'altro: quelli dell'ultimo giro riuscito
// (un giro fallito li ripubblica con la sua parola di stato) e la storia dei giri riusciti degli
// ultimi otto giorni, da cui viene il ritmo. Dopo ogni giro riuscito il suo punto, già nella
// storia, va anche a `Conserva`, se c'è: chi lo tiene da un avvio all'altro.
struct LimitiDelCiclo {
  nucleo::Limiti ultimi;
  nucleo::Storia storia;
  std::function<void(const nucleo::Punto&)> Conserva;
};

// Un giro: fa girare il motore a partire da `ultimo`, l'uso che il ciclo ha pubblicato per
// ultimo (all'inizio UsoIniziale), e la sonda istantanea, senza mutex; poi pubblica il nuovo uso
// e la nuova diagnostica (con `versione` e l'ora del prossimo tentativo) e lo tiene in `ultimo`;
// pubblica anche i limiti, quelli nuovi (con il punto del giro nella storia e il ritmo) se il
// giro è riuscito, se no gli ultimi di `limiti`.
// Dà l'esito del motore; dormirne l'attesa tocca al chiamante. Un'eccezione durante il giro
// (std::bad_alloc compreso) diventa un giro fallito, pubblicato, con la parola "errore"; esce
// solo se anche pubblicare quello non riesce.
nucleo::EsitoGiro GiroDelCiclo(nucleo::Motore& motore, nucleo::Uso& ultimo, LimitiDelCiclo& limiti,
                               Fotografia& fotografia,
                               const std::function<StatoIstantaneo()>& statoIstantaneo,
                               const std::string& versione, const Orologio& orologio);

// La riga di registro di un giro: la parola di stato, l'attesa fino al prossimo e, se il giro è
// fallito, il perché. Nessun testo che la compone porta il token.
std::string RigaDelGiro(const nucleo::EsitoGiro& esito);

// Il ciclo del programma: prepara motore e versione una volta, poi giri e attese per sempre
// sulla fotografia del processo, chiedendo l'uso a `url` con `client` e partendo dalla storia
// di `limiti`; dopo ogni giro passa a `registra`, se c'è, la sua riga. Nessuna eccezione lo
// ferma. Non ritorna.
[[noreturn]] void cicloEterno(std::unique_ptr<nucleo::ClientHTTP> client, std::string url,
                              std::function<bool()> lavorando,
                              std::function<void(const std::string&)> registra,
                              LimitiDelCiclo limiti);

}  // namespace programma
