// Le stesse prove per libcurl (Linux) e WinHTTP (sotto Wine), contro il finto endpoint su loopback.
#include "rete/client_sistema.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/esiti_prova.h"
#include "aiutanti/finto/finto_endpoint.h"

namespace rete {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using nucleo::EsitoHTTP;
using nucleo::IntestazioneHTTP;

// Sends real requests through the platform client to an endpoint on loopback and checks both ends:
// the outcome Invia returns and the requests the endpoint recorded. A test usually sets the reply
// with Rispondi, calls invia, looks for an error before using the response, then examines
// Ricevute. Some failures show up only while the body is being read, so a response that arrived is
// not yet a completed exchange. The fixture is built anew for each test, so recorded requests
// start from none, but they accumulate across the cases looped over inside one test.
std::vector<IntestazioneHTTP> intestazioni(std::string chiave = "Bearer segreto") {
  return {{"Authorization", std::move(chiave)},
          {"anthropic-beta", "oauth-2025-04-20"},
          {"User-Agent", "claude-code/1.2.3"}};
}

// Header names are compared without regard to case, so "user-agent" next to "User-Agent" counts as
// 2. A plain lookup by name would not reveal such a duplicate.
int quante(const finto::RichiestaRicevuta& r, std::string_view nome) {
  auto minuscolo = [](std::string_view s) {
    std::string m(s);
    // The cast to unsigned char is required: std::tolower has undefined behaviour for a negative
    // char, which a non-ASCII byte can be.
    for (char& c : m)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return m;
  };
  int n = 0;
  for (const auto& [chi, valore] : r.intestazioni)
    n += minuscolo(chi) == minuscolo(nome);
  return n;
}

// Vero se lo scambio è finito in errore, alla testa o leggendo il corpo.
bool finitoInErrore(EsitoHTTP& esito) {
  // An error at the head counts only if no response comes with it; an outcome holding both returns
  // false and fails the calling test.
  if (nucleo::ErroreDi(esito)) return nucleo::prova::RispostaDi(esito) == nullptr;
  std::string corpo;
  return nucleo::prova::LeggiIn(nucleo::prova::RispostaDi(esito), corpo).has_value();
}

class ClientHTTPVero : public ::testing::Test {
 protected:
  // The host goes into the URL exactly as given, so one port can be reached under different names.
  // An IPv6 literal must already carry its brackets.
  std::string url(std::string_view host, std::string_view percorso) const {
    return "http://" + std::string(host) + ":" + std::to_string(finto.Porta()) +
           std::string(percorso);
  }
  EsitoHTTP invia(const std::string& indirizzo,
                  std::vector<IntestazioneHTTP> lista = intestazioni()) {
    return client->Invia({indirizzo, std::move(lista)});
  }

  // Declared before the client, so it is destroyed after it: the endpoint outlives the client that
  // talks to it.
  finto::FintoEndpoint finto;
  std::unique_ptr<nucleo::ClientHTTP> client = NuovoClientHTTP(10s);
};

TEST_F(ClientHTTPVero, DuecentoConCorpoEIntestazioni) {
  finto.Rispondi([](const finto::RichiestaRicevuta&) {
    finto::RispostaFinta r;
    r.intestazioni = {{"X-Prova", "uno"}};
    r.corpo = R"({"five_hour":{}})";
    return r;
  });
  // The query must reach the server while the fragment must not, so the recorded target ends at
  // "x=1".
  auto esito = invia(url("127.0.0.1", "/api/oauth/usage?x=1#frammento"));
  ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr)) << nucleo::ErroreDi(esito)->Testo();
  ASSERT_NE(nucleo::prova::RispostaDi(esito), nullptr);
  EXPECT_EQ(nucleo::prova::RispostaDi(esito)->Codice(), 200);
  EXPECT_EQ(nucleo::prova::RispostaDi(esito)->Intestazione("x-prova"), "uno");
  std::string corpo;
  EXPECT_FALSE(nucleo::prova::LeggiIn(nucleo::prova::RispostaDi(esito), corpo).has_value());
  EXPECT_EQ(corpo, R"({"five_hour":{}})");

  const auto ricevute = finto.Ricevute();
  ASSERT_EQ(ricevute.size(), 1u);
  EXPECT_EQ(ricevute[0].metodo, "GET");
  EXPECT_EQ(ricevute[0].target, "/api/oauth/usage?x=1");
  EXPECT_EQ(ricevute[0].Intestazione("authorization"), "Bearer segreto");
  EXPECT_EQ(ricevute[0].Intestazione("Anthropic-Beta"), "oauth-2025-04-20");
  EXPECT_EQ(ricevute[0].Intestazione("user-agent"), "claude-code/1.2.3");
  // Ognuna una volta sola: la piattaforma non deve aggiungerne una sua.
  EXPECT_EQ(quante(ricevute[0], "Authorization"), 1);
  EXPECT_EQ(quante(ricevute[0], "User-Agent"), 1);
}

