#include "nucleo/testo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace nucleo {

namespace {

// Un tratto della mappatura: ogni c in [primo, ultimo] con (c - primo) % passo == 0 scende a
// c + scarto. I tratti sono disgiunti e in ordine.
struct Tratto {
  std::uint32_t primo;
  std::uint32_t ultimo;
  std::uint32_t passo;
  std::int32_t scarto;
};

constexpr Tratto minuscole[] = {
#include "nucleo/minuscole.inc"
};

constexpr bool continuazione(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

using Carattere = CarattereUTF8;

}  // namespace

CarattereUTF8 DecodificaUTF8(std::string_view testo, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(testo[i + k]); };
  const std::size_t resto = testo.size() - i;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = 0;
  unsigned char min1 = 0x80, max1 = 0xBF;  // limiti del secondo byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) min1 = 0xA0;
    if (b0 == 0xED) max1 = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) min1 = 0x90;
    if (b0 == 0xF4) max1 = 0x8F;
  } else {
    return {};
  }
  if (resto < n) return {};
  if (byte(1) < min1 || byte(1) > max1) return {};
  char32_t c = b0 & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    if (!continuazione(byte(k))) return {};
    c = (c << 6) | (byte(k) & 0x3F);
  }
  return {c, n};
}

namespace {

// L'ultimo carattere che finisce esattamente a fine testo, se è valido. Un byte di testa non è
// mai parte di una sequenza precedente, quindi basta ripartire dall'ultimo entro quattro byte.
Carattere decodificaUltimo(std::string_view s) {
  const std::size_t limite = std::min<std::size_t>(s.size(), 4);
  for (std::size_t k = 1; k <= limite; ++k) {
    const std::size_t i = s.size() - k;
    if (!continuazione(static_cast<unsigned char>(s[i]))) {
      const Carattere car = DecodificaUTF8(s, i);
      return car.lunghezza == k ? car : Carattere{};
    }
  }
  return {};
}

char32_t minuscolo(char32_t c) {
  const auto dopo = std::upper_bound(std::begin(minuscole), std::end(minuscole), c,
                                     [](char32_t x, const Tratto& t) { return x < t.primo; });
  if (dopo == std::begin(minuscole)) return c;
  const Tratto& t = *std::prev(dopo);
  if (c > t.ultimo || (c - t.primo) % t.passo != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + t.scarto);
}

}  // namespace

bool EBianco(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view Rifila(std::string_view testo) {
  while (!testo.empty()) {
    const Carattere car = DecodificaUTF8(testo, 0);
    if (car.lunghezza == 0 || !EBianco(car.c)) break;
    testo.remove_prefix(car.lunghezza);
  }
  while (!testo.empty()) {
    const Carattere car = decodificaUltimo(testo);
    if (car.lunghezza == 0 || !EBianco(car.c)) break;
    testo.remove_suffix(car.lunghezza);
  }
  return testo;
}

std::string Minuscolo(std::string_view testo) {
  std::string uscita;
  uscita.reserve(testo.size());
  std::size_t i = 0;
  while (i < testo.size()) {
    const Carattere car = DecodificaUTF8(testo, i);
    if (car.lunghezza == 0) {
      uscita += testo[i++];  // byte non valido: passa com'è
    } else if (car.lunghezza == 1) {
      const char b = testo[i++];
      uscita += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
    } else {
      AggiungiUTF8(uscita, minuscolo(car.c));
      i += car.lunghezza;
    }
  }
  return uscita;
}

std::vector<std::string_view> Campi(std::string_view testo) {
  std::vector<std::string_view> campi;
  std::size_t inizio = 0, i = 0;
  while (i < testo.size()) {
    const Carattere car = DecodificaUTF8(testo, i);
    if (car.lunghezza != 0 && EBianco(car.c)) {
      if (i > inizio) campi.push_back(testo.substr(inizio, i - inizio));
      i += car.lunghezza;
      inizio = i;
    } else {
      i += car.lunghezza == 0 ? 1 : car.lunghezza;
    }
  }
  if (i > inizio) campi.push_back(testo.substr(inizio, i - inizio));
  return campi;
}

void AggiungiUTF8(std::string& uscita, char32_t c) {
  if (c < 0x80) {
    uscita += static_cast<char>(c);
  } else if (c < 0x800) {
    uscita += static_cast<char>(0xC0 | (c >> 6));
    uscita += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    uscita += static_cast<char>(0xE0 | (c >> 12));
    uscita += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    uscita += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    uscita += static_cast<char>(0xF0 | (c >> 18));
    uscita += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    uscita += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    uscita += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace nucleo
