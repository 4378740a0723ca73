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
#include <string>
#include <string_view>
#include <vector>

namespace sistema {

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

}  // namespace sistema
