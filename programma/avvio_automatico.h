// L'avvio automatico all'accesso e la disinstallazione. Il programma tiene sul PC soltanto il
// suo file e il valore "Ticchetto" nella chiave Run dell'utente: la registrazione scrive il
// valore, la disinstallazione toglie il valore, fa cancellare il file da un comando che
// sopravvive al processo e termina il processo due secondi dopo.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "nucleo/errore.h"

namespace programma {

// Il percorso completo dell'eseguibile in corso, o l'errore di Windows che lo ha impedito.
using PercorsoEseguibile = nucleo::Esito<std::wstring>;

// Il percorso che Windows dà per il modulo del processo, anche oltre MAX_PATH.
PercorsoEseguibile trovaEseguibile();

// Il resto della riga di "cmd" che cancella `percorso` qualche secondo dopo: l'attesa di cinque
// ping a 127.0.0.1, poi del forzato del file fra virgolette, senza altro quoting. `ping` è il
// percorso completo del programma, scritto senza virgolette: cmd cercherebbe un nome nudo
// prima nella sua cartella corrente.
std::string RigaCancellazione(std::string_view ping, std::string_view percorso);

// Il ping della cartella di sistema, da scrivere così com'è nella riga di cmd; vuoto se la
// cartella non si trova o ha caratteri che cmd leggerebbe a modo suo senza virgolette.
std::wstring pingDiSistema();

// Quel che registrazione e disinstallazione usano fuori dal registro; le prove ne sostituiscono
// i pezzi. `Fine` gira sul compito d'uscita dopo `Ritardo`: per il programma chiude la barra e
// termina il processo con stato 0.
struct AmbienteAvvio {
  std::function<PercorsoEseguibile()> Eseguibile;
  std::function<bool(std::string_view programma, std::string_view riga)> Avvia;
  std::function<std::wstring()> Ping = pingDiSistema;
  std::function<void()> Fine;
  std::chrono::milliseconds Ritardo{2000};
};

// Quello del programma: il suo eseguibile, i figli nascosti, la barra del processo.
AmbienteAvvio ambienteDelProgramma();

// Scrive in HKCU\...\Run il valore "Ticchetto" col percorso fra virgolette. La chiave si apre
// soltanto, non si crea mai; ogni fallimento è silenzioso.
void RegistraAvvioIn(const AmbienteAvvio& ambiente);

// Toglie il valore (se c'è), avvia il comando di cancellazione e il compito d'uscita, e dice il
// primo passo fallito con la causa di Windows. Non annulla mai un passo già riuscito.
nucleo::ForseErrore DisinstallaIn(const AmbienteAvvio& ambiente);

// Le due operazioni del programma, con l'ambiente del programma.
void registraAvvioAutomatico();
nucleo::ForseErrore disinstalla();

}  // namespace programma
