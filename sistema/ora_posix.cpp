/*
 * Reads the time since boot and splits an instant into local date, time and offset through the C
 * library.
 */
#include <time.h>

#include <chrono>

#include "sistema/ora.h"

namespace sistema {

std::chrono::nanoseconds TempoDallAccensioneDelProcesso() {
#ifdef CLOCK_BOOTTIME
  constexpr clockid_t orologio = CLOCK_BOOTTIME;  // Linux: conta anche il sonno
#else
  constexpr clockid_t orologio = CLOCK_MONOTONIC;
#endif
  timespec t{};
  clock_gettime(orologio, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

nucleo::OraScomposta OraLocaleDi(std::chrono::system_clock::time_point t) {
  // Rounds down, also before 1970: -0.5 s becomes -1, where a plain cast would give 0.
  const std::time_t secondi = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  // Senza fuso leggibile si resta su UTC: l'ora va comunque scritta.
  if (localtime_r(&secondi, &tm) == nullptr) return nucleo::ScomponiConScarto(t, 0);
  nucleo::OraScomposta o;
  o.anno = tm.tm_year + 1900;
  o.mese = tm.tm_mon + 1;
  o.giorno = tm.tm_mday;
  o.ora = tm.tm_hour;
  o.minuto = tm.tm_min;
  o.secondo = tm.tm_sec;
  // tm_gmtoff counts seconds east of UTC, so 7200 gives 120.
  o.scartoMinuti = static_cast<int>(tm.tm_gmtoff / 60);
  return o;
}

}  // namespace sistema
