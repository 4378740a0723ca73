// I processi figli fuori da Windows: la ricerca del programma nel PATH, l'attesa con lo stato
// d'uscita e l'avvio di un figlio che non si aspetta.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/errore.h"

namespace sistema {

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

}  // namespace sistema
