// I processi figli su Windows: la riga di comando, la ricerca del programma con PATHEXT, la
// cartella di sistema e l'avvio di un figlio che sopravvive al processo.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sistema {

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
std::wstring CartellaDiSistemaDelProcesso();

}  // namespace sistema
