// L'ora locale col suo scarto da UTC e i due testi che il ciclo ne fa: l'istante completo per
// `Aggiornato` e l'ora del prossimo tentativo. I testi sono funzioni pure dell'ora scomposta;
// solo `OraLocaleDi` chiede il fuso al sistema, e `tempoDallAccensione` il suo orologio.
#pragma once

#include <chrono>
#include <string>

namespace programma {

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

// Il tempo dall'accensione della macchina, compreso quello in cui ha dormito: l'orologio delle
// attese del ciclo, che non salta quando si cambia l'ora.
std::chrono::nanoseconds tempoDallAccensione();

// `t` nell'ora locale del fuso che il sistema ha impostato adesso, ora legale compresa.
OraScomposta OraLocaleDi(std::chrono::system_clock::time_point t);

// "2025-03-30T14:05:09+02:00": mai decimali, e lo scarto zero è "+00:00", mai una lettera.
std::string TestoAdesso(const OraScomposta& o);

// "hh:mm" sulle 24 ore; i secondi si scartano, non si arrotondano.
std::string TestoOraMinuti(const OraScomposta& o);

}  // namespace programma
