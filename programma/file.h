// La lettura di un file intero dal suo percorso UTF-8, con le sole chiamate della libreria C:
// su Windows col nome largo, mai dalla code page ANSI. Niente flussi della libreria C++, che
// nell'eseguibile statico si porterebbero dietro tutta la macchina delle localizzazioni.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/endpoint.h"

namespace programma {

// Tutto il file in binario; nessun testo se non esiste il file o una cartella del percorso; una
// cartella al posto del file, o un file che non si apre o non si legge, dà il guasto in parole.
nucleo::Esito<std::optional<std::string>> LeggiFile(std::string_view percorso);

// Le due chiamate al sistema, una per piattaforma (file_win.cpp, file_posix.cpp). Come stat():
// 0 e se è una cartella, oppure il valore di errno.
int StatoFile(std::string_view percorso, bool& cartella);
// Come fopen(percorso, "rb"): nullptr con errno se non si apre.
std::FILE* ApriInLettura(std::string_view percorso);

}  // namespace programma
