/*
 * Checks the fake endpoint from outside, with raw requests over real loopback sockets, so that the
 * exact bytes sent and the moment of closing are under the test's control. Each endpoint test
 * starts its own FintoEndpoint, usually gives it a script, talks to it through the blocking client
 * Connessione and then looks at the replies or at the recorded requests. The scripts run on the
 * server's thread while the test blocks in a read. The Gzip test needs no server: it takes the
 * output apart with a separate small reader.
 */
#include "aiutanti/finto/finto_endpoint.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "rete/boost.h"

namespace finto {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A blocking client with its own io_context, which nobody runs because every call is synchronous.
// buf outlives the single read: when two replies arrive together, the second waits there for the
// next Leggi. Network errors in the constructor, Manda and Leggi throw and so fail the test.
struct Connessione {
  asio::io_context io;
  tcp::socket s{io};
  beast::flat_buffer buf;

  explicit Connessione(std::uint16_t porta,
                       const asio::ip::address& dove = asio::ip::address_v4::loopback()) {
    s.connect({dove, porta});
  }
  void Manda(const std::string& richiesta) { asio::write(s, asio::buffer(richiesta)); }
  http::response<http::string_body> Leggi(bool head = false) {
    http::response_parser<http::string_body> p;
    // A reply to HEAD announces a length but carries no body; without skip the parser would wait
    // for bytes that never come.
    p.skip(head);
    http::read(s, buf, p);
    return p.release();
  }
  // Tutto quel che arriva fino alla chiusura, dopo quel che c'è già nel buffer.
  std::string FinoAllaChiusura() {
    beast::error_code ec;
    std::string resto = beast::buffers_to_string(buf.data());
    buf.consume(buf.size());
    for (;;) {
      char c[512];
      std::size_t n = s.read_some(asio::buffer(c), ec);
      if (ec) break;
      resto.append(c, n);
    }
    // A reset is accepted as well as a clean end, since a peer that closes with unread data may
    // cause one.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    return resto;
  }
};

// extra is zero or more whole header lines, each with its own CRLF; the blank line that ends the
// head is added here.
std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra) +
         "\r\n";
}

TEST(FintoEndpoint, SenzaCopioneRispondeUsoValidoERegistraLaRichiesta) {
  FintoEndpoint f;
  ASSERT_NE(f.Porta(), 0);
  Connessione c(f.Porta());
  // The lower-case authorization and the repeated beta header are there for Intestazione, which
  // ignores case and must give the first value, "uno".
  c.Manda(
      "POST /api/oauth/usage?x=1 HTTP/1.1\r\nHost: h\r\nauthorization: Bearer abc\r\n"
      "Anthropic-Beta: uno\r\nanthropic-beta: due\r\nContent-Length: 3\r\n\r\nxyz");
  auto r = c.Leggi();
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), RispostaUsoValida().corpo);
  EXPECT_EQ(r[http::field::content_length], std::to_string(r.body().size()));
  EXPECT_EQ(r[http::field::content_type], "application/json");
  EXPECT_NE(r.body().find("\"five_hour\""), std::string::npos);
  EXPECT_NE(r.body().find("\"resets_at\""), std::string::npos);

  auto ricevute = f.Ricevute();
  ASSERT_EQ(ricevute.size(), 1u);
  const auto& q = ricevute[0];
  EXPECT_EQ(q.metodo, "POST");
  EXPECT_EQ(q.target, "/api/oauth/usage?x=1");
  EXPECT_EQ(q.versione, "HTTP/1.1");
  EXPECT_EQ(q.corpo, "xyz");
  EXPECT_EQ(q.Intestazione("Authorization"), "Bearer abc");
  EXPECT_EQ(q.Intestazione("ANTHROPIC-BETA"), "uno");
  EXPECT_EQ(q.Intestazione("User-Agent"), std::nullopt);
}

