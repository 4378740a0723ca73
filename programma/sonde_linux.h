// Le sonde che solo Linux ha: Claude al lavoro secondo le righe di comando di /proc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace programma {

// Le righe "pid|riga di comando" dei processi elencati sotto `radice` (di solito /proc): gli
// argomenti di <pid>/cmdline, separati da NUL, uniti da uno spazio. I processi senza riga di
// comando (i fili del kernel) e quelli spariti nel frattempo non ci sono. Nessun processo
// figlio.
std::vector<std::string> RigheDeiProcessiIn(const std::string& radice);

// Vero se un processo di Claude, che non sia questo programma, è al lavoro: le righe di /proc
// giudicate da nucleo::FiltraProcessi con il nostro pid.
bool LavorandoLinuxDelProcesso();
// Come sopra, con la cartella dei processi e il pid proprio scelti da chi chiama.
bool LavorandoLinuxIn(const std::string& radice, std::int64_t pidProprio);

}  // namespace programma
