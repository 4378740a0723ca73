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

void RendiTesta(std::string&& testa) {
  if (testa.capacity() <= testaDaTenere) testaRiservata = std::move(testa);
}

namespace {

// La testa intera di una risposta: prima riga, intestazioni del router, le sue fisse, Date e
// le intestazioni d'incorniciatura; per chunked anche la misura del pezzo.
void scriviTesta(std::string& s, const nucleo::RispostaLocale& risposta, std::string_view data,
                 std::size_t lunghezza, const Uscita& u, unsigned versione, bool lungo) {
  using namespace std::string_view_literals;
  aggiungiPrimaRiga(s, risposta.codice);
  for (const auto& i : risposta.intestazioni) {
    if (!diIncorniciatura(i.nome)) aggiungiIntestazione(s, i.nome, i.valore);
  }
  s.append(risposta.testaFissa);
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

// L'ultima testa che il filo ha scritto per una risposta senza intestazioni del router, con
// tutto quel che l'ha decisa: il gadget chiede lo stesso documento più volte nello stesso
// secondo, e la testa si ricopia invece di riscriverla.
struct UltimaTesta {
  std::string testa;
  std::string fissa;
  std::chrono::sys_seconds secondo{};
  std::size_t lunghezza = 0;
  int codice = -1;
  unsigned versione = 0;
  bool head = false;
  bool chiudi = false;

  bool Vale(const nucleo::RispostaLocale& r, std::chrono::sys_seconds adesso, std::size_t n,
            unsigned v, const Uscita& u) const {
    return codice == r.codice && secondo == adesso && lunghezza == n && versione == v &&
           head == u.head && chiudi == u.chiudi && fissa == r.testaFissa;
  }
};

}  // namespace

Uscita Incornicia(nucleo::RispostaLocale&& risposta, unsigned versione, bool head, bool vivo) {
  using namespace std::chrono;
  Uscita u;
  u.head = head;
  const std::size_t lunghezza = risposta.Corpo().size();
  const bool lungo = lunghezza > BufferUscita;
  u.chunked = lungo && !head && versione >= 11;
  u.chiudi = !vivo || risposta.chiudi || (lungo && !head && versione < 11);

  const sys_seconds adesso = floor<seconds>(system_clock::now());
  u.testa = prendiTesta();
  if (risposta.intestazioni.empty()) {
    thread_local UltimaTesta ultima;
    if (!ultima.Vale(risposta, adesso, lunghezza, versione, u)) {
      ultima.codice = -1;  // resta non valida se la scrittura non finisce
      ultima.testa.clear();
      scriviTesta(ultima.testa, risposta, rigaData(adesso), lunghezza, u, versione, lungo);
      ultima.fissa.assign(risposta.testaFissa);
      ultima.secondo = adesso;
      ultima.lunghezza = lunghezza;
      ultima.versione = versione;
      ultima.head = u.head;
      ultima.chiudi = u.chiudi;
      ultima.codice = risposta.codice;
    }
    u.testa.append(ultima.testa);
  } else {
    scriviTesta(u.testa, risposta, rigaData(adesso), lunghezza, u, versione, lungo);
  }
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
