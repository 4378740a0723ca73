// L'avvio automatico all'accesso e la disinstallazione. Il programma tiene sul PC soltanto il
// suo file e la voce che lo fa partire all'accesso: su Windows il valore "Ticchetto" nella chiave
// Run dell'utente, su Linux l'unità utente di systemd ticchetto.service o, dove systemd per
// l'utente non risponde, la voce ticchetto.desktop fra quelle d'avvio automatico XDG. La
// registrazione scrive la voce a ogni partenza; la disinstallazione la toglie, cancella il file
// (su Windows con un comando che sopravvive al processo) e termina il processo due secondi dopo.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/errore.h"
#include "programma/processi.h"

namespace programma {

#ifdef _WIN32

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

#else

// Il percorso assoluto dell'eseguibile in corso, o perché non si sa.
using PercorsoEseguibile = nucleo::Esito<std::string>;

// Il file a cui punta `collegamento` (per il programma /proc/self/exe), purché sia ancora lo
// stesso file che il collegamento apre: un eseguibile già cancellato, o sostituito da un altro
// file con lo stesso nome, non è più il nostro.
PercorsoEseguibile TrovaEseguibileDa(std::string_view collegamento);
PercorsoEseguibile trovaEseguibile();

// La cartella delle configurazioni dell'utente: `xdgConfigHome` se è un percorso assoluto,
// altrimenti `home`/.config se `home` lo è; vuota se nessuno dei due (vuoto vale non impostato).
std::string CartellaConfigurazioni(std::string_view xdgConfigHome, std::string_view home);

// I due file che la registrazione può scrivere sotto la cartella delle configurazioni.
std::string PercorsoUnita(std::string_view configurazioni);
std::string PercorsoVoceAutostart(std::string_view configurazioni);

// Il testo dell'unità utente di systemd e quello della voce d'avvio automatico XDG per
// l'eseguibile `percorso`, scritto fra virgolette col quoting del loro formato; nessun testo se il
// percorso non è assoluto o ha caratteri di controllo, che nessuno dei due formati tiene, e
// nessuna unità se ha virgolette, apici o barre rovesce, che systemd non accetta nel nome di un
// eseguibile.
std::optional<std::string> TestoUnita(std::string_view percorso);
std::optional<std::string> TestoVoceAutostart(std::string_view percorso);

// Quel che registrazione e disinstallazione usano del sistema; le prove ne sostituiscono i pezzi.
// `Esegui` avvia systemctl (e nient'altro); `Fine` gira sul compito d'uscita dopo `Ritardo` e
// per il programma termina il processo con stato 0.
struct AmbienteAvvio {
  std::function<PercorsoEseguibile()> Eseguibile;
  std::string Configurazioni;
  std::function<EsitoEsecuzione(const std::vector<std::string>& argomenti,
                                std::chrono::milliseconds scadenza)>
      Esegui;
  std::function<void()> Fine;
  std::chrono::milliseconds Ritardo{2000};
};

// Quello del programma: /proc/self/exe, la cartella da XDG_CONFIG_HOME o HOME, systemctl vero,
// la fine del processo.
AmbienteAvvio ambienteDelProgramma();

// Se `systemctl --user` risponde (e l'unità può tenere il percorso), scrive l'unità, la abilita e
// toglie la voce XDG rimasta da un avvio di prima; altrimenti scrive la voce XDG. I file si
// scrivono per intero accanto e si rinominano al loro posto; ogni fallimento è silenzioso.
void RegistraAvvioIn(const AmbienteAvvio& ambiente);

// Disabilita e toglie l'unità (se c'è), toglie la voce XDG (se c'è), cancella il file del
// programma e avvia il compito d'uscita; dice il primo passo fallito con la sua causa. Non
// annulla mai un passo già riuscito.
nucleo::ForseErrore DisinstallaIn(const AmbienteAvvio& ambiente);

#endif

// Le due operazioni del programma, con l'ambiente del programma.
void registraAvvioAutomatico();
nucleo::ForseErrore disinstalla();

// Il compito d'uscita della disinstallazione: `fine` dopo `ritardo`, su un thread suo perché la
// risposta alla pagina parta prima; se il thread non nasce, subito.
void FineDopo(std::function<void()> fine, std::chrono::milliseconds ritardo);

}  // namespace programma