// Statuses other than 200 are responses, not errors: the code and Retry-After must reach the
// caller, who needs both.
TEST_F(ClientHTTPVero, AltriStatiConRetryAfter) {
  struct Caso {
    int stato;
    std::string retryAfter;
  };
  const std::vector<Caso> casi = {{429, "120"}, {503, "30"}, {401, "0"}, {204, "5"}};
  for (const auto& c : casi) {
    SCOPED_TRACE(c.stato);
    finto.Rispondi([&](const finto::RichiestaRicevuta&) {
      finto::RispostaFinta r;
      r.codice = c.stato;
      r.intestazioni = {{"Retry-After", c.retryAfter}};
      // A 204 may not carry a body. For the others the 64 KiB are left unread, and the same client
      // must still serve the next case after the outcome is dropped.
      if (c.stato != 204) r.corpo = std::string(64 * 1024, 'x');
      return r;
    });
    auto esito = invia(url("127.0.0.1", "/api/oauth/usage"));
    ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr)) << nucleo::ErroreDi(esito)->Testo();
    EXPECT_EQ(nucleo::prova::RispostaDi(esito)->Codice(), c.stato);
    EXPECT_EQ(nucleo::prova::RispostaDi(esito)->Intestazione("retry-after"), c.retryAfter);
  }
}

// Covers both forms of Location: "/a" gives a relative one, "/b" an absolute one to the same host
// and port. Each of the three requests must carry the key exactly once, so it is neither lost nor
// added again at a hop.
TEST_F(ClientHTTPVero, RinviiSulloStessoHostTengonoLaChiave) {
  const std::string assoluto = url("127.0.0.1", "/c");
  finto.Rispondi([&](const finto::RichiestaRicevuta& r) {
    finto::RispostaFinta risposta;
    if (r.target == "/a") {
      risposta.codice = 302;
      risposta.intestazioni = {{"Location", "/b"}};
      risposta.corpo = "vai a /b";
    } else if (r.target == "/b") {
      risposta.codice = 307;
      risposta.intestazioni = {{"Location", assoluto}};
    } else {
      risposta.corpo = "arrivato";
    }
    return risposta;
  });
  auto esito = invia(url("127.0.0.1", "/a"));
  ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr)) << nucleo::ErroreDi(esito)->Testo();
  std::string corpo;
  ASSERT_FALSE(nucleo::prova::LeggiIn(nucleo::prova::RispostaDi(esito), corpo).has_value());
  // Exact equality also shows that the text sent with the 302, "vai a /b", did not leak into the
  // final body.
  EXPECT_EQ(corpo, "arrivato");

  const auto ricevute = finto.Ricevute();
  ASSERT_EQ(ricevute.size(), 3u);
  for (const auto& r : ricevute) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(r.Intestazione("Authorization"), "Bearer segreto");
    EXPECT_EQ(quante(r, "Authorization"), 1);
  }
  EXPECT_EQ(ricevute[2].target, "/c");
}

