#include "rete/incorniciatura.h"

// <utility> prima di Boost: awaitable.hpp di Boost 1.74 lo dimentica.
#include <utility>

#include <algorithm>
#include <array>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "rete/server_http.h"

namespace rete {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// La riga Date intera, con la data HTTP (IMF-fixdate), riscritta al più una volta al secondo
// per filo.
std::string_view rigaData() {
  using namespace std::chrono;
  thread_local sys_seconds ultimo{};
  thread_local std::array<char, 48> testo{};
  thread_local std::size_t lunghezza = 0;
  const sys_seconds adesso = floor<seconds>(system_clock::now());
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
  s.append(nome);
  s.append(": "sv);
  s.append(valore);
  s.append("\r\n"sv);
}

// Queste le decide il server, non il router.
bool diIncorniciatura(std::string_view nome) {
  for (std::string_view n : {"Content-Length", "Transfer-Encoding", "Connection", "Date"}) {
    if (nome.size() == n.size() && beast::iequals(nome, n)) return true;
  }
  return false;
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

// Una sola testa tenuta per filo, e non oltre questa misura.
constexpr std::size_t testaDaTenere = 1024;
thread_local std::string testaRiservata;

std::string prendiTesta() {
  std::string s = std::move(testaRiservata);
  s.clear();
  if (s.capacity() < 256) s.reserve(256);
  return s;
}

}  // namespace

void AggiungiNumero(std::string& s, std::uint64_t n, int base) {
  std::array<char, 24> cifre{};
  const auto fine = std::to_chars(cifre.data(), cifre.data() + cifre.size(), n, base).ptr;
  s.append(cifre.data(), fine);
}

void RendiTesta(std::string&& s) {
  if (s.capacity() <= testaDaTenere) testaRiservata = std::move(s);
}

Uscita Incornicia(nucleo::RispostaLocale&& risposta, unsigned versione, bool head, bool vivo) {
  Uscita u;
  u.head = head;
  const std::size_t lunghezza = risposta.Corpo().size();
  const bool lungo = lunghezza > BufferUscita;
  u.chunked = lungo && !head && versione >= 11;
  u.chiudi = !vivo || risposta.chiudi || (lungo && !head && versione < 11);

  u.testa = prendiTesta();
  aggiungiPrimaRiga(u.testa, risposta.codice);
  for (const auto& i : risposta.intestazioni) {
    if (!diIncorniciatura(i.nome)) aggiungiIntestazione(u.testa, i.nome, i.valore);
  }
  u.testa.append(risposta.testaFissa);
  using namespace std::string_view_literals;
  u.testa.append(rigaData());
  if (!lungo) {
    u.testa.append("Content-Length: "sv);
    AggiungiNumero(u.testa, lunghezza);
    u.testa.append("\r\n"sv);
  } else if (u.chunked) {
    u.testa.append("Transfer-Encoding: chunked\r\n"sv);
  }
  if (u.chiudi) {
    u.testa.append("Connection: close\r\n"sv);
  } else if (versione < 11) {
    u.testa.append("Connection: keep-alive\r\n"sv);
  }
  u.testa.append("\r\n"sv);
  if (head) return u;
  if (u.chunked) {
    AggiungiNumero(u.testa, lunghezza, 16);
    u.testa += "\r\n";
  }
  u.corpo = std::move(risposta.corpo);
  return u;
}

Uscita Rifiuto(int codice) {
  nucleo::RispostaLocale r;
  r.codice = codice;
  r.chiudi = true;
  return Incornicia(std::move(r), 11, false, false);
}

}  // namespace rete
