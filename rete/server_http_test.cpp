#include "rete/server_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/limiti.h"
#include "nucleo/metriche.h"
#include "nucleo/mux.h"
#include "nucleo/pagine.h"
#include "rete/boost.h"
#include "rete/descrittori.h"
#include "rete/limiti_server.h"

namespace rete {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool uguali(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto m = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (m(a[i]) != m(b[i])) return false;
  }
  return true;
}

enum class Cornice { Lunghezza, Chunked, FinoAChiusura, Nessuna };

struct Risposta {
  int codice = 0;
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::string corpo;
  Cornice cornice = Cornice::Nessuna;

  int Quante(std::string_view nome) const {
    int n = 0;
    for (const auto& [k, v] : intestazioni)
      n += uguali(k, nome) ? 1 : 0;
    return n;
  }
  std::optional<std::string> Intestazione(std::string_view nome) const {
    for (const auto& [k, v] : intestazioni)
      if (uguali(k, nome)) return v;
    return std::nullopt;
  }
};

// Un client TCP grezzo: manda byte e legge le risposte byte per byte, così si vede
// l'incorniciatura esatta. Ogni lettura ha un limite largo, solo perché un server che tace
// faccia fallire la prova invece di bloccarla.
class Client {
 public:
  // Con `contesto` tanti client ne condividono uno solo (le prove con più di mille prese).
  Client(const asio::ip::address& ip, std::uint16_t porta,
         std::shared_ptr<asio::io_context> contesto = std::make_shared<asio::io_context>())
      : contesto_(std::move(contesto)), presa_(*contesto_) {
    boost::system::error_code ec;
    presa_.connect({ip, porta}, ec);
    connesso_ = !ec;
  }

  bool Connesso() const { return connesso_; }
  std::uint16_t PortaLocale() const { return presa_.local_endpoint().port(); }

