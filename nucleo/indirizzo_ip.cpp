#include "nucleo/indirizzo_ip.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "nucleo/ascii.h"

namespace nucleo {

namespace {

std::optional<std::array<std::uint8_t, 4>> analizzaIPv4(std::string_view s) {
  std::array<std::uint8_t, 4> r{};
  std::size_t p = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (k > 0) {
      if (p >= s.size() || s[p] != '.') return std::nullopt;
      ++p;
    }
    const std::size_t inizio = p;
    unsigned v = 0;
    while (p < s.size() && CifraASCII(s[p]) && p - inizio < 3) {
      v = v * 10 + static_cast<unsigned>(s[p] - '0');
      ++p;
    }
    if (p == inizio) return std::nullopt;
    if (p < s.size() && CifraASCII(s[p])) return std::nullopt;  // più di tre cifre
    if (p - inizio > 1 && s[inizio] == '0') return std::nullopt;
    if (v > 255) return std::nullopt;
    r[k] = static_cast<std::uint8_t>(v);
  }
  if (p != s.size()) return std::nullopt;
  return r;
}

// Stesse regole di Go: al più un "::", che deve valere almeno un gruppo; la coda IPv4 solo in
// fondo.
std::optional<std::array<std::uint8_t, 16>> analizzaIPv6(std::string_view s) {
  std::array<std::uint8_t, 16> b{};
  const std::size_t n = s.size();
  std::size_t p = 0;
  std::size_t i = 0;  // byte già scritti
  std::optional<std::size_t> ellissi;

  if (n >= 2 && s[0] == ':' && s[1] == ':') {
    ellissi = 0;
    p = 2;
  }
  bool finito = p == n && ellissi.has_value();
  while (!finito && i < 16) {
    const std::size_t inizio = p;
    unsigned v = 0;
    while (p < n && ValoreEsadecimale(s[p]) >= 0 && p - inizio < 4) {
      v = v * 16 + static_cast<unsigned>(ValoreEsadecimale(s[p]));
      ++p;
    }
    if (p == inizio) return std::nullopt;
    if (p < n && ValoreEsadecimale(s[p]) >= 0) return std::nullopt;  // più di quattro cifre

    if (p < n && s[p] == '.') {
      if (!ellissi && i != 12) return std::nullopt;
      if (i + 4 > 16) return std::nullopt;
      const auto v4 = analizzaIPv4(s.substr(inizio));
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), b.begin() + static_cast<std::ptrdiff_t>(i));
      i += 4;
      p = n;
      break;
    }

    b[i++] = static_cast<std::uint8_t>(v >> 8);
    b[i++] = static_cast<std::uint8_t>(v & 0xff);
    if (p == n) break;
    if (s[p] != ':') return std::nullopt;
    ++p;
    if (p == n) return std::nullopt;  // due punti soli in fondo
    if (s[p] == ':') {
      if (ellissi) return std::nullopt;
      ellissi = i;
      ++p;
      finito = p == n;
    }
  }
  if (p != n) return std::nullopt;  // gruppi in più

  if (i < 16) {
    if (!ellissi) return std::nullopt;
    const std::size_t mancano = 16 - i;
    std::copy_backward(b.begin() + static_cast<std::ptrdiff_t>(*ellissi),
                       b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(*ellissi), mancano, std::uint8_t{0});
  } else if (ellissi) {
    return std::nullopt;  // "::" che non sta per nessun gruppo
  }
  return b;
}

}  // namespace

std::optional<IndirizzoIP> AnalizzaIP(std::string_view testo) {
  IndirizzoIP ip;
  if (testo.find(':') == std::string_view::npos) {
    const auto v4 = analizzaIPv4(testo);
    if (!v4) return std::nullopt;
    ip.Byte[10] = 0xff;
    ip.Byte[11] = 0xff;
    std::copy(v4->begin(), v4->end(), ip.Byte.begin() + 12);
    ip.ScrittoIPv4 = true;
    return ip;
  }
  const auto v6 = analizzaIPv6(testo);
  if (!v6) return std::nullopt;
  ip.Byte = *v6;
  return ip;
}

bool EIPv4(const IndirizzoIP& ip) {
  for (std::size_t k = 0; k < 10; ++k) {
    if (ip.Byte[k] != 0) return false;
  }
  return ip.Byte[10] == 0xff && ip.Byte[11] == 0xff;
}

std::optional<std::array<std::uint8_t, 4>> ComeIPv4(const IndirizzoIP& ip) {
  if (!EIPv4(ip)) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip.Byte[12], ip.Byte[13], ip.Byte[14], ip.Byte[15]};
}

std::string DecimalePuntato(std::span<const std::uint8_t> byte) {
  std::optional<std::array<std::uint8_t, 4>> v4;
  if (byte.size() == 4) {
    v4.emplace();
    std::copy(byte.begin(), byte.end(), v4->begin());
  } else if (byte.size() == 16) {
    IndirizzoIP ip;
    std::copy(byte.begin(), byte.end(), ip.Byte.begin());
    v4 = ComeIPv4(ip);
  }
  if (!v4) return {};
  // Senza testi intermedi: il server lo scrive a ogni richiesta.
  std::string testo;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) testo += '.';
    std::array<char, 3> cifre{};
    char* fine = std::to_chars(cifre.data(), cifre.data() + cifre.size(), (*v4)[i]).ptr;
    testo.append(cifre.data(), static_cast<std::size_t>(fine - cifre.data()));
  }
  return testo;
}

bool ELoopback(const IndirizzoIP& ip) {
  if (const auto v4 = ComeIPv4(ip)) return (*v4)[0] == 127;
  static constexpr std::array<std::uint8_t, 16> uno{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip.Byte == uno;
}

}  // namespace nucleo
