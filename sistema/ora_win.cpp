#include <windows.h>

#include <chrono>
#include <cstdint>

#include "sistema/ora.h"

namespace sistema {

namespace {

// Da 1601-01-01 (l'epoca di FILETIME) a 1970-01-01, in unità di 100 ns.
constexpr std::int64_t da1601A1970 = 116444736000000000LL;
constexpr std::int64_t centoNsAlMinuto = 600000000LL;

std::int64_t centoNs(const FILETIME& f) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(f.dwHighDateTime) << 32) |
                                   f.dwLowDateTime);
}

}  // namespace

std::chrono::nanoseconds TempoDallAccensioneDelProcesso() {
  // Il contatore dei millisecondi dall'avvio di Windows va avanti anche in sospensione e in
  // ibernazione (a differenza di QueryUnbiasedInterruptTime).
  return std::chrono::milliseconds(GetTickCount64());
}

nucleo::OraScomposta OraLocaleDi(std::chrono::system_clock::time_point t) {
  const std::int64_t secondi =
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const std::int64_t utc = secondi * 10000000LL + da1601A1970;
  FILETIME fUtc;
  fUtc.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(utc) & 0xFFFFFFFFu);
  fUtc.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(utc) >> 32);
  SYSTEMTIME sUtc;
  SYSTEMTIME sLocale;
  FILETIME fLocale;
  // Il fuso attivo decide anche l'ora legale di quell'istante, non di adesso; se il sistema
  // non risponde si resta su UTC: l'ora va comunque scritta.
  if (!FileTimeToSystemTime(&fUtc, &sUtc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &sUtc, &sLocale) ||
      !SystemTimeToFileTime(&sLocale, &fLocale)) {
    return nucleo::ScomponiConScarto(t, 0);
  }
  nucleo::OraScomposta o;
  o.anno = sLocale.wYear;
  o.mese = sLocale.wMonth;
  o.giorno = sLocale.wDay;
  o.ora = sLocale.wHour;
  o.minuto = sLocale.wMinute;
  o.secondo = sLocale.wSecond;
  o.scartoMinuti = static_cast<int>((centoNs(fLocale) - utc) / centoNsAlMinuto);
  return o;
}

}  // namespace sistema