  void Manda(std::string_view byte) {
    boost::system::error_code ec;
    asio::write(presa_, asio::buffer(byte), ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // Per un client che non sa se il server ha già chiuso.
  void ProvaAMandare(std::string_view byte) {
    boost::system::error_code ec;
    asio::write(presa_, asio::buffer(byte), ec);
  }

  // Una risposta intera secondo la sua incorniciatura; nullopt se qualcosa non torna.
  std::optional<Risposta> Leggi(bool head = false) {
    std::size_t fine;
    while ((fine = resto_.find("\r\n\r\n")) == std::string::npos) {
      if (!leggiAncora()) return std::nullopt;
    }
    const std::string testa = resto_.substr(0, fine + 2);
    resto_.erase(0, fine + 4);

    Risposta r;
    static const std::regex riga(R"(HTTP/1\.1 (\d{3}) [^\r\n]*\r\n)");
    std::smatch m;
    if (!std::regex_search(testa, m, riga, std::regex_constants::match_continuous)) {
      return std::nullopt;
    }
    r.codice = std::stoi(m[1]);
    for (std::size_t i = static_cast<std::size_t>(m.length(0)); i < testa.size();) {
      const std::size_t a = testa.find("\r\n", i);
      const std::string linea = testa.substr(i, a - i);
      const std::size_t due = linea.find(": ");
      if (due == std::string::npos) return std::nullopt;
      r.intestazioni.emplace_back(linea.substr(0, due), linea.substr(due + 2));
      i = a + 2;
    }
    if (head) return r;

    if (auto lunghezza = r.Intestazione("Content-Length")) {
      r.cornice = Cornice::Lunghezza;
      if (!prendi(std::stoul(*lunghezza), r.corpo)) return std::nullopt;
    } else if (r.Intestazione("Transfer-Encoding") == "chunked") {
      r.cornice = Cornice::Chunked;
      for (;;) {
        std::string linea;
        if (!prendiRiga(linea) || linea.empty() ||
            linea.find_first_not_of("0123456789abcdef") != std::string::npos) {
          return std::nullopt;
        }
        const std::size_t misura = std::stoul(linea, nullptr, 16);
        if (misura == 0) break;
        std::string pezzo;
        if (!prendi(misura, pezzo) || !prendiRiga(linea) || !linea.empty()) return std::nullopt;
        r.corpo += pezzo;
      }
      std::string vuota;
      if (!prendiRiga(vuota) || !vuota.empty()) return std::nullopt;
    } else {
      r.cornice = Cornice::FinoAChiusura;
      while (leggiAncora()) {
      }
      r.corpo = std::move(resto_);
      resto_.clear();
    }
    return r;
  }

  // Vero se per `durata` non arriva niente e la connessione resta aperta.
  bool Tace(std::chrono::milliseconds durata) {
    if (!resto_.empty() || finita_) return false;
    std::array<char, 4096> pezzo;
    boost::system::error_code esito;
    std::size_t letti = 0;
    presa_.async_read_some(asio::buffer(pezzo), [&](boost::system::error_code ec, std::size_t n) {
      esito = ec;
      letti = n;
    });
    contesto_->restart();
    contesto_->run_for(durata);
    if (contesto_->stopped()) {
      resto_.append(pezzo.data(), letti);
      finita_ = esito.failed();
      return false;
    }
    presa_.cancel();
    contesto_->restart();
    contesto_->run();
    resto_.append(pezzo.data(), letti);
    return letti == 0 && esito == asio::error::operation_aborted;
  }

  // Vero se il server chiude senza mandare altro; un'attesa scaduta non conta.
  bool Chiusa() {
    if (!resto_.empty()) return false;
    return !leggiAncora() && resto_.empty() && ultimoEsito_ != asio::error::operation_aborted;
  }

 private:
  bool leggiAncora() {
    // Dopo la fine non si legge più: Asio aspetterebbe un evento che non arriva.
    if (finita_) return false;
    std::array<char, 4096> pezzo;
    boost::system::error_code esito = asio::error::timed_out;
    std::size_t letti = 0;
    presa_.async_read_some(asio::buffer(pezzo), [&](boost::system::error_code ec, std::size_t n) {
      esito = ec;
      letti = n;
    });
    contesto_->restart();
    contesto_->run_for(std::chrono::seconds(20));
    if (!contesto_->stopped()) {
      presa_.cancel();
      contesto_->restart();
      contesto_->run();
    }
    resto_.append(pezzo.data(), letti);
    ultimoEsito_ = esito;
    finita_ = esito.failed();
    return !finita_;
  }

  bool prendi(std::size_t n, std::string& dove) {
    while (resto_.size() < n) {
      if (!leggiAncora()) return false;
    }
    dove = resto_.substr(0, n);
    resto_.erase(0, n);
    return true;
  }

  bool prendiRiga(std::string& linea) {
    std::size_t a;
    while ((a = resto_.find("\r\n")) == std::string::npos) {
      if (!leggiAncora()) return false;
    }
    linea = resto_.substr(0, a);
    resto_.erase(0, a + 2);
    return true;
  }

  std::shared_ptr<asio::io_context> contesto_;
  tcp::socket presa_;
  bool connesso_ = false;
  bool finita_ = false;
  boost::system::error_code ultimoEsito_;
  std::string resto_;
};

const asio::ip::address locale4 = asio::ip::make_address("127.0.0.1");
const asio::ip::address locale6 = asio::ip::make_address("::1");

// Un server su una porta scelta dal sistema, servito da un thread suo.
class ServerInProva {
 public:
  explicit ServerInProva(const nucleo::Mux& mux, OpzioniServer opzioni = {}) {
    auto esito = ServerHTTP::Ascolta(0, opzioni);
    if (const nucleo::Errore* e = nucleo::ErroreDi(esito)) {
      ADD_FAILURE() << e->Testo();
    } else {
      server_ = std::move(std::get<0>(esito));
    }
    if (server_) filo_ = std::thread([this, mux] { server_->Servi(mux); });
  }
  ~ServerInProva() {
    if (!server_) return;
    server_->Ferma();
    filo_.join();
  }

  std::uint16_t Porta() const { return server_ ? server_->Porta() : 0; }
  ServerHTTP& Server() { return *server_; }

 private:
  std::unique_ptr<ServerHTTP> server_;
  std::thread filo_;
};

std::string corpoDi(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Un router finto: "/<n>" risponde n byte; "/chiudi" chiede di chiudere. Tiene le richieste.
struct RouterFinto {
  std::mutex mu;
  std::vector<nucleo::RichiestaLocale> ricevute;

  nucleo::Mux Mux() {
    return [this](const nucleo::RichiestaLocale& r) {
      {
        std::lock_guard<std::mutex> l(mu);
        ricevute.push_back(r);
      }
      nucleo::RispostaLocale risposta;
      risposta.tipo = "text/plain";
      if (r.target == "/chiudi") {
        risposta.chiudi = true;
        risposta.corpo = nucleo::Condividi(corpoDi(5));
      } else {
        std::size_t n = 0;
        for (char c : r.target.substr(1))
          n = n * 10 + static_cast<std::size_t>(c - '0');
        risposta.corpo = nucleo::Condividi(corpoDi(n));
      }
      return risposta;
    };
  }
  std::size_t Quante() {
    std::lock_guard<std::mutex> l(mu);
    return ricevute.size();
  }
};

void controllaData(const Risposta& r) {
  ASSERT_EQ(r.Quante("Date"), 1);
  static const std::regex imf(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
      R"(\d{4} \d{2}:\d{2}:\d{2} GMT)");
  EXPECT_TRUE(std::regex_match(*r.Intestazione("Date"), imf)) << *r.Intestazione("Date");
}

// Dopo una risposta la connessione deve servire ancora, senza byte avanzati in mezzo.
void controllaAncoraViva(Client& c) {
  c.Manda("GET /7 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = c.Leggi();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->codice, 200);
  EXPECT_EQ(r->corpo, corpoDi(7));
}

TEST(ServerHTTP, IncorniciaSecondoCorpoVersioneEMetodo) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  struct Caso {
    std::string richiesta;
    bool head;
    Cornice cornice;
    std::size_t corpo;
    std::optional<std::string> connection;  // l'intestazione Connection attesa
    bool restaAperta;
  };
  const std::optional<std::string> nessuna;
  const std::vector<Caso> casi = {
      {"GET /0 HTTP/1.1\r\nHost: x\r\n\r\n", false, Cornice::Lunghezza, 0, nessuna, true},
      {"GET /5 HTTP/1.1\r\nHost: x\r\n\r\n", false, Cornice::Lunghezza, 5, nessuna, true},
      {"GET /2048 HTTP/1.1\r\nHost: x\r\n\r\n", false, Cornice::Lunghezza, 2048, nessuna, true},
      {"GET /2049 HTTP/1.1\r\nHost: x\r\n\r\n", false, Cornice::Chunked, 2049, nessuna, true},
      {"GET /40000 HTTP/1.1\r\nHost: x\r\n\r\n", false, Cornice::Chunked, 40000, nessuna, true},
      {"GET /5 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, Cornice::Lunghezza, 5,
       "close", false},
      {"GET /chiudi HTTP/1.1\r\nHost: x\r\n\r\n", false, Cornice::Lunghezza, 5, "close", false},
      {"GET /5 HTTP/1.0\r\n\r\n", false, Cornice::Lunghezza, 5, "close", false},
      {"GET /5 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, Cornice::Lunghezza, 5,
       "keep-alive", true},
      {"GET /3000 HTTP/1.0\r\n\r\n", false, Cornice::FinoAChiusura, 3000, "close", false},
      {"GET /3000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, Cornice::FinoAChiusura, 3000,
       "close", false},
      {"HEAD /5 HTTP/1.1\r\nHost: x\r\n\r\n", true, Cornice::Lunghezza, 5, nessuna, true},
      {"HEAD /3000 HTTP/1.1\r\nHost: x\r\n\r\n", true, Cornice::Nessuna, 3000, nessuna, true},
      {"HEAD /3000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, Cornice::Nessuna, 3000,
       "keep-alive", true},
      {"POST /5 HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 9\r\n\r\nconferma=",
       false, Cornice::Lunghezza, 5, nessuna, true},
      {"POST /5 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nabcd\r\n3;x=y\r\nefg\r\n0\r\nCoda: 1\r\n\r\n",
       false, Cornice::Lunghezza, 5, nessuna, true},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.richiesta);
    Client c(locale4, server.Porta());
    ASSERT_TRUE(c.Connesso());
    c.Manda(caso.richiesta);
    auto r = c.Leggi(caso.head);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->codice, 200);
    controllaData(*r);
    EXPECT_EQ(r->Intestazione("Content-Type"), "text/plain");
    EXPECT_EQ(r->Intestazione("Connection"), caso.connection);
    EXPECT_LE(r->Quante("Connection"), 1);
    if (caso.head) {
      // La testa che avrebbe GET: la lunghezza solo se il corpo sta nel buffer, mai chunked.
      EXPECT_EQ(r->Quante("Transfer-Encoding"), 0);
      if (caso.cornice == Cornice::Lunghezza) {
        EXPECT_EQ(r->Intestazione("Content-Length"), std::to_string(caso.corpo));
      } else {
        EXPECT_EQ(r->Quante("Content-Length"), 0);
      }
    } else {
      EXPECT_EQ(r->cornice, caso.cornice);
      EXPECT_EQ(r->corpo, corpoDi(caso.corpo));
      EXPECT_LE(r->Quante("Content-Length") + r->Quante("Transfer-Encoding"), 1);
    }
    if (caso.restaAperta) {
      controllaAncoraViva(c);
    } else {
      EXPECT_TRUE(c.Chiusa());
    }
  }
}

TEST(ServerHTTP, LaRichiestaArrivaAlRouterTalQuale) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  Client c(locale4, server.Porta());
  ASSERT_TRUE(c.Connesso());
  c.Manda("post /3?x=1 HTTP/1.0\r\nHost: h:1\r\nX-Uno: a b\r\nContent-Length: 3\r\n\r\nabc");
  auto r = c.Leggi();
  ASSERT_TRUE(r);
  ASSERT_EQ(router.Quante(), 1u);
  const nucleo::RichiestaLocale& ricevuta = router.ricevute[0];
  EXPECT_EQ(ricevuta.metodo, "post");
  EXPECT_EQ(ricevuta.target, "/3?x=1");
  EXPECT_EQ(ricevuta.versione, 10u);
  ASSERT_EQ(ricevuta.intestazioni.size(), 3u);
  EXPECT_EQ(ricevuta.intestazioni[0].nome, "Host");
  EXPECT_EQ(ricevuta.intestazioni[0].valore, "h:1");
  EXPECT_EQ(ricevuta.intestazioni[1].nome, "X-Uno");
  EXPECT_EQ(ricevuta.intestazioni[1].valore, "a b");
  // Un client IPv4 su una presa a doppio stack arriva come indirizzo IPv4 in IPv6.
  const std::string porta = std::to_string(c.PortaLocale());
  if (server.Server().Opzioni().ipv6) {
    EXPECT_EQ(ricevuta.indirizzoRemoto, "[::ffff:127.0.0.1]:" + porta);
  } else {
    EXPECT_EQ(ricevuta.indirizzoRemoto, "127.0.0.1:" + porta);
  }
}