// Both names lead to the same endpoint and port, yet the host differs as text, and that is enough
// to drop Authorization. The other two headers must survive the hop.
TEST_F(ClientHTTPVero, DaLocalhostA127PerdeLaChiave) {
  const std::string altroHost = url("127.0.0.1", "/b");
  finto.Rispondi([&](const finto::RichiestaRicevuta& r) {
    finto::RispostaFinta risposta;
    if (r.target == "/a") {
      risposta.codice = 301;
      risposta.intestazioni = {{"Location", altroHost}};
    }
    return risposta;
  });
  auto esito = invia(url("localhost", "/a"));
  ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr)) << nucleo::ErroreDi(esito)->Testo();
  EXPECT_EQ(nucleo::prova::RispostaDi(esito)->Codice(), 200);

  const auto ricevute = finto.Ricevute();
  ASSERT_EQ(ricevute.size(), 2u);
  EXPECT_EQ(ricevute[0].Intestazione("Authorization"), "Bearer segreto");
  EXPECT_EQ(ricevute[1].target, "/b");
  EXPECT_EQ(ricevute[1].Intestazione("Authorization"), std::nullopt);
  EXPECT_EQ(ricevute[1].Intestazione("anthropic-beta"), "oauth-2025-04-20");
  EXPECT_EQ(ricevute[1].Intestazione("User-Agent"), "claude-code/1.2.3");
}

TEST_F(ClientHTTPVero, DieciRinviiSiUndiciNo) {
  for (int rinvii : {10, 11}) {
    SCOPED_TRACE(rinvii);
    finto.Rispondi([rinvii](const finto::RichiestaRicevuta& r) {
      // /r/N rinvia a /r/N+1 finché N < rinvii.
      const int n = std::stoi(r.target.substr(3));
      finto::RispostaFinta risposta;
      if (n < rinvii) {
        risposta.codice = 302;
        risposta.intestazioni = {{"Location", "/r/" + std::to_string(n + 1)}};
      }
      return risposta;
    });
    // Requests from the previous round are still recorded, so only the difference belongs to this
    // one.
    const auto prima = finto.Ricevute().size();
    auto esito = invia(url("127.0.0.1", "/r/0"));
    // Both rounds make 11 requests. With 10 redirects, /r/0 to /r/10 are requested and the last
    // answers 200. With 11, /r/10 answers with the eleventh redirect, which must become an error
    // without /r/11 being requested.
    EXPECT_EQ(finto.Ricevute().size() - prima, 11u);
    if (rinvii == 10) {
      ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr)) << nucleo::ErroreDi(esito)->Testo();
      EXPECT_EQ(nucleo::prova::RispostaDi(esito)->Codice(), 200);
    } else {
      EXPECT_TRUE((nucleo::ErroreDi(esito) != nullptr));
      EXPECT_EQ(nucleo::prova::RispostaDi(esito), nullptr);
    }
  }
}

TEST_F(ClientHTTPVero, ServerFermoOCorpoAGoccePassanoLaScadenza) {
  client = NuovoClientHTTP(1s);
  struct Caso {
    const char* nome;
    finto::RispostaFinta risposta;
  };
  // Attese di un'ora: un client che non tiene da sé la scadenza resta appeso e la prova cade
  // per il tempo massimo di CTest, senza bisogno di misurare nulla qui.
  std::vector<Caso> casi(2);
  casi[0].nome = "nessuna testa";
  casi[0].risposta.attesaPrimaDellaTesta = 1h;
  casi[1].nome = "un byte ogni 100 ms";
  // 36000 bytes at 100 ms each also take one hour. Since a byte arrives well within the 1 s limit,
  // a timeout restarted at each read would never fire; only a deadline over the whole exchange
  // ends this case.
  casi[1].risposta.corpo = std::string(36000, 'x');
  casi[1].risposta.attesaTraByte = 100ms;
  for (auto& c : casi) {
    SCOPED_TRACE(c.nome);
    finto.Rispondi([&](const finto::RichiestaRicevuta&) { return c.risposta; });
    auto esito = invia(url("127.0.0.1", "/lento"));
    // The first case can fail only at the head, the second may fail while the body is read; the
    // helper accepts either.
    EXPECT_TRUE(finitoInErrore(esito));
  }
}

