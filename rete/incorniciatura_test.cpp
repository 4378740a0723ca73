/*
 * Checks the header bytes that Incornicia and Rifiuto produce, without a socket: the first test
 * frames a table of responses back to back, the second compares whole heads, the third waits for
 * the clock to move. The calls follow one another in one process, so anything carried over from an
 * earlier response would show up in a later head. Date changes with the clock, so the exact
 * comparisons cut it out and only the last test looks at its value.
 */
#include "rete/incorniciatura.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rete {
namespace {

constexpr std::string_view testaA = "application/json";
// Stessa misura di testaA, altre parole: la testa si riconosce dal contenuto.
constexpr std::string_view testaB = "application/xml!";
// If the lengths differed, comparing sizes alone would tell the two types apart, and the rows that
// alternate them would prove less.
static_assert(testaA.size() == testaB.size());

struct Caso {
  int codice;
  std::string_view tipo;
  std::size_t corpo;
  unsigned versione;
  bool head;
  bool vivo;
  // Stays HTTP/1.1 even in the rows where the request has versione 10.
  std::string_view primaRiga;
  std::string_view cornice;  // l'intestazione che dice dove finisce, o "" se nessuna
  // Empty means that no Connection header may appear at all.
  std::string_view connessione;
};

// Builds a fresh response for each call, because Incornicia takes it as an rvalue.
nucleo::RispostaLocale rispostaDi(const Caso& c) {
  nucleo::RispostaLocale r;
  r.codice = c.codice;
  r.tipo = c.tipo;
  r.corpo = nucleo::Condividi(std::string(c.corpo, 'x'));
  return r;
}

// Una dopo l'altra nello stesso secondo, ognuna diversa dalla precedente in una cosa sola:
// niente della risposta prima deve passare nella testa della successiva.
TEST(Incornicia, OgniRispostaHaLaSuaTestaAncheNelloStessoSecondo) {
  // The order of the rows is part of the test: A, B, A again catches a head reused by type length,
  // and 226 then 227 one reused by digit count. Inserting or sorting rows can remove the single
  // difference between neighbours.
  const std::vector<Caso> casi = {
      {200, testaA, 226, 11, false, true, "HTTP/1.1 200 OK", "Content-Length: 226", ""},
      {200, testaA, 226, 11, false, true, "HTTP/1.1 200 OK", "Content-Length: 226", ""},
      {200, testaB, 226, 11, false, true, "HTTP/1.1 200 OK", "Content-Length: 226", ""},
      {200, testaA, 226, 11, false, true, "HTTP/1.1 200 OK", "Content-Length: 226", ""},
      {404, testaA, 226, 11, false, true, "HTTP/1.1 404 Not Found", "Content-Length: 226", ""},
      {200, testaA, 226, 11, false, true, "HTTP/1.1 200 OK", "Content-Length: 226", ""},
      {200, testaA, 227, 11, false, true, "HTTP/1.1 200 OK", "Content-Length: 227", ""},
      {200, testaA, 227, 10, false, true, "HTTP/1.1 200 OK", "Content-Length: 227",
       "Connection: keep-alive"},
      {200, testaA, 227, 10, false, false, "HTTP/1.1 200 OK", "Content-Length: 227",
       "Connection: close"},
      {200, testaA, 227, 10, false, true, "HTTP/1.1 200 OK", "Content-Length: 227",
       "Connection: keep-alive"},
      {200, testaA, 227, 11, false, true, "HTTP/1.1 200 OK", "Content-Length: 227", ""},
      {200, testaA, 227, 11, true, true, "HTTP/1.1 200 OK", "Content-Length: 227", ""},
      {200, testaA, 227, 11, false, true, "HTTP/1.1 200 OK", "Content-Length: 227", ""},
      {200, testaA, 3000, 11, false, true, "HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""},
      {200, testaA, 3000, 11, true, true, "HTTP/1.1 200 OK", "", ""},
      {200, testaA, 3001, 11, true, true, "HTTP/1.1 200 OK", "", ""},
      {200, testaA, 3001, 11, false, true, "HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""},
      {200, testaA, 3000, 11, false, true, "HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(std::string(c.primaRiga) + " " + std::to_string(c.corpo) + " " +
                 std::string(c.cornice) + " " + std::string(c.tipo));
    const Uscita u = Incornicia(rispostaDi(c), c.versione, c.head, c.vivo);
    const std::string& t = u.testa;
    EXPECT_EQ(t.rfind(std::string(c.primaRiga) + "\r\n", 0), 0u);
    EXPECT_NE(t.find("\r\nContent-Type: " + std::string(c.tipo) + "\r\n"), std::string::npos);
    // Absence is checked as well as presence: a HEAD for 3000 bytes has an empty cornice, so both
    // Content-Length and Transfer-Encoding must be missing. The leading line break and the colon
    // keep a name from matching inside a value.
    for (std::string_view nome : {"Content-Length", "Transfer-Encoding", "Connection"}) {
      const bool atteso = c.cornice.starts_with(nome) || c.connessione.starts_with(nome);
      EXPECT_EQ(t.find(std::string("\r\n") + std::string(nome) + ":") != std::string::npos, atteso)
          << nome;
    }
    if (!c.cornice.empty()) {
      EXPECT_NE(t.find(std::string(c.cornice) + "\r\n"), std::string::npos);
    }
    if (!c.connessione.empty()) {
      EXPECT_NE(t.find(std::string(c.connessione) + "\r\n"), std::string::npos);
    }
    // Holds for these rows only: a long body to an HTTP/1.0 client ends with the connection, so
    // such a row would need its own expectation.
    EXPECT_EQ(u.chiudi, !c.vivo);
    EXPECT_EQ(u.corpo != nullptr, !c.head);
    // Chunked: la testa finisce con la misura del pezzo, in esadecimale.
    if (c.cornice.starts_with("Transfer-Encoding")) {
      // 3000 is bb8 in hexadecimal (11*256 + 11*16 + 8). Any other chunked size is expected to be
      // bb9, so a new size in the table needs a change here.
      EXPECT_TRUE(t.ends_with("\r\n\r\n" + std::string(c.corpo == 3000 ? "bb8" : "bb9") + "\r\n"));
    } else {
      EXPECT_TRUE(t.ends_with("\r\n\r\n"));
    }
  }
}

// Le intestazioni che una strada mette, nell'ordine in cui vanno sul filo, e solo quelle che
// hanno un valore.
TEST(Incornicia, LeIntestazioniDellaStradaInOrdine) {
  // Needs a Date line: without one, erase gets npos and throws. The + 2 also removes the line
  // break, so no blank line is left to look like the end of the head.
  auto senzaData = [](std::string t) {
    const std::size_t inizio = t.find("Date: ");
    return t.erase(inizio, t.find("\r\n", inizio) + 2 - inizio);
  };
  nucleo::RispostaLocale rinvio;
  rinvio.codice = 301;
  rinvio.posizione = "/uso.json?a=1";
  rinvio.tipo = "text/html; charset=utf-8";
  rinvio.cornici = "DENY";
  rinvio.politicaContenuti = "frame-ancestors 'none'";
  rinvio.corpo = nucleo::Condividi("ab");
  EXPECT_EQ(senzaData(Incornicia(std::move(rinvio), 11, false, true).testa),
            "HTTP/1.1 301 Moved Permanently\r\n"
            "Location: /uso.json?a=1\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "X-Frame-Options: DENY\r\n"
            "Content-Security-Policy: frame-ancestors 'none'\r\n"
            "Content-Length: 2\r\n\r\n");
  nucleo::RispostaLocale errore;
  errore.codice = 403;
  errore.tipo = "text/plain; charset=utf-8";
  errore.opzioniTipo = "nosniff";
  errore.nienteCache = true;
  // With no body set the length is still stated, as 0, even for HEAD.
  EXPECT_EQ(senzaData(Incornicia(std::move(errore), 10, true, false).testa),
            "HTTP/1.1 403 Forbidden\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Cache-Control: no-store\r\n"
            "Content-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(senzaData(Rifiuto(408).testa),
            "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// La stessa risposta nel secondo dopo ha la data nuova.
TEST(Incornicia, LaDataSegueIlSecondo) {
  const Caso c{200, testaA, 226, 11, false, true, "HTTP/1.1 200 OK", "Content-Length: 226", ""};
  auto data = [](const std::string& testa) {
    const std::size_t inizio = testa.find("\r\nDate: ");
    // The search restarts two characters on, past the line break that starts the match; otherwise
    // it would find that one and return an empty string.
    return testa.substr(inizio, testa.find("\r\n", inizio + 2) - inizio);
  };
  const std::string prima = Incornicia(rispostaDi(c), 11, false, true).testa;
  std::string dopo = prima;
  // Three seconds are enough to cross a second boundary; if the date never changes, the loop ends
  // and the check below fails instead of hanging.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (data(dopo) == data(prima) && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dopo = Incornicia(rispostaDi(c), 11, false, true).testa;
  }
  EXPECT_NE(data(dopo), data(prima));
  // Cambia solo la data.
  EXPECT_EQ(dopo.size(), prima.size());
  EXPECT_EQ(dopo.substr(0, dopo.find("\r\nDate: ")), prima.substr(0, prima.find("\r\nDate: ")));
}

}  // namespace
}  // namespace rete