TEST(FintoEndpoint, StessaPortaSuIPv4ESuIPv6ConPiuRichiestePerConnessione) {
  FintoEndpoint f;
  int n = 0;
  f.Rispondi([&n](const RichiestaRicevuta& q) {
    RispostaFinta r;
    // The first request gets 302 and the later ones 429, so the order of the replies shows the
    // order in which the requests were served.
    r.codice = ++n == 1 ? 302 : 429;
    r.intestazioni = {{"Location", "http://127.0.0.1/altrove"}, {"Retry-After", " 120 "}};
    r.corpo = q.target;
    return r;
  });
  Connessione c4(f.Porta());
  // Both requests leave in one write. The server may read the second along with the first, and
  // must keep those bytes until the first reply is done.
  c4.Manda(get("/uno") + get("/due"));  // in fila senza attendere
  auto r1 = c4.Leggi();
  auto r2 = c4.Leggi();
  EXPECT_EQ(r1.result_int(), 302);
  EXPECT_EQ(r1[http::field::location], "http://127.0.0.1/altrove");
  EXPECT_EQ(r1.body(), "/uno");
  EXPECT_EQ(r2.result_int(), 429);
  EXPECT_EQ(r2[http::field::retry_after], "120");  // Beast toglie i bianchi ai bordi
  EXPECT_EQ(r2.body(), "/due");
  auto ricevute = f.Ricevute();
  ASSERT_EQ(ricevute.size(), 2u);
  EXPECT_EQ(ricevute[0].connessione, 1u);
  EXPECT_EQ(ricevute[1].connessione, 1u);
  EXPECT_EQ(f.Connessioni(), 1u);

  beast::error_code ec;
  tcp::socket prova(c4.io);
  // Opening a socket is enough to tell whether the system knows IPv6. The IPv4 checks have already
  // run by now, so skipping loses only the part on ::1.
  prova.open(tcp::v6(), ec);
  if (ec) GTEST_SKIP() << "IPv6 assente: " << ec.message();
  Connessione c6(f.Porta(), asio::ip::address_v6::loopback());
  c6.Manda(get("/tre"));
  EXPECT_EQ(c6.Leggi().body(), "/tre");
  ricevute = f.Ricevute();
  ASSERT_EQ(ricevute.size(), 3u);
  EXPECT_EQ(ricevute[2].connessione, 2u);
  EXPECT_EQ(f.Connessioni(), 2u);
}

TEST(FintoEndpoint, GzipSoloSeLaRichiestaLoAccetta) {
  struct Caso {
    std::string accetta;
    bool compresso;
  };
  // In the third case deflate is passed over, GZIP matches despite its case and the 5 in 0.5
  // allows it. In the sixth the refusal of gzip wins over the "*". The last one spreads the list
  // over two headers.
  const std::vector<Caso> casi = {
      {"", false},
      {"Accept-Encoding: gzip\r\n", true},
      {"Accept-Encoding: deflate, GZIP;q=0.5, br\r\n", true},
      {"Accept-Encoding: identity\r\n", false},
      {"Accept-Encoding: gzip;q=0\r\n", false},
      {"Accept-Encoding: gzip; q=0.000, *\r\n", false},
      {"Accept-Encoding: *\r\n", true},
      {"Accept-Encoding: deflate\r\nAccept-Encoding: x-gzip\r\n", true},
  };
  FintoEndpoint f;
  const std::string corpo = "{\"five_hour\":{}}";
  f.Rispondi([&](const RichiestaRicevuta&) {
    RispostaFinta r;
    r.corpo = corpo;
    r.gzip = true;
    return r;
  });
  // One connection serves all the cases, so a wrong length in one reply would also spoil the
  // reading of the next.
  Connessione c(f.Porta());
  for (const auto& caso : casi) {
    SCOPED_TRACE(caso.accetta);
    c.Manda(get("/", caso.accetta));
    auto r = c.Leggi();
    EXPECT_EQ(r.body(), caso.compresso ? Gzip(corpo) : corpo);
    // Beast returns an empty value for a missing header, so "" here means that Content-Encoding
    // was not sent.
    EXPECT_EQ(r[http::field::content_encoding], caso.compresso ? "gzip" : "");
    // The length must be that of the bytes sent: the 16 characters of corpo become 39 once
    // wrapped, 10 of header, 5 of block, 16 of data and 8 of trailer.
    EXPECT_EQ(r[http::field::content_length], std::to_string(r.body().size()));
  }
}