TEST_F(ClientHTTPVero, GzipDecompressoOppureChiestoInChiaro) {
  const std::string json = R"({"five_hour":{"utilization":40,"resets_at":"x"}})";
  finto.Rispondi([&](const finto::RichiestaRicevuta&) {
    finto::RispostaFinta r;
    r.corpo = json;
    r.gzip = true;
    return r;
  });
  auto esito = invia(url("127.0.0.1", "/gzip"));
  ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr)) << nucleo::ErroreDi(esito)->Testo();
  std::string corpo;
  ASSERT_FALSE(nucleo::prova::LeggiIn(nucleo::prova::RispostaDi(esito), corpo).has_value());
  EXPECT_EQ(corpo, json);

  // Chi non sa decomprimere deve chiedere il corpo in chiaro.
  const auto accetta = finto.Ricevute().at(0).Intestazione("Accept-Encoding");
  ASSERT_TRUE(accetta.has_value());
  // If gzip was offered, the body comparison above has already covered decompression. Otherwise
  // the header must be exactly "identity", because in HTTP leaving it out permits any coding.
  if (accetta->find("gzip") == std::string::npos) {
    EXPECT_EQ(*accetta, "identity");
  }
}

TEST_F(ClientHTTPVero, TokenConACapoNonParte) {
  // The s suffix matters for the last value: as a plain C string it would end at the NUL and
  // become the valid "Bearer a". The four values cover CRLF, a lone LF, a lone CR and NUL.
  for (const auto& chiave : {"Bearer a\r\nX-Iniettata: 1"s, "Bearer a\nX-Iniettata: 1"s,
                             "Bearer a\rb"s, "Bearer a\0b"s}) {
    SCOPED_TRACE(chiave.size());
    auto esito = invia(url("127.0.0.1", "/api/oauth/usage"), intestazioni(chiave));
    EXPECT_TRUE((nucleo::ErroreDi(esito) != nullptr));
    EXPECT_EQ(nucleo::prova::RispostaDi(esito), nullptr);
  }
  // Checked after all four attempts: the refusal must come before any request goes out, not from
  // the server's answer.
  EXPECT_TRUE(finto.Ricevute().empty());
}

TEST_F(ClientHTTPVero, ConnessioneRifiutata) {
  std::uint16_t chiusa;
  {
    // Borrows a port that was just in use; the endpoint is destroyed at the end of the block,
    // before the request is made.
    finto::FintoEndpoint breve;
    chiusa = breve.Porta();
  }
  auto esito = client->Invia({"http://127.0.0.1:" + std::to_string(chiusa) + "/", intestazioni()});
  EXPECT_TRUE((nucleo::ErroreDi(esito) != nullptr));
  EXPECT_EQ(nucleo::prova::RispostaDi(esito), nullptr);
}

TEST_F(ClientHTTPVero, IPv6Letterale) {
  auto esito = invia(url("[::1]", "/sei"));
  ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr)) << nucleo::ErroreDi(esito)->Testo();
  EXPECT_EQ(nucleo::prova::RispostaDi(esito)->Codice(), 200);
  ASSERT_EQ(finto.Ricevute().size(), 1u);
  EXPECT_EQ(finto.Ricevute()[0].target, "/sei");
}

TEST_F(ClientHTTPVero, PiuTaskInsieme) {
  finto.Rispondi([](const finto::RichiestaRicevuta& r) {
    finto::RispostaFinta risposta;
    // Echoing the target lets each thread recognise its own answer: a response delivered to the
    // wrong caller would carry another path.
    risposta.corpo = r.target;
    return risposta;
  });
  constexpr int kTask = 4, kGiri = 5;
  // Each thread increments only its own element, so no lock is needed, and the totals are read
  // after the joins.
  std::vector<int> giusti(kTask, 0);
  std::vector<std::thread> task;
  for (int t = 0; t < kTask; ++t) {
    // t is copied because the loop changes it; everything else is captured by reference and stays
    // alive until the joins.
    task.emplace_back([&, t] {
      for (int g = 0; g < kGiri; ++g) {
        const std::string percorso = "/t" + std::to_string(t) + "/" + std::to_string(g);
        auto esito = invia(url("127.0.0.1", percorso));
        std::string corpo;
        // The order matters: the body is read only when there is no error, and compared only when
        // reading succeeded.
        if (!nucleo::ErroreDi(esito) &&
            !nucleo::prova::LeggiIn(nucleo::prova::RispostaDi(esito), corpo) && corpo == percorso) {
          ++giusti[t];
        }
      }
    });
  }
  for (auto& t : task)
    t.join();
  for (int t = 0; t < kTask; ++t)
    EXPECT_EQ(giusti[t], kGiri) << "task " << t;
}

}  // namespace
}  // namespace rete
