#include "nucleo/ora.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace nucleo {

namespace {

// Accoda `valore` in decimale, con zeri davanti fino a `larghezza` cifre.
void cifre(std::string& uscita, int valore, std::size_t larghezza) {
  std::string s = std::to_string(valore);
  if (s.size() < larghezza) uscita.append(larghezza - s.size(), '0');
  uscita += s;
}

}  // namespace

OraScomposta ScomponiConScarto(std::chrono::system_clock::time_point t, int scartoMinuti) {
  using namespace std::chrono;
  const sys_seconds locale = floor<seconds>(t) + minutes(scartoMinuti);
  const sys_days giorno = floor<days>(locale);
  const year_month_day data{giorno};
  const hh_mm_ss<seconds> ora{locale - giorno};
  OraScomposta o;
  o.anno = static_cast<int>(data.year());
  o.mese = static_cast<int>(static_cast<unsigned>(data.month()));
  o.giorno = static_cast<int>(static_cast<unsigned>(data.day()));
  o.ora = static_cast<int>(ora.hours().count());
  o.minuto = static_cast<int>(ora.minutes().count());
  o.secondo = static_cast<int>(ora.seconds().count());
  o.scartoMinuti = scartoMinuti;
  return o;
}

std::string TestoAdesso(const OraScomposta& o) {
  std::string t;
  t.reserve(25);
  cifre(t, o.anno, 4);
  t += '-';
  cifre(t, o.mese, 2);
  t += '-';
  cifre(t, o.giorno, 2);
  t += 'T';
  cifre(t, o.ora, 2);
  t += ':';
  cifre(t, o.minuto, 2);
  t += ':';
  cifre(t, o.secondo, 2);
  // Il segno viene dallo scarto intero: -00:30 resta negativo.
  t += o.scartoMinuti < 0 ? '-' : '+';
  const int scarto = std::abs(o.scartoMinuti);
  cifre(t, scarto / 60, 2);
  t += ':';
  cifre(t, scarto % 60, 2);
  return t;
}

std::string TestoOraMinuti(const OraScomposta& o) {
  std::string t;
  cifre(t, o.ora, 2);
  t += ':';
  cifre(t, o.minuto, 2);
  return t;
}

}  // namespace nucleo