// Un lettore indipendente dei soli blocchi "stored": controlla la forma, non la riscrive.
std::string decomprimi(const std::string& g) {
  // Going through unsigned char keeps bytes from 0x80 up from turning negative; at() throws on a
  // short input instead of reading past its end.
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(g.at(i)));
  };
  EXPECT_EQ(g.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
  std::string out;
  // Blocks start after the 10 bytes of header, and each moves i by 5 plus its length. For 70000
  // bytes i goes from 10 to 65550 and then to 70020, where the 8 bytes of trailer begin. The CRC
  // is not checked here.
  std::size_t i = 10;
  for (bool ultimo = false; !ultimo;) {
    ultimo = (b(i) & 1) != 0;
    EXPECT_EQ(b(i) & 6, 0u) << "solo blocchi stored";
    std::uint32_t len = b(i + 1) | b(i + 2) << 8, nlen = b(i + 3) | b(i + 4) << 8;
    EXPECT_EQ(len ^ 0xFFFF, nlen);
    out += g.substr(i + 5, len);
    i += 5 + len;
  }
  EXPECT_EQ(i + 8, g.size());
  std::uint32_t isize = b(i + 4) | b(i + 5) << 8 | b(i + 6) << 16 | b(i + 7) << 24;
  EXPECT_EQ(isize, out.size());
  return out;
}

TEST(Gzip, BlocchiStoredECrcGiusti) {
  // 0xCBF43926 è il valore di controllo noto del CRC-32 di "123456789".
  std::string g = Gzip("123456789");
  // The last 8 bytes are the CRC and then the size, both low byte first, so 0xCBF43926 reads 26 39
  // f4 cb.
  EXPECT_EQ(g.substr(g.size() - 8, 4), std::string("\x26\x39\xf4\xcb", 4));
  EXPECT_EQ(decomprimi(g), "123456789");
  EXPECT_EQ(decomprimi(Gzip("")), "");
  // More than 65535 bytes forces a second block, and the varied bytes make a piece lost or out of
  // place at the join show up.
  std::string grande(70000, 'a');
  for (std::size_t i = 0; i < grande.size(); i += 7)
    grande[i] = static_cast<char>(i);
  EXPECT_EQ(decomprimi(Gzip(grande)), grande);
}

