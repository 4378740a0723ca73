#include "rete/protocollo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rete/limiti_server.h"

namespace rete {
namespace {

std::string corpoDi(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// "/<n>" risponde n byte; tiene gli indirizzi remoti che ha visto.
struct RouterFinto {
  std::vector<std::string> remoti;
  nucleo::Mux Mux() {
    return [this](const nucleo::RichiestaLocale& r) {
      remoti.push_back(r.indirizzoRemoto);
      std::size_t n = 0;
      for (char c : r.target.substr(1))
        n = n * 10 + static_cast<std::size_t>(c - '0');
      nucleo::RispostaLocale risposta;
      risposta.corpo = nucleo::Condividi(corpoDi(n));
      return risposta;
    };
  }
};

// Il cammino senza prese che usa il fuzzing: le stesse risposte, fino a quella che chiude.
TEST(ServiByte, RispondeFinoAllaChiusura) {
  RouterFinto router;
  const auto risposte = ServiByte(
      "GET /2 HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /3000 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /3000 HTTP/1.0\r\n\r\n"
      "GET /4 HTTP/1.1\r\nHost: x\r\n\r\n",
      router.Mux(), "[::1]:5");
  ASSERT_EQ(risposte.size(), 3u);
  EXPECT_NE(risposte[0].byte.find("Content-Length: 2\r\n"), std::string::npos);
  EXPECT_EQ(risposte[0].byte.substr(risposte[0].byte.size() - 6), "\r\n\r\nab");
  EXPECT_TRUE(risposte[1].head);
  EXPECT_EQ(risposte[1].byte.substr(risposte[1].byte.size() - 4), "\r\n\r\n");
  EXPECT_TRUE(risposte[2].chiudi);
  EXPECT_EQ(risposte[2].byte.substr(risposte[2].byte.size() - 3000), corpoDi(3000));
  EXPECT_EQ(router.remoti[0], "[::1]:5");

  // Una richiesta a metà resta senza risposta; un errore chiude subito.
  EXPECT_TRUE(ServiByte("GET /2 HTTP/1.1\r\nHost:", router.Mux(), "").empty());
  const auto errore = ServiByte("BOH\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", router.Mux(), "");
  ASSERT_EQ(errore.size(), 1u);
  EXPECT_EQ(errore[0].byte.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
}

std::string conCampi(std::size_t n) {
  std::string s = "GET /2 HTTP/1.1\r\n";
  for (std::size_t i = 0; i < n; ++i)
    s += "h:v\r\n";
  return s + "\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Oltre MassimoCampi la testa riceve 431 anche se i suoi byte stanno nel limite; a HTTP/1.0
// un Transfer-Encoding fa rispondere e chiudere, anche se il client chiede keep-alive.
TEST(ServiByte, CampiContatiEIncorniciaturaDubbiaAHTTP10) {
  RouterFinto router;
  const struct {
    std::string entrata;
    std::size_t risposte;
    std::string_view primaRiga;
    bool chiude;
  } casi[] = {
      {conCampi(MassimoCampi), 2, "HTTP/1.1 200 OK\r\n", false},
      {conCampi(MassimoCampi + 1), 1, "HTTP/1.1 431 ", true},
      {conCampi(10'000), 1, "HTTP/1.1 431 ", true},
      {"POST /2 HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1\r\nz\r\n0\r\n\r\nGET /2 HTTP/1.0\r\n\r\n",
       1, "HTTP/1.1 200 OK\r\n", true},
      {"POST /2 HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nz"
       "GET /2 HTTP/1.0\r\n\r\n",
       2, "HTTP/1.1 200 OK\r\n", false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.entrata.substr(0, 60));
    const auto risposte = ServiByte(c.entrata, router.Mux(), "[::1]:5");
    ASSERT_EQ(risposte.size(), c.risposte);
    EXPECT_EQ(risposte[0].byte.rfind(c.primaRiga, 0), 0u) << risposte[0].byte;
    EXPECT_EQ(risposte[0].chiudi, c.chiude);
    EXPECT_EQ(risposte[0].byte.find("Connection: close\r\n") != std::string::npos, c.chiude);
  }
}

// Due connessioni dello stesso filo: la prima è a metà (la testa a pezzi, o intera col corpo
// che manca), intanto la seconda fa una richiesta intera, poi arriva il resto della prima. Il
// router deve vedere ciascuna com'era arrivata.
TEST(Protocollo, UnaRichiestaAMetaNonSiMescolaConLeAltre) {
  std::vector<nucleo::RichiestaLocale> viste;
  const nucleo::Mux mux = [&viste](const nucleo::RichiestaLocale& r) {
    viste.push_back(r);
    return nucleo::RispostaLocale{};
  };
  const std::string_view remoto = "1.2.3.4:5";
  struct Caso {
    std::string prima, dopo;
    bool via;  // "100 Continue" dopo la prima parte
  };
  const std::string testa = "POST /disinstalla HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n";
  const std::vector<Caso> casi = {
      {testa, "x=1", false},
      {"POST /disinstalla HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
       "Content-Length: 3\r\n\r\n",
       "x=1", true},
      {"POST /disinstalla HTTP/1.1\r\nHost: a\r\nConte", "nt-Length: 3\r\n\r\nx=1", false},
      {"POST /disinstalla HTTP/1.1\r\nHo", "st: a\r\nContent-Length: 3\r\n\r\nx=1", false},
      {"POST /disins", "talla HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nx=1", false},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.prima);
    viste.clear();
    Protocollo a, b;
    BufferEntrata entrataA(4096), entrataB(4096);
    Metti(entrataA, caso.prima);
    const auto via = a.Analizza(entrataA, mux, remoto);
    EXPECT_EQ(via.has_value(), caso.via);
    // La seconda arriva in una lettura sola.
    Metti(entrataB, "GET /uso.json HTTP/1.1\r\nHost: b\r\nX-Altro: 1\r\n\r\n");
    ASSERT_TRUE(b.Analizza(entrataB, mux, remoto));
    EXPECT_EQ(entrataB.size(), 0u);
    EXPECT_TRUE(b.ARiposo());
    Metti(entrataA, caso.dopo);
    ASSERT_TRUE(a.Analizza(entrataA, mux, remoto));
    ASSERT_EQ(viste.size(), 2u);
    EXPECT_EQ(viste[0].metodo, "GET");
    EXPECT_EQ(viste[0].target, "/uso.json");
    ASSERT_EQ(viste[0].intestazioni.size(), 2u);
    EXPECT_EQ(viste[0].intestazioni[1].nome, "X-Altro");
    EXPECT_EQ(viste[1].metodo, "POST");
    EXPECT_EQ(viste[1].target, "/disinstalla");
    ASSERT_EQ(viste[1].intestazioni.size(), caso.via ? 3u : 2u);
    EXPECT_EQ(viste[1].intestazioni[0].nome, "Host");
    EXPECT_EQ(viste[1].intestazioni[0].valore, "a");
    EXPECT_EQ(viste[1].intestazioni.back().nome, "Content-Length");
    EXPECT_EQ(viste[1].indirizzoRemoto, "1.2.3.4:5");
  }
}

// Una lettura intera nel buffer, due volte di fila sullo stesso protocollo come le richieste di
// un client keep-alive, da due indirizzi: il router deve vedere ogni volta la richiesta che
// vede il cammino della connessione da capo (ServiByte, che legge a pezzi), col suo indirizzo,
// e la risposta essere la stessa. Niente di una richiesta resta nella successiva.
TEST(Protocollo, GliStessiByteDannoLaStessaRisposta) {
  struct Vista {
    nucleo::RichiestaLocale richiesta;
    std::string testa;  // senza la riga Date
    bool chiudi = false;
    bool head = false;
  };
  std::vector<nucleo::RichiestaLocale> viste;
  const nucleo::Mux mux = [&viste](const nucleo::RichiestaLocale& r) {
    viste.push_back(r);
    nucleo::RispostaLocale risposta;
    risposta.tipo = "text/plain";
    risposta.corpo = nucleo::Condividi(r.metodo + " " + r.target);
    return risposta;
  };
  auto senzaData = [](std::string t) {
    const std::size_t inizio = t.find("\r\nDate: ");
    if (inizio != std::string::npos) t.erase(inizio, t.find("\r\n", inizio + 2) - inizio);
    return t;
  };
  const std::vector<std::string> letture = {
      "GET /uso.json HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /uso.json HTTP/1.0\r\nHost: a\r\n\r\n",
      "GET /uso.json HTTP/1.1\r\nHost: a\r\n\r\n",
      "HEAD /uso.json HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
      "GET /uso.json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
      "CONNECT a:1 HTTP/1.1\r\nHost: a\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab",
      "\r\nGET /uso.json HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /uso.json HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: b\r\n\r\n",
      "GET /uso.json HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHo",
      "GET /uso.json HTTP/1.1\r\nHost: a\r\n",
      "BOH\r\n\r\n",
  };
  for (const std::string& lettura : letture) {
    std::optional<std::size_t> avanzati;  // i byte che restano nel buffer
    Protocollo protocollo;
    BufferEntrata buffer(LimiteIntestazioni);
    for (const std::string_view remoto : {"1.2.3.4:5", "[::1]:6"}) {
      SCOPED_TRACE(std::string(remoto) + " " + lettura);
      // Da capo, nel buffer.
      viste.clear();
      std::vector<Vista> attese;
      for (RispostaSulFilo& r : ServiByte(lettura, mux, remoto)) {
        Vista v;
        v.chiudi = r.chiudi;
        v.head = r.head;
        attese.push_back(std::move(v));
        attese.back().testa = senzaData(r.byte);
      }
      for (std::size_t i = 0; i < attese.size() && i < viste.size(); ++i)
        attese[i].richiesta = viste[i];
      const std::size_t quanteViste = viste.size();
      // Tutta nel buffer, sul protocollo della lettura prima, che si è riposato.
      viste.clear();
      protocollo.Riposa();
      buffer.clear();
      Metti(buffer, lettura);
      std::vector<Vista> avute;
      while (auto u = protocollo.Analizza(buffer, mux, remoto)) {
        Vista v;
        v.chiudi = u->chiudi;
        v.head = u->head;
        v.testa = senzaData(u->testa);
        if (u->corpo) v.testa += *u->corpo;
        if (u->chunked) v.testa += CodaChunked;
        avute.push_back(std::move(v));
        if (avute.back().chiudi) break;
      }
      if (avanzati) {
        EXPECT_EQ(buffer.size(), *avanzati);
      }
      avanzati = buffer.size();
      ASSERT_EQ(viste.size(), quanteViste);
      ASSERT_EQ(avute.size(), attese.size());
      for (std::size_t i = 0; i < avute.size(); ++i) {
        EXPECT_EQ(avute[i].testa, attese[i].testa);
        EXPECT_EQ(avute[i].chiudi, attese[i].chiudi);
        EXPECT_EQ(avute[i].head, attese[i].head);
        if (i >= viste.size()) continue;
        EXPECT_EQ(viste[i].metodo, attese[i].richiesta.metodo);
        EXPECT_EQ(viste[i].target, attese[i].richiesta.target);
        EXPECT_EQ(viste[i].versione, attese[i].richiesta.versione);
        EXPECT_EQ(viste[i].indirizzoRemoto, remoto);
        ASSERT_EQ(viste[i].intestazioni.size(), attese[i].richiesta.intestazioni.size());
        for (std::size_t k = 0; k < viste[i].intestazioni.size(); ++k) {
          EXPECT_EQ(viste[i].intestazioni[k].nome, attese[i].richiesta.intestazioni[k].nome);
          EXPECT_EQ(viste[i].intestazioni[k].valore, attese[i].richiesta.intestazioni[k].valore);
        }
      }
    }
  }
}

}  // namespace
}  // namespace rete
