// I due orologi che si chiedono al sistema: l'ora locale col fuso impostato adesso e il tempo
// dall'accensione. Uno per piattaforma (ora_win.cpp, ora_posix.cpp).
#pragma once

#include <chrono>

#include "nucleo/ora.h"

namespace sistema {

// Il tempo dall'accensione della macchina, compreso quello in cui ha dormito: l'orologio delle
// attese del ciclo, che non salta quando si cambia l'ora.
std::chrono::nanoseconds TempoDallAccensioneDelProcesso();

// `t` nell'ora locale del fuso che il sistema ha impostato adesso, ora legale compresa.
nucleo::OraScomposta OraLocaleDi(std::chrono::system_clock::time_point t);

}  // namespace sistema
