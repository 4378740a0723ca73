#include "rete/incorniciatura.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "rete/boost.h"
#include "rete/limiti_server.h"

namespace rete {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// La riga Date intera, con la data HTTP (IMF-fixdate), riscritta al più una volta al secondo
// per filo.
std::string_view rigaData(std::chrono::sys_seconds adesso) {
  using namespace std::chrono;
  thread_local sys_seconds ultimo{};
  thread_local std::array<char, 48> testo{};
  thread_local std::size_t lunghezza = 0;
  if (lunghezza == 0 || adesso != ultimo) {
    static constexpr const char* giorni[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* mesi[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_days giorno = floor<days>(adesso);
    const year_month_day data{giorno};
    const hh_mm_ss ora{adesso - giorno};
    const int n = std::snprintf(
        testo.data(), testo.size(), "Date: %s, %02u %s %04d %02d:%02d:%02d GMT\r\n",
        giorni[weekday{giorno}.c_encoding()], static_cast<unsigned>(data.day()),
        mesi[static_cast<unsigned>(data.month()) - 1], static_cast<int>(data.year()),
        static_cast<int>(ora.hours().count()), static_cast<int>(ora.minutes().count()),
        static_cast<int>(ora.seconds().count()));
    lunghezza = n > 0 ? std::min(static_cast<std::size_t>(n), testo.size() - 1) : 0;
    ultimo = adesso;
  }
  return {testo.data(), lunghezza};
}

void aggiungiIntestazione(std::string& s, std::string_view nome, std::string_view valore) {
  using namespace std::string_view_literals;
  if (valore.empty()) return;
  s.append(nome);
  s.append(": "sv);
  s.append(valore);
  s.append("\r\n"sv);
}

// La prima riga della risposta: versione, codice e la sua frase. Le più frequenti sono già
// scritte.
void aggiungiPrimaRiga(std::string& s, int codice) {
  switch (codice) {
    case 200:
      s += "HTTP/1.1 200 OK\r\n";
      return;
    case 404:
      s += "HTTP/1.1 404 Not Found\r\n";
      return;
    default:
      break;
  }
  s += "HTTP/1.1 ";
  AggiungiNumero(s, static_cast<std::uint64_t>(std::clamp(codice, 0, 999)));
  s += ' ';
  const auto frase = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(codice)));
  if (!frase.empty() && frase.front() != '<') s.append(frase.data(), frase.size());
  s += "\r\n";
}

}  // namespace

void AggiungiNumero(std::string& s, std::uint64_t n, int base) {
  std::array<char, 24> cifre{};
  const auto fine = std::to_chars(cifre.data(), cifre.data() + cifre.size(), n, base).ptr;
  s.append(cifre.data(), fine);
}

namespace {

// La testa intera di una risposta: prima riga, intestazioni della strada, Date e quelle
// d'incorniciatura; per chunked anche la misura del pezzo.
void scriviTesta(std::string& s, const nucleo::RispostaLocale& risposta, std::string_view data,
                 std::size_t lunghezza, const Uscita& u, unsigned versione, bool lungo) {
  using namespace std::string_view_literals;
  aggiungiPrimaRiga(s, risposta.codice);
  aggiungiIntestazione(s, "Location"sv, risposta.posizione);
  aggiungiIntestazione(s, "Content-Type"sv, risposta.tipo);
  aggiungiIntestazione(s, "X-Frame-Options"sv, risposta.cornici);
  aggiungiIntestazione(s, "Content-Security-Policy"sv, risposta.politicaContenuti);
  aggiungiIntestazione(s, "X-Content-Type-Options"sv, risposta.opzioniTipo);
  if (risposta.nienteCache) s.append("Cache-Control: no-store\r\n"sv);
  s.append(data);
  if (!lungo) {
    s.append("Content-Length: "sv);
    AggiungiNumero(s, lunghezza);
    s.append("\r\n"sv);
  } else if (u.chunked) {
    s.append("Transfer-Encoding: chunked\r\n"sv);
  }
  if (u.chiudi) {
    s.append("Connection: close\r\n"sv);
  } else if (versione < 11) {
    s.append("Connection: keep-alive\r\n"sv);
  }
  s.append("\r\n"sv);
  if (u.chunked) {
    AggiungiNumero(s, lunghezza, 16);
    s.append("\r\n"sv);
  }
}

}  // namespace

Uscita Incornicia(nucleo::RispostaLocale&& risposta, unsigned versione, bool head, bool vivo) {
  using namespace std::chrono;
  Uscita u;
  u.head = head;
  const std::size_t lunghezza = risposta.Corpo().size();
  const bool lungo = lunghezza > BufferUscita;
  u.chunked = lungo && !head && versione >= 11;
  u.chiudi = !vivo || risposta.chiudi || (lungo && !head && versione < 11);

  // Una riserva sola per la testa: ci sta quella di ogni strada.
  u.testa.reserve(256);
  scriviTesta(u.testa, risposta, rigaData(floor<seconds>(system_clock::now())), lunghezza, u,
              versione, lungo);
  if (!head) u.corpo = std::move(risposta.corpo);
  return u;
}

Uscita Rifiuto(int codice) {
  nucleo::RispostaLocale r;
  r.codice = codice;
  r.chiudi = true;
  return Incornicia(std::move(r), 11, false, false);
}

}  // namespace rete
