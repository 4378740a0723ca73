// L'avvio automatico e la disinstallazione su Linux: l'unità utente di systemd o la voce
// d'avvio automatico XDG, e il file del programma. I pezzi che le prove sostituiscono stanno in
// AmbienteAvvio.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/errore.h"
#include "programma/avvio_automatico.h"
#include "sistema/processi_posix.h"

namespace programma {

// Il percorso assoluto dell'eseguibile in corso, o perché non si sa.
using PercorsoEseguibile = nucleo::Esito<std::string>;

// Il file a cui punta `collegamento` (per il programma /proc/self/exe), purché sia ancora lo
// stesso file che il collegamento apre: un eseguibile già cancellato, o sostituito da un altro
// file con lo stesso nome, non è più il nostro.
PercorsoEseguibile TrovaEseguibileDa(std::string_view collegamento);
PercorsoEseguibile TrovaEseguibileDelProcesso();

// Vero se il programma `eseguibile` l'ha messo il sistema (un pacchetto): la cartella che lo
// tiene questo processo non la può scrivere (permessi o file system in sola lettura), quindi non
// è sua da cancellare. Una cartella che non c'è o un percorso senza cartella: falso.
bool InstallatoDalSistema(std::string_view eseguibile);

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
// eseguibile. Un servizio dell'utente non vede le variabili della shell d'accesso: con
// `cartellaClaude` (il CLAUDE_CONFIG_DIR di chi registra) assoluta e senza caratteri di controllo
// l'unità la porta in una riga Environment e la voce XDG passando per env nella riga Exec;
// altrimenti nessuna riga in più, come senza la variabile.
std::optional<std::string> TestoUnita(std::string_view percorso,
                                      std::string_view cartellaClaude = {});
std::optional<std::string> TestoVoceAutostart(std::string_view percorso,
                                              std::string_view cartellaClaude = {});

// Quel che registrazione e disinstallazione usano del sistema; le prove ne sostituiscono i pezzi.
// `Esegui` avvia systemctl (e nient'altro); `Fine` gira sul compito d'uscita dopo `Ritardo` e
// per il programma termina il processo con stato 0. `CartellaClaude` è il valore di
// CLAUDE_CONFIG_DIR da portare nell'unità o nella voce. Quello del programma: /proc/self/exe, la
// cartella da XDG_CONFIG_HOME o HOME, CartellaStatoDelProcesso, CLAUDE_CONFIG_DIR com'è,
// systemctl vero, la fine del processo.
//
// `DelSistema` dice se un eseguibile l'ha installato il sistema (per il programma
// InstallatoDalSistema).
//
// RegistraAvvioIn: installato dal sistema non scrive nulla, l'unità è quella del pacchetto.
// Altrimenti se `systemctl --user` risponde (e l'unità può tenere il percorso) scrive l'unità, la
// abilita e toglie la voce XDG rimasta da un avvio di prima; se no scrive la voce XDG. I file si
// scrivono per intero accanto e si rinominano al loro posto.
// DisinstallaIn: disabilita e toglie l'unità (se c'è), toglie la voce XDG (se c'è), toglie la
// cartella di stato `CartellaStato` con lo storico (se c'è; vuota, nessuna), cancella il file del
// programma e avvia il compito d'uscita. Installato dal sistema, senza un'unità sua, disabilita
// quella del pacchetto per questo utente (se systemd risponde); il file del programma resta, e il
// compito d'uscita ferma il servizio prima di finire il processo.
struct AmbienteAvvio {
  std::function<PercorsoEseguibile()> Eseguibile;
  std::function<bool(std::string_view eseguibile)> DelSistema;
  std::string Configurazioni;
  std::string CartellaStato;
  std::string CartellaClaude;
  std::function<sistema::EsitoEsecuzione(const std::vector<std::string>& argomenti,
                                         std::chrono::milliseconds scadenza)>
      Esegui;
  std::function<void()> Fine;
  std::chrono::milliseconds Ritardo{2000};
};

}  // namespace programma
