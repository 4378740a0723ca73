// L'avvio automatico e la disinstallazione su Windows: il valore "Ticchetto" nella chiave Run
// dell'utente e la cancellazione del file con un cmd che sopravvive al processo. I pezzi che le
// prove sostituiscono stanno in AmbienteAvvio.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "nucleo/errore.h"
#include "programma/avvio_automatico.h"

namespace programma {

// Il percorso completo dell'eseguibile in corso, o l'errore di Windows che lo ha impedito.
using PercorsoEseguibile = nucleo::Esito<std::wstring>;

// Il percorso che Windows dà per il modulo del processo, anche oltre MAX_PATH.
PercorsoEseguibile TrovaEseguibileDelProcesso();

// Il resto della riga di "cmd" che cancella `percorso` qualche secondo dopo: l'attesa di cinque
// ping a 127.0.0.1, poi del forzato del file fra virgolette, senza altro quoting. `ping` è il
// percorso completo del programma, scritto senza virgolette: cmd cercherebbe un nome nudo
// prima nella sua cartella corrente.
std::string RigaCancellazione(std::string_view ping, std::string_view percorso);

// Il ping della cartella di sistema, da scrivere così com'è nella riga di cmd; vuoto se la
// cartella non si trova o ha caratteri che cmd leggerebbe a modo suo senza virgolette.
std::wstring PingDiSistemaDelProcesso();

// Quel che registrazione e disinstallazione usano fuori dal registro; le prove ne sostituiscono
// i pezzi. `Fine` gira sul compito d'uscita dopo `Ritardo`: per il programma chiude la barra e
// termina il processo con stato 0. Quello del programma: il suo eseguibile,
// CartellaStatoDelProcesso, i figli nascosti, la barra del processo.
//
// RegistraAvvioIn scrive in HKCU\...\Run il valore "Ticchetto" col percorso fra virgolette; la
// chiave si apre soltanto, non si crea mai. DisinstallaIn toglie il valore (se c'è), la cartella
// di stato `CartellaStato` con lo storico (se c'è; vuota, nessuna), avvia il comando di
// cancellazione e il compito d'uscita; il passo fallito porta la causa di Windows.
struct AmbienteAvvio {
  std::function<PercorsoEseguibile()> Eseguibile;
  std::string CartellaStato;
  std::function<bool(std::string_view programma, std::string_view riga)> Avvia;
  std::function<std::wstring()> Ping = PingDiSistemaDelProcesso;
  std::function<void()> Fine;
  std::chrono::milliseconds Ritardo{2000};
};

}  // namespace programma