TEST(ServerHTTP, RichiesteInFilaRicevonoRisposteInOrdine) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  Client c(locale4, server.Porta());
  ASSERT_TRUE(c.Connesso());
  c.Manda(
      "GET /1 HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /3000 HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd"
      "HEAD /2 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /4 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto a = c.Leggi();
  auto b = c.Leggi();
  auto h = c.Leggi(true);
  auto d = c.Leggi();
  ASSERT_TRUE(a && b && h && d);
  EXPECT_EQ(a->corpo, corpoDi(1));
  EXPECT_EQ(b->corpo, corpoDi(3000));
  EXPECT_EQ(h->Intestazione("Content-Length"), "2");
  EXPECT_EQ(d->corpo, corpoDi(4));
}

// Un client che non legge: la presa non prende la risposta intera, il resto arriva quando il
// client legge, e le richieste in fila dietro aspettano il loro turno, anche l'ultima che chiude.
TEST(ServerHTTP, UnaRispostaPiuGrandeDellaPresaArrivaInteraEInOrdine) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  Client c(locale4, server.Porta());
  ASSERT_TRUE(c.Connesso());
  const std::size_t grande = 16 * 1024 * 1024;
  c.Manda("GET /" + std::to_string(grande) +
          " HTTP/1.1\r\nHost: x\r\n\r\n"
          "GET /2000 HTTP/1.1\r\nHost: x\r\n\r\n"
          "GET /chiudi HTTP/1.1\r\nHost: x\r\n\r\n");
  // Intanto il server riempie la presa e resta con la risposta a metà.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(router.Quante(), 1u);
  auto a = c.Leggi();
  auto b = c.Leggi();
  auto d = c.Leggi();
  ASSERT_TRUE(a && b && d);
  EXPECT_EQ(a->cornice, Cornice::Chunked);
  EXPECT_TRUE(a->corpo == corpoDi(grande)) << a->corpo.size();
  EXPECT_EQ(b->corpo, corpoDi(2000));
  EXPECT_EQ(d->corpo, corpoDi(5));
  EXPECT_TRUE(c.Chiusa());
}

