// L'avvio automatico all'accesso e la disinstallazione. Il programma tiene sul PC soltanto il
// suo file, la voce che lo fa partire all'accesso e la sua cartella di stato con lo storico: su
// Windows il valore "Ticchetto" nella chiave Run dell'utente e %LOCALAPPDATA%\Ticchetto, su
// Linux l'unità utente di systemd ticchetto.service o, dove systemd per l'utente non risponde, la
// voce ticchetto.desktop fra quelle d'avvio automatico XDG, e $XDG_STATE_HOME/ticchetto. La
// registrazione scrive la voce a ogni partenza; la disinstallazione la toglie, toglie la cartella
// di stato, cancella il file (su Windows con un comando che sopravvive al processo) e termina il
// processo due secondi dopo.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "nucleo/errore.h"

namespace programma {

// Quel che registrazione e disinstallazione usano del sistema: un pezzo per operazione, che le
// prove sostituiscono. Ogni piattaforma lo definisce nella sua intestazione
// (avvio_automatico_win.h, avvio_automatico_linux.h), con ciò che vi si registra.
struct AmbienteAvvio;

// Quello del programma.
AmbienteAvvio AmbienteDelProcesso();

// Scrive la voce dell'avvio all'accesso; ogni fallimento è silenzioso.
void RegistraAvvioIn(const AmbienteAvvio& ambiente);

// Toglie la voce (se c'è) e la cartella di stato (se c'è), cancella il file del programma e
// avvia il compito d'uscita; dice il primo passo fallito con la sua causa. Non annulla mai un
// passo già riuscito.
nucleo::ForseErrore DisinstallaIn(const AmbienteAvvio& ambiente);

// Le due operazioni del programma, con l'ambiente del programma.
void RegistraAvvioAutomaticoDelProcesso();
nucleo::ForseErrore DisinstallaDelProcesso();

// La cartella di stato con lo storico, che la disinstallazione toglie tutta; vuota, nulla.
nucleo::ForseErrore TogliStorico(const std::string& cartella);

// Il compito d'uscita della disinstallazione: `fine` dopo `ritardo`, su un thread suo perché la
// risposta alla pagina parta prima; se il thread non nasce, subito.
void FineDopo(std::function<void()> fine, std::chrono::milliseconds ritardo);

}  // namespace programma
