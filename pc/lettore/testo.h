// Operazioni sui testi UTF-8 che servono a tutto il nucleo: lo spazio bianco di Unicode
// (proprietà White_Space), il taglio ai due capi e la mappatura semplice in minuscolo.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lettore {

// Vero per i caratteri con la proprietà Unicode White_Space.
bool EBianco(char32_t c);

// Toglie lo spazio bianco ai due capi. I byte che non formano UTF-8 valido non sono bianchi.
std::string_view Rifila(std::string_view testo);

// Ogni carattere passa per la mappatura semplice in minuscolo di Unicode, uno alla volta;
// i byte che non formano UTF-8 valido restano come sono.
std::string Minuscolo(std::string_view testo);

// I campi del testo, divisi a ogni tratto di spazio bianco; nessun campo vuoto.
std::vector<std::string_view> Campi(std::string_view testo);

}  // namespace lettore