// Una risposta deve essere presa entro la scadenza da quando la presa ha preso l'ultimo byte:
// chi legge piano ma legge riceve tutto anche oltre la scadenza, chi smette di leggere viene
// chiuso con le risposte a metà.
TEST(ServerHTTP, UnaRispostaNonPresaChiudeLaConnessione) {
  RouterFinto router;
  OpzioniServer opzioni;
  // Margini larghi: la prova gira accanto alle altre, su una macchina carica.
  opzioni.scadenzaScrittura = std::chrono::milliseconds(1000);
  ServerInProva server(router.Mux(), opzioni);
  const std::size_t grande = 1024 * 1024;
  const std::string richiesta = "GET /" + std::to_string(grande) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // Legge fino alla chiusura, con una pausa dopo ogni pezzo; il totale dei byte.
  const auto leggiTutto = [](tcp::socket& presa, std::chrono::milliseconds pausa) {
    std::size_t totale = 0;
    std::array<char, 64 * 1024> pezzo{};
    boost::system::error_code ec;
    while (!ec) {
      totale += presa.read_some(asio::buffer(pezzo), ec);
      std::this_thread::sleep_for(pausa);
    }
    return totale;
  };
  asio::io_context contesto;
  {
    tcp::socket lenta(contesto);
    lenta.connect({locale4, server.Porta()});
    asio::write(lenta, asio::buffer(richiesta + "GET /chiudi HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto inizio = std::chrono::steady_clock::now();
    const std::size_t letti = leggiTutto(lenta, std::chrono::milliseconds(100));
    EXPECT_GT(letti, grande);
    EXPECT_GT(std::chrono::steady_clock::now() - inizio, std::chrono::milliseconds(1200));
  }
  tcp::socket muta(contesto);
  muta.open(tcp::v4());
  muta.set_option(asio::socket_base::receive_buffer_size(4096));
  muta.connect({locale4, server.Porta()});
  std::string fila;
  for (int i = 0; i < 20; ++i)
    fila += richiesta;
  asio::write(muta, asio::buffer(fila));
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const std::size_t letti = leggiTutto(muta, std::chrono::milliseconds(0));
  EXPECT_LT(letti, 2 * grande);
  EXPECT_LE(router.Quante(), 4u);  // nessuna fila di risposte senza fine
}

// Quel che il server non sa leggere non arriva al router: una risposta vuota e si chiude.
TEST(ServerHTTP, RifiutaQuelCheNonSiLegge) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  struct Caso {
    std::string richiesta;
    int codice;
  };
  const std::vector<Caso> casi = {
      {"NIENTE\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nSenza due punti\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: tre\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", 400},
      {"CONNECT /uso.json HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Lunga: " + std::string(LimiteIntestazioni, 'a') + "\r\n\r\n",
       431},
      {"GET /" + std::string(LimiteIntestazioni, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {[] {
         std::string r = "GET / HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 4000; ++i)
           r += "X-" + std::to_string(i) + ": abcdefghij\r\n";
         return r + "\r\n";
       }(),
       431},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\nabc", 413},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.richiesta.substr(0, 80));
    Client c(locale4, server.Porta());
    ASSERT_TRUE(c.Connesso());
    c.Manda(caso.richiesta);
    auto r = c.Leggi();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->codice, caso.codice);
    controllaData(*r);
    EXPECT_EQ(r->Intestazione("Content-Length"), "0");
    EXPECT_EQ(r->Intestazione("Connection"), "close");
    EXPECT_TRUE(c.Chiusa());
  }
  EXPECT_EQ(router.Quante(), 0u);
}

// Una sezione d'intestazioni appena sotto il limite passa ancora.
TEST(ServerHTTP, IntestazioniSottoIlLimitePassano) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  Client c(locale4, server.Porta());
  ASSERT_TRUE(c.Connesso());
  std::string richiesta = "GET /3 HTTP/1.1\r\nHost: x\r\nX-Lunga: ";
  richiesta += std::string(LimiteIntestazioni - richiesta.size() - 100, 'a') + "\r\n\r\n";
  c.Manda(richiesta);
  auto r = c.Leggi();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->codice, 200);
  controllaAncoraViva(c);
}

// I cookie di localhost arrivano a ogni porta di localhost: decine di KiB passano ancora.
TEST(ServerHTTP, CookieGrandiPassano) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  Client c(locale4, server.Porta());
  ASSERT_TRUE(c.Connesso());
  std::string richiesta = "GET /3 HTTP/1.1\r\nHost: localhost:8787\r\n";
  for (int i = 0; i < 12; ++i)
    richiesta += "Cookie: c" + std::to_string(i) + "=" + std::string(4000, 'x') + "\r\n";
  c.Manda(richiesta + "\r\n");
  auto r = c.Leggi();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->codice, 200);
  ASSERT_EQ(router.Quante(), 1u);
  EXPECT_EQ(router.ricevute[0].intestazioni.size(), 13u);
  controllaAncoraViva(c);
}

