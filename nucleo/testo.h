// Operazioni sui testi UTF-8 che servono a tutto il nucleo: lo spazio bianco di Unicode
// (proprietà White_Space), il taglio ai due capi e la mappatura semplice in minuscolo.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nucleo {

// Un carattere decodificato e quanti byte occupa; lunghezza 0 se i byte da `i` in poi non
// aprono una sequenza UTF-8 valida (troncata, forma troppo lunga, surrogato, oltre U+10FFFF).
struct CarattereUTF8 {
  char32_t c = 0;
  std::size_t lunghezza = 0;
};
CarattereUTF8 DecodificaUTF8(std::string_view testo, std::size_t i);

// Aggiunge `c` (un punto di codice valido) in UTF-8.
void AggiungiUTF8(std::string& uscita, char32_t c);

// Vero per i caratteri con la proprietà Unicode White_Space.
bool EBianco(char32_t c);

// Toglie lo spazio bianco ai due capi. I byte che non formano UTF-8 valido non sono bianchi.
std::string_view Rifila(std::string_view testo);

// Ogni carattere passa per la mappatura semplice in minuscolo di Unicode, uno alla volta;
// i byte che non formano UTF-8 valido restano come sono.
std::string Minuscolo(std::string_view testo);

// I campi del testo, divisi a ogni tratto di spazio bianco; nessun campo vuoto.
std::vector<std::string_view> Campi(std::string_view testo);

}  // namespace nucleo
