// L'unico modo in cui il programma avvia un processo figlio, con il programma cercato da noi
// nelle cartelle assolute di PATH, mai nella cartella corrente, e mai attraverso una shell.
// Su Windows il figlio è nascosto (nessuna finestra di console lampeggia), con l'ingresso dal
// dispositivo nullo, le estensioni di PATHEXT, la partenza nella cartella di sistema e il nostro
// ambiente più NoDefaultCurrentDirectoryInExePath: né lui né il cmd che avvia i suoi comandi
// eseguono file lasciati nella cartella da cui ci hanno avviati. Altrove il figlio ha l'ingresso
// da /dev/null, l'errore standard su /dev/null, un gruppo di processi tutto suo e il nostro
// ambiente. Nessuna funzione qui fallisce in modo rumoroso: chi chiama riceve valori.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/errore.h"

namespace programma {

// Ciò che resta di un comando atteso: i byte della sua uscita standard e se la scadenza era
// passata quando l'attesa è finita.
struct EsitoComando {
  std::string uscita;
  bool scaduto = false;
};

// Avvia `programma` con `argomenti` (forma a lista), legge la sua uscita standard finché il
// figlio finisce e butta l'errore standard. Alla scadenza uccide il figlio e ciò che ha avviato,
// e torna subito con l'uscita letta fin lì. Un figlio che non parte dà l'uscita vuota. Fuori da
// Windows `programma` è un nome semplice cercato con CercaProgramma nel PATH del processo, o un
// percorso assoluto; un percorso relativo non parte. Quello che il figlio ha avviato e che resta
// vivo dopo di lui non si aspetta: si legge solo ciò che è già nel tubo.
EsitoComando EseguiConScadenza(std::string_view programma,
                               const std::vector<std::string>& argomenti,
                               std::chrono::milliseconds scadenza);

#ifdef _WIN32

// Avvia `programma` con la riga "programma rigaIntera" così com'è, uscite sul dispositivo
// nullo, senza aspettarlo: il figlio sopravvive a questo processo. Vero se è partito.
bool AvviaSenzaAspettare(std::string_view programma, std::string_view rigaIntera);

// La riga di comando della forma a lista: il nome e gli argomenti uniti da uno spazio. Un
// argomento vuoto o con spazi o tabulazioni va fra virgolette; le virgolette interne prendono
// una barra rovescia, e raddoppiano le barre rovesce che le precedono o che chiudono un
// argomento fra virgolette.
std::string RigaDiComando(std::string_view programma, const std::vector<std::string>& argomenti);

// Il percorso completo del programma: un nome semplice si cerca solo nelle cartelle assolute di
// `percorsi` (separate da ';'), con le estensioni di `estensioni` se il nome non ne ha già una
// di quelle; un nome con una cartella si prova così com'è. Solo file, mai cartelle.
std::optional<std::string> CercaProgramma(std::string_view nome, std::string_view percorsi,
                                          std::string_view estensioni);

// La cartella di sistema di Windows (di solito C:\Windows\System32), vuota se non si trova:
// lì nessuno può lasciare un claude.bat o un ping.bat.
std::wstring cartellaDiSistema();

#else

// Il percorso completo del programma: un nome semplice si cerca nelle cartelle di `percorsi`
// (separate da ':'), saltando le voci vuote e quelle relative, che ricondurrebbero alla cartella
// corrente; un nome con una barra vale solo se è assoluto. Solo file regolari eseguibili.
std::optional<std::string> CercaProgramma(std::string_view nome, std::string_view percorsi);

// Come è finito un comando atteso: lo stato d'uscita, oppure perché non c'è (non è partito, la
// scadenza è passata e lo si è ucciso, lo ha fermato un segnale).
using EsitoEsecuzione = nucleo::Esito<int>;

// Avvia argomenti[0], cercato come EseguiConScadenza, con gli argomenti che seguono, uscite sul
// dispositivo nullo, e ne aspetta la fine fino a `scadenza`; alla scadenza finisce tutto il suo
// gruppo di processi.
EsitoEsecuzione EseguiEAspetta(const std::vector<std::string>& argomenti,
                               std::chrono::milliseconds scadenza);

// Avvia argomenti[0], cercato come sopra, senza aspettarlo: nel suo gruppo di processi, così un
// Ctrl-C nel nostro terminale non lo ferma, e raccolto da un thread suo quando finisce. Vero se
// è partito.
bool AvviaSenzaAspettare(const std::vector<std::string>& argomenti);

#endif

}  // namespace programma