// Righe vuote prima della riga di richiesta, anche spezzate tra due letture: si ignorano.
TEST(ServerHTTP, RigheVuotePrimaDellaRichiesta) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  const std::vector<std::vector<std::string>> casi = {
      {"\r\nGET /3 HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"\r\n\n\r\n\r\nGET /3 HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"\r", "\nGET /3 HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"\r\n\r", "\n", "\r\nGET /3 HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const auto& pezzi : casi) {
    SCOPED_TRACE(::testing::PrintToString(pezzi));
    Client c(locale4, server.Porta());
    ASSERT_TRUE(c.Connesso());
    for (const std::string& pezzo : pezzi) {
      c.Manda(pezzo);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto r = c.Leggi();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->codice, 200);
    EXPECT_EQ(r->corpo, corpoDi(3));
    // E anche tra una richiesta e la successiva.
    c.Manda("\r\n\r\n");
    controllaAncoraViva(c);
  }
  // Una riga non vuota prima della richiesta resta un errore.
  Client c(locale4, server.Porta());
  ASSERT_TRUE(c.Connesso());
  c.Manda(" \r\nGET /3 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = c.Leggi();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->codice, 400);
}

// "Expect: 100-continue": il client aspetta il via prima del corpo, e il via arriva.
TEST(ServerHTTP, CentoContinue) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  Client c(locale4, server.Porta());
  ASSERT_TRUE(c.Connesso());
  const std::string testa =
      "POST /5 HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 11\r\n\r\n";
  c.Manda(testa);
  auto via = c.Leggi(true);
  ASSERT_TRUE(via);
  EXPECT_EQ(via->codice, 100);
  EXPECT_TRUE(via->intestazioni.empty());
  EXPECT_EQ(router.Quante(), 0u);
  c.Manda("conferma=si");
  auto r = c.Leggi();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->codice, 200);
  EXPECT_EQ(r->corpo, corpoDi(5));
  controllaAncoraViva(c);

  // Niente via se il corpo è già arrivato, se non c'è corpo, o a HTTP/1.0 (RFC 9110, 10.1.1).
  const std::vector<std::string> senzaVia = {
      testa + "conferma=si",
      "POST /5 HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n",
      "POST /5 HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\n"
      "Content-Length: 11\r\n\r\nconferma=si",
  };
  for (const std::string& richiesta : senzaVia) {
    SCOPED_TRACE(richiesta);
    Client d(locale4, server.Porta());
    ASSERT_TRUE(d.Connesso());
    d.Manda(richiesta);
    auto risposta = d.Leggi();
    ASSERT_TRUE(risposta);
    EXPECT_EQ(risposta->codice, 200);
  }
  // Un corpo oltre il limite riceve 413 subito, senza via.
  Client e(locale4, server.Porta());
  ASSERT_TRUE(e.Connesso());
  e.Manda("POST /5 HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n\r\n");
  auto troppo = e.Leggi();
  ASSERT_TRUE(troppo);
  EXPECT_EQ(troppo->codice, 413);
}

// Scadenze corte come opzione del server: le prove non aspettano dieci secondi.
OpzioniServer scadenzeCorte() {
  OpzioniServer o;
  o.scadenzaTesta = std::chrono::milliseconds(300);
  o.scadenzaCorpo = std::chrono::milliseconds(300);
  return o;
}

// Una richiesta a pezzi, un pezzo ogni 100 ms ("" aspetta e basta): la testa deve arrivare
// entro la sua scadenza dal primo byte, il corpo entro la sua dalla fine della testa, ognuna
// per conto suo e daccapo per ogni richiesta; oltre, 408 e il server chiude, anche se il
// client continua a mandare.
TEST(ServerHTTP, ScadenzeDiUnaRichiesta) {
  const struct {
    const char* nome;
    std::vector<std::string> pezzi;
    std::vector<int> codici;
  } casi[] = {
      {"testa a goccia", {"GET /1 HTTP/1.1\r\nHo", "s", "t", ":", " ", "x"}, {408}},
      {"corpo a goccia",
       {"POST /1 HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\n", "a", "b", "c", "d", "e"},
       {408}},
      {"corpo che non arriva",
       {"POST /1 HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\n", "", "", "", ""},
       {408}},
      {"riga vuota lasciata a metà", {"\r\n\r", "", "", "", ""}, {408}},
      {"testa e corpo lenti, ciascuno entro la sua",
       {"POST /1 HTTP/1.1\r\n", "Host: x\r\n", "Content-Length: 2\r\n\r\n", "a", "b"},
       {200}},
      {"la seconda richiesta, arrivata in coda alla prima, ha la sua scadenza",
       {"GET /1 HTTP/1.1\r\n", "", "Host: x\r\n\r\nGET /1 HTTP/1.1\r\n", "", "Host: x\r\n\r\n"},
       {200, 200}},
  };
  RouterFinto router;
  ServerInProva server(router.Mux(), scadenzeCorte());
  for (const auto& caso : casi) {
    SCOPED_TRACE(caso.nome);
    Client c(locale4, server.Porta());
    ASSERT_TRUE(c.Connesso());
    const auto inizio = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < caso.pezzi.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      c.ProvaAMandare(caso.pezzi[i]);
    }
    for (int codice : caso.codici) {
      auto r = c.Leggi();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->codice, codice);
      if (codice != 408) continue;
      EXPECT_EQ(r->Intestazione("Connection"), "close");
      EXPECT_GE(std::chrono::steady_clock::now() - inizio, std::chrono::milliseconds(300));
      // Dopo la risposta il server aspetta poco che il client chiuda, poi chiude lui.
      EXPECT_TRUE(c.Chiusa());
      EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(5));
    }
  }
}