TEST(FintoEndpoint, ChiusuraStatiSenzaCorpoEConnectionClose) {
  FintoEndpoint f;
  // The target picks the behaviour, and any other path gets a plain 200 with the 5 bytes of
  // "corpo".
  f.Rispondi([](const RichiestaRicevuta& q) {
    RispostaFinta r;
    r.corpo = "corpo";
    if (q.target == "/chiudi") r.chiudiSenzaRispondere = true;
    if (q.target == "/204") r.codice = 204;
    if (q.target == "/lunghezza") r.intestazioni = {{"Content-Length", "99"}};
    return r;
  });
  {
    Connessione c(f.Porta());
    c.Manda(get("/chiudi"));
    EXPECT_EQ(c.FinoAllaChiusura(), "");
  }
  {
    Connessione c(f.Porta());
    // Three requests in one write on one connection: a stray body after the 204 or the HEAD reply
    // would be read as the start of the next reply and break it.
    c.Manda(get("/204") + "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n" + get("/", "Connection: close\r\n"));
    auto r204 = c.Leggi();
    EXPECT_EQ(r204.result_int(), 204);
    EXPECT_EQ(r204.count(http::field::content_length), 0u);
    auto rHead = c.Leggi(true);
    EXPECT_EQ(rHead[http::field::content_length], "5");
    auto rUltima = c.Leggi();
    EXPECT_EQ(rUltima.body(), "corpo");
    EXPECT_EQ(rUltima[http::field::connection], "close");
    // Nothing may follow the last reply, and the server has to close by itself because the request
    // asked for it.
    EXPECT_EQ(c.FinoAllaChiusura(), "");
  }
  {
    // La lunghezza data dal copione passa com'è: il client vede un corpo troncato.
    Connessione c(f.Porta());
    // The raw stream is read because Leggi would fail on a body that stops at 5 bytes out of 99;
    // Connection: close is what ends the read.
    c.Manda(get("/lunghezza", "Connection: close\r\n"));
    std::string tutto = c.FinoAllaChiusura();
    EXPECT_NE(tutto.find("Content-Length: 99\r\n"), std::string::npos);
    EXPECT_EQ(tutto.find("Content-Length: 5"), std::string::npos);
  }
}

TEST(FintoEndpoint, GocciolaIlCorpoConLaLunghezzaIntera) {
  FintoEndpoint f;
  f.Rispondi([](const RichiestaRicevuta&) {
    RispostaFinta r;
    r.corpo = "lento ma intero";
    r.attesaTraByte = 1ms;
    return r;
  });
  Connessione c(f.Porta());
  // The second request checks that the session reads again after the last dripped byte, and that
  // the count of bytes sent restarts from zero.
  c.Manda(get("/") + get("/"));
  for (int i = 0; i < 2; ++i) {
    auto r = c.Leggi();
    EXPECT_EQ(r.body(), "lento ma intero");
    EXPECT_EQ(r[http::field::content_length], "15");
  }
}

// Le connessioni ferme non fermano le altre né il distruttore; la prova si blocca se sbaglia.
TEST(FintoEndpoint, ConnessioniFermeNonBloccanoAltriNeDistruttore) {
  // Held by pointer so that the server can be destroyed while the clients are still connected.
  auto f = std::make_unique<FintoEndpoint>();
  f->Rispondi([](const RichiestaRicevuta& q) {
    RispostaFinta r;
    r.corpo = "abc";
    if (q.target == "/muto") r.attesaPrimaDellaTesta = 1h;
    if (q.target == "/goccia") r.attesaTraByte = 1h;
    return r;
  });
  Connessione muta(f->Porta());
  muta.Manda(get("/muto"));
  Connessione goccia(f->Porta());
  goccia.Manda(get("/goccia"));
  // Solo la testa, con la lunghezza di tutto il corpo: il primo byte arriverebbe fra un'ora.
  std::string testa;
  std::size_t n = asio::read_until(goccia.s, asio::dynamic_buffer(testa), "\r\n\r\n");
  // read_until may return more than it was asked for, so equal sizes prove that no byte of the
  // body came with the head.
  EXPECT_EQ(n, testa.size());
  EXPECT_NE(testa.find("Content-Length: 3\r\n"), std::string::npos);

  Connessione libera(f->Porta());
  libera.Manda(get("/"));
  EXPECT_EQ(libera.Leggi().body(), "abc");

  // Both timers still have about an hour to run; the destructor must drop them and close the
  // sockets, which the two clients then see as an end with no further data.
  f.reset();
  EXPECT_EQ(muta.FinoAllaChiusura(), "");
  EXPECT_EQ(goccia.FinoAllaChiusura(), "");
}

TEST(FintoEndpoint, PortaOccupataLancia) {
  FintoEndpoint f;
  EXPECT_THROW(FintoEndpoint g(f.Porta()), boost::system::system_error);
}

}  // namespace
}  // namespace finto
