// Un istante scomposto nell'ora di un fuso e i due testi che il ciclo ne fa: l'istante completo
// per `Aggiornato` e l'ora del prossimo tentativo. Funzioni pure: il fuso del sistema lo chiede
// sistema/ora.h.
#pragma once

#include <chrono>
#include <string>

namespace nucleo {

// Un istante scomposto nell'ora di un fuso, con lo scarto di quel fuso da UTC in minuti
// (positivo a est di Greenwich).
struct OraScomposta {
  int anno = 1970;
  int mese = 1;  // 1..12
  int giorno = 1;
  int ora = 0;  // 0..23
  int minuto = 0;
  int secondo = 0;
  int scartoMinuti = 0;
  bool operator==(const OraScomposta&) const = default;
};

// `t` nell'ora di un fuso con lo scarto fisso dato; i decimali di secondo si scartano.
OraScomposta ScomponiConScarto(std::chrono::system_clock::time_point t, int scartoMinuti);

// "2025-03-30T14:05:09+02:00": mai decimali, e lo scarto zero è "+00:00", mai una lettera.
std::string TestoAdesso(const OraScomposta& o);

// "hh:mm" sulle 24 ore; i secondi si scartano, non si arrotondano.
std::string TestoOraMinuti(const OraScomposta& o);

}  // namespace nucleo