// Tra una richiesta e l'altra, o prima della prima, nessuna scadenza: il gadget tiene la sua
// connessione quanto vuole.
TEST(ServerHTTP, UnaConnessioneFermaNonScade) {
  RouterFinto router;
  ServerInProva server(router.Mux(), scadenzeCorte());
  Client servita(locale4, server.Porta());
  Client muta(locale4, server.Porta());
  ASSERT_TRUE(servita.Connesso() && muta.Connesso());
  servita.Manda("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(servita.Leggi());
  EXPECT_TRUE(servita.Tace(std::chrono::milliseconds(1000)));
  EXPECT_TRUE(muta.Tace(std::chrono::milliseconds(1)));
  controllaAncoraViva(servita);
  controllaAncoraViva(muta);
}

// Una connessione i cui byte il sistema ha già consegnato al server, ma il cui gestore di
// lettura non ha ancora girato, sembra ancora ferma: è la corsa di una richiesta che arriva
// mentre la connessione si chiude, che un client HTTP sa ripetere. Le prove le danno tempo:
// sotto Wine, con altre prove accanto, mezzo secondo per leggere 1024 connessioni non è
// bastato una volta.
void lasciaLeggereIlServer() {
  std::this_thread::sleep_for(std::chrono::seconds(2));
}

// Vicino al tetto le teste hanno le scadenze di sempre: qui si guarda chi entra e chi no.
OpzioniServer senzaPressione() {
  OpzioniServer o;
  o.scadenzaSottoPressione = o.scadenzaTesta;
  return o;
}

// Al tetto, una connessione nuova fa chiudere la ferma da più tempo; se tutte sono a metà di
// una richiesta dopo averne finita una, la nuova aspetta senza risposta finché una si libera,
// e nessuna a metà si chiude per lei.
TEST(ServerHTTP, TettoDelleConnessioni) {
  AlzaLimiteDeiFileDelProcesso();  // le prese dei client e quelle del server, tutte in questo
                                   // processo
  RouterFinto router;
  ServerInProva server(router.Mux(), senzaPressione());
  const std::size_t tetto = server.Server().Capienza();
  auto contesto = std::make_shared<asio::io_context>();
  std::vector<std::unique_ptr<Client>> aperte;
  const auto apri = [&] {
    aperte.push_back(std::make_unique<Client>(locale4, server.Porta(), contesto));
    return aperte.back().get();
  };
  const auto servita = [](Client& c,
                          std::string_view richiesta = "GET /1 HTTP/1.1\r\nHost: x\r\n\r\n") {
    c.Manda(richiesta);
    auto r = c.Leggi();
    return r && r->codice == 200 && r->corpo == corpoDi(1);
  };
  for (std::size_t i = 0; i < tetto; ++i) {
    Client* c = apri();
    ASSERT_TRUE(c->Connesso());
    ASSERT_TRUE(servita(*c)) << i;
  }
  // Una in più: chiude la prima, che è la ferma da più tempo.
  ASSERT_TRUE(servita(*apri()));
  EXPECT_TRUE(aperte[0]->Chiusa());
  aperte.erase(aperte.begin());
  EXPECT_TRUE(servita(*aperte[0]));
  EXPECT_TRUE(servita(*aperte[tetto - 2]));

  // Tutte a metà di una richiesta: nessuna è ferma.
  for (auto& c : aperte)
    c->Manda("GET /1 HTTP/1.1\r\nHo");
  lasciaLeggereIlServer();
  Client* nuova = apri();
  ASSERT_TRUE(nuova->Connesso());  // il sistema la tiene nella coda di listen
  nuova->Manda("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(nuova->Tace(std::chrono::milliseconds(300)));
  for (std::size_t i = 0; i + 1 < aperte.size(); i += 97) {
    EXPECT_TRUE(aperte[i]->Tace(std::chrono::milliseconds(1))) << i;
  }
  // Una finisce la sua richiesta e si ferma: la nuova entra al suo posto.
  ASSERT_TRUE(servita(*aperte[5], "st: x\r\n\r\n"));
  auto r = nuova->Leggi();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->codice, 200);
  EXPECT_TRUE(aperte[5]->Chiusa());
  // Le altre, rimaste a metà, non sono state toccate.
  for (std::size_t i = 0; i + 1 < aperte.size(); ++i) {
    if (i == 5) continue;
    ASSERT_TRUE(servita(*aperte[i], "st: x\r\n\r\n")) << i;
  }
}

// Al tetto e tutte a metà della loro prima richiesta: la nuova prende subito il posto della
// più vecchia, le altre restano.
TEST(ServerHTTP, AlTettoLaNuovaPrendeIlPostoDellaTestaPiuVecchia) {
  AlzaLimiteDeiFileDelProcesso();
  RouterFinto router;
  ServerInProva server(router.Mux(), senzaPressione());
  auto contesto = std::make_shared<asio::io_context>();
  std::vector<std::unique_ptr<Client>> aperte;
  for (std::size_t i = 0; i < server.Server().Capienza(); ++i) {
    aperte.push_back(std::make_unique<Client>(locale4, server.Porta(), contesto));
    ASSERT_TRUE(aperte.back()->Connesso());
    aperte.back()->Manda("GET /1 HTTP/1.1\r\nHo");
  }
  lasciaLeggereIlServer();
  Client nuova(locale4, server.Porta(), contesto);
  ASSERT_TRUE(nuova.Connesso());
  nuova.Manda("GET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = nuova.Leggi();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->corpo, corpoDi(2));
  EXPECT_TRUE(aperte[0]->Chiusa());
  aperte[8]->Manda("st: x\r\n\r\n");
  auto s = aperte[8]->Leggi();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->corpo, corpoDi(1));
}

nucleo::Uso usoDiProva() {
  nucleo::Uso u;
  u.Sessione5h = {42, "2025-06-01T15:00:00Z"};
  u.Settimana = {17, "2025-06-05T09:00:00Z"};
  u.Lavorando = true;
  u.Aggiornato = "2025-06-01T12:00:00+02:00";
  u.Stato = "ok";
  return u;
}

nucleo::Diagnostica diagnosticaDiProva() {
  nucleo::Diagnostica d;
  d.CredenzialiTrovate = true;
  d.IP = "192.168.1.5";
  d.URLGadget = "http://192.168.1.5:8787/uso.json";
  return d;
}

struct RouterVero {
  std::atomic<int> disinstallazioni{0};
  nucleo::Mux Mux() {
    return nucleo::NuovoMux({
        .Uso = [] { return nucleo::Condividi(nucleo::DocumentoUso(usoDiProva())); },
        .Diagnostica =
            [] { return nucleo::Condividi(nucleo::DocumentoDiagnostica(diagnosticaDiProva())); },
        .Limiti = [] { return nucleo::Condividi(nucleo::DocumentoLimiti({}, usoDiProva())); },
        .Metriche = [] { return nucleo::Condividi(nucleo::DocumentoMetriche({}, usoDiProva())); },
        .Disinstalla = [this]() -> nucleo::ForseErrore {
          ++disinstallazioni;
          return std::nullopt;
        },
        .Pagine = nucleo::ComponiPagine(nucleo::ParoleWindows()),
    });
  }
};

// Il router vero su una connessione sola: i documenti, la pagina di stato lunga (chunked, e
// con HEAD senza lunghezza), il POST del modulo con il suo corpo, e si va avanti.
TEST(ServerHTTP, UnaConnessioneServeTutteLeStrade) {
  RouterVero router;
  ServerInProva server(router.Mux());
  ASSERT_GT(nucleo::PaginaStato.size(), BufferUscita);
  Client c(locale4, server.Porta());
  ASSERT_TRUE(c.Connesso());
  const std::string host = "Host: localhost:8787\r\n";

  c.Manda("GET /uso.json HTTP/1.1\r\n" + host + "\r\n");
  auto uso = c.Leggi();
  ASSERT_TRUE(uso);
  EXPECT_EQ(uso->codice, 200);
  EXPECT_EQ(uso->cornice, Cornice::Lunghezza);
  EXPECT_EQ(uso->corpo, nucleo::DocumentoUso(usoDiProva()));
  EXPECT_EQ(uso->Intestazione("Content-Type"), "application/json");

  c.Manda("HEAD / HTTP/1.1\r\n" + host + "\r\n");
  auto testa = c.Leggi(true);
  ASSERT_TRUE(testa);
  EXPECT_EQ(testa->codice, 200);
  EXPECT_EQ(testa->Intestazione("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(testa->Quante("Content-Length"), 0);
  EXPECT_EQ(testa->Quante("Transfer-Encoding"), 0);

  c.Manda("GET / HTTP/1.1\r\n" + host + "\r\n");
  auto pagina = c.Leggi();
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->cornice, Cornice::Chunked);
  EXPECT_EQ(pagina->corpo, nucleo::PaginaStato);

  c.Manda("POST /disinstalla HTTP/1.1\r\n" + host +
          "Origin: http://localhost:8787\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 11\r\n\r\nconferma=si");
  auto fatto = c.Leggi();
  ASSERT_TRUE(fatto);
  EXPECT_EQ(fatto->codice, 200);
  EXPECT_EQ(fatto->corpo, nucleo::PaginaRiuscita);
  EXPECT_EQ(router.disinstallazioni, 1);

  c.Manda("GET //diagnostica?x=1 HTTP/1.1\r\n" + host + "\r\n");
  auto rinvio = c.Leggi();
  ASSERT_TRUE(rinvio);
  EXPECT_EQ(rinvio->codice, 301);
  EXPECT_EQ(rinvio->Intestazione("Location"), "/diagnostica?x=1");

  c.Manda("GET /diagnostica HTTP/1.1\r\n" + host + "\r\n");
  auto diagnostica = c.Leggi();
  ASSERT_TRUE(diagnostica);
  EXPECT_EQ(diagnostica->corpo, nucleo::DocumentoDiagnostica(diagnosticaDiProva()));

  // HTTP/1.0: la pagina senza lunghezza, fino alla chiusura.
  c.Manda("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto vecchia = c.Leggi();
  ASSERT_TRUE(vecchia);
  EXPECT_EQ(vecchia->cornice, Cornice::FinoAChiusura);
  EXPECT_EQ(vecchia->corpo, nucleo::PaginaStato);
}

// Una presa sola per IPv4 e IPv6; il router riconosce il PC stesso da entrambe le famiglie.
TEST(ServerHTTP, DoppioStackDalPCStesso) {
  RouterFinto finto;
  ServerInProva eco(finto.Mux());
  RouterVero router;
  ServerInProva server(router.Mux());
  const bool ipv6 = server.Server().Opzioni().ipv6;
  std::vector<asio::ip::address> indirizzi = {locale4};
  if (ipv6) indirizzi.push_back(locale6);
  for (const auto& ip : indirizzi) {
    SCOPED_TRACE(ip.to_string());
    Client c(ip, server.Porta());
    ASSERT_TRUE(c.Connesso());
    c.Manda("GET /disinstalla HTTP/1.1\r\nHost: localhost:8787\r\n\r\n");
    auto r = c.Leggi();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->codice, 200);
    EXPECT_EQ(r->corpo, nucleo::PaginaConferma);

    Client e(ip, eco.Porta());
    ASSERT_TRUE(e.Connesso());
    e.Manda("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(e.Leggi());
  }
  if (!ipv6) GTEST_SKIP() << "IPv6 non c'è su questa macchina";
  ASSERT_EQ(finto.Quante(), 2u);
  EXPECT_EQ(finto.ricevute[1].indirizzoRemoto.rfind("[::1]:", 0), 0u)
      << finto.ricevute[1].indirizzoRemoto;
}

TEST(ServerHTTP, LaPresaHaDoppioStack) {
  auto esito = ServerHTTP::Ascolta(0);
  ASSERT_FALSE(nucleo::ErroreDi(esito)) << nucleo::ErroreDi(esito)->Testo();
  const OpzioniAscolto o = std::get<0>(esito)->Opzioni();
  if (o.ipv6) {
    EXPECT_FALSE(o.soloIPv6);
  }
}

// La porta presa da noi o da un altro programma, su IPv4 o IPv6: il secondo ascolto fallisce,
// ed è questo che dice all'avvio che un'altra copia gira già.
TEST(ServerHTTP, UnaPortaPresaNonSiPrendeDueVolte) {
  auto primo = ServerHTTP::Ascolta(0);
  ASSERT_FALSE(nucleo::ErroreDi(primo)) << nucleo::ErroreDi(primo)->Testo();
  const std::uint16_t porta = std::get<0>(primo)->Porta();
  ASSERT_NE(porta, 0);
  const auto secondo = ServerHTTP::Ascolta(porta);
  const nucleo::Errore* errore = nucleo::ErroreDi(secondo);
  ASSERT_TRUE(errore);
  EXPECT_NE(errore->Testo().find(std::to_string(porta)), std::string::npos);

  const bool ipv6 = std::get<0>(primo)->Opzioni().ipv6;
  std::get<0>(primo).reset();
  for (const auto& ip : {locale4, locale6}) {
    if (ip.is_v6() && !ipv6) {
      continue;
    }
    SCOPED_TRACE(ip.to_string());
    asio::io_context contesto;
    tcp::acceptor altro(contesto);
    altro.open(ip.is_v6() ? tcp::v6() : tcp::v4());
    altro.bind({ip, 0});
    altro.listen();
    const auto noi = ServerHTTP::Ascolta(altro.local_endpoint().port());
    EXPECT_TRUE(nucleo::ErroreDi(noi));
  }
}

// Più client insieme: ogni risposta torna intera alla sua connessione.
TEST(ServerHTTP, MoltiClientInsieme) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  std::vector<std::thread> client;
  std::atomic<int> buone{0};
  for (int k = 0; k < 6; ++k) {
    client.emplace_back([&, k] {
      Client c(locale4, server.Porta());
      if (!c.Connesso()) return;
      for (int i = 0; i < 20; ++i) {
        const std::size_t n = static_cast<std::size_t>(k) * 1000 + static_cast<std::size_t>(i);
        c.Manda("GET /" + std::to_string(n) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        auto r = c.Leggi();
        if (r && r->corpo == corpoDi(n)) ++buone;
      }
    });
  }
  for (auto& t : client)
    t.join();
  EXPECT_EQ(buone, 6 * 20);
}

// Fermare il server chiude anche le connessioni aperte, ferme o a metà di una richiesta.
TEST(ServerHTTP, FermarloChiudeLeConnessioniAperte) {
  RouterFinto router;
  auto server = std::make_unique<ServerInProva>(router.Mux());
  Client ferma(locale4, server->Porta());
  Client aMeta(locale4, server->Porta());
  ASSERT_TRUE(ferma.Connesso() && aMeta.Connesso());
  ferma.Manda("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(ferma.Leggi());
  aMeta.Manda("GET /1 HTTP/1.1\r\nHo");
  server.reset();
  EXPECT_TRUE(ferma.Chiusa());
  EXPECT_TRUE(aMeta.Chiusa());
}

// Prima di terminare il processo: le connessioni aperte si chiudono subito, ferme o a metà di
// una richiesta, e l'ascolto smette. Che la chiusura sia un RST (niente TIME_WAIT dalla parte
// del server) lo prova server_http_posix_test: Wine chiude con un FIN anche con SO_LINGER a
// zero, Windows no.
TEST(ServerHTTP, InterromperloChiudeLeConnessioniEdLAscolto) {
  RouterFinto router;
  ServerInProva server(router.Mux());
  Client ferma(locale4, server.Porta());
  Client aMeta(locale4, server.Porta());
  ASSERT_TRUE(ferma.Connesso() && aMeta.Connesso());
  ferma.Manda("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(ferma.Leggi());
  aMeta.Manda("GET /1 HTTP/1.1\r\nHo");
  const auto prima = std::chrono::steady_clock::now();
  server.Server().Interrompi(std::chrono::seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - prima, std::chrono::seconds(5));
  EXPECT_TRUE(ferma.Chiusa());
  EXPECT_TRUE(aMeta.Chiusa());
  Client tardi(locale4, server.Porta());
  EXPECT_FALSE(tardi.Connesso());
}

}  // namespace
}  // namespace rete
