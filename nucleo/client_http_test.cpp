#include "nucleo/client_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/esiti_prova.h"

namespace nucleo {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(PuoRicevereChiave, Tabella) {
  struct Caso {
    std::string originale, destinazione;
    bool atteso;
  };
  const std::vector<Caso> casi = {
      {"https://api.anthropic.com/x", "https://api.anthropic.com/y", true},
      {"https://api.anthropic.com/x", "https://API.Anthropic.com:8443/y", true},
      {"https://api.anthropic.com/x", "https://eu.api.anthropic.com/", true},
      {"https://api.anthropic.com/x", "https://a.b.api.anthropic.com/", true},
      {"https://api.anthropic.com/x", "https://anthropic.com/", false},
      {"https://api.anthropic.com/x", "https://console.anthropic.com/", false},
      {"https://api.anthropic.com/x", "https://xapi.anthropic.com/", false},
      {"https://api.anthropic.com/x", "https://api.anthropic.com.altro.example/", false},
      {"https://api.anthropic.com/x", "http://api.anthropic.com/", false},
      {"https://api.anthropic.com/x", "http://eu.api.anthropic.com/", false},
      {"http://api.anthropic.com/x", "https://api.anthropic.com/", true},
      {"http://localhost:1/", "http://127.0.0.1:1/", false},
      {"http://127.0.0.1:1/", "http://127.0.0.1:2/", true},
      {"http://127.0.0.1/", "http://[::1]/", false},
      {"http://[::1]/", "http://[::1]:8/", true},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.originale + " -> " + c.destinazione);
    const auto o = AnalizzaURL(c.originale), d = AnalizzaURL(c.destinazione);
    ASSERT_TRUE(o && d);
    EXPECT_EQ(PuoRicevereChiave(*o, *d), c.atteso);
  }
}

TEST(ControllaIntestazioni, RifiutaACapoNulENomiStorti) {
  struct Caso {
    std::string nome, valore;
    bool valida;
  };
  const std::vector<Caso> casi = {
      {"Authorization", "Bearer segreto", true},
      {"User-Agent", "claude-code/", true},
      {"X-Vuoto", "", true},
      {"X-Tab", "a\tb", true},
      {"Authorization", "Bearer segreto\r\nX-Iniettata: 1", false},
      {"Authorization", "Bearer segreto\r", false},
      {"Authorization", "Bearer segreto\n", false},
      {"Authorization", "Bearer segreto\0coda"s, false},
      {"", "x", false},
      {"X Nome", "x", false},
      {"Nome:", "x", false},
      {"Nome\r\nX-Iniettata", "x", false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const auto errore = ControllaIntestazioni({{"Accept", "*/*"}, {c.nome, c.valore}});
    EXPECT_EQ(!errore.has_value(), c.valida);
    // Il token non deve finire nei testi d'errore.
    if (errore) {
      EXPECT_EQ(errore->Testo().find("segreto"), std::string::npos);
    }
  }
}

TEST(AnalizzaTesta, RigheEPrimoValore) {
  const auto testa = AnalizzaTesta(
      "HTTP/1.1 302 Found\r\nLocation:  /x \r\nRetry-After:\t120\r\nsenza due punti\r\n"
      ": senza nome\r\nX-A: b: c\nlocation: /seconda\r\n\r\n");
  ASSERT_EQ(testa.size(), 4u);
  EXPECT_EQ(testa[0].nome, "Location");
  EXPECT_EQ(testa[0].valore, "/x");
  EXPECT_EQ(testa[2].valore, "b: c");
  EXPECT_EQ(CercaIntestazione(testa, "LOCATION"), "/x");
  EXPECT_EQ(CercaIntestazione(testa, "retry-after"), "120");
  EXPECT_EQ(CercaIntestazione(testa, "Content-Length"), std::nullopt);
}

// Un trasporto a copione: per ogni passo dice stato, Location e corpo, e annota cosa ha ricevuto.
struct PassoFinto {
  int stato = 200;
  std::optional<std::string> location;
  std::optional<Errore> errore;
};

struct Scambio {
  std::string url;
  std::vector<IntestazioneHTTP> intestazioni;
  Scadenza scadenza;
  int risposteAperte;  // risposte date prima e non ancora chiuse
};

struct Registro {
  std::vector<Scambio> scambi;
  int risposteAperte = 0;
  int corpiLetti = 0;
};

class RispostaFinta final : public RispostaHTTP {
 public:
  RispostaFinta(std::shared_ptr<Registro> registro, const PassoFinto& passo)
      : registro_(std::move(registro)), stato_(passo.stato) {
    if (passo.location) intestazioni_.push_back({"Location", *passo.location});
    ++registro_->risposteAperte;
  }
  ~RispostaFinta() override { --registro_->risposteAperte; }
  int Codice() const override { return stato_; }
  std::optional<std::string> Intestazione(std::string_view nome) const override {
    return CercaIntestazione(intestazioni_, nome);
  }
  Esito<std::string> LeggiCorpo() override {
    ++registro_->corpiLetti;
    return std::string("corpo");
  }

 private:
  std::shared_ptr<Registro> registro_;
  int stato_;
  std::vector<IntestazioneHTTP> intestazioni_;
};

class TrasportoFinto final : public Trasporto {
 public:
  using Copione = std::function<PassoFinto(std::size_t passo, Scadenza scadenza)>;
  TrasportoFinto(std::shared_ptr<Registro> registro, Copione copione)
      : registro_(std::move(registro)), copione_(std::move(copione)) {}

  EsitoHTTP Scambia(const URL& url, const std::vector<IntestazioneHTTP>& intestazioni,
                    Scadenza scadenza) override {
    registro_->scambi.push_back({url.Testo(), intestazioni, scadenza, registro_->risposteAperte});
    auto passo = copione_(registro_->scambi.size() - 1, scadenza);
    if (passo.errore) return *passo.errore;
    return std::make_unique<RispostaFinta>(registro_, passo);
  }

 private:
  std::shared_ptr<Registro> registro_;
  Copione copione_;
};

class Rinvii : public ::testing::Test {
 protected:
  EsitoHTTP invia(const TrasportoFinto::Copione& copione, std::string url = kOriginale,
                  std::vector<IntestazioneHTTP> intestazioni = kIntestazioni,
                  std::chrono::milliseconds tempo = 20s) {
    auto client = NuovoClientConRinvii(std::make_unique<TrasportoFinto>(registro, copione), tempo);
    return client->Invia({std::move(url), std::move(intestazioni)});
  }

  // Un rinvio per ciascuna Location della lista, poi 200.
  static TrasportoFinto::Copione catena(const std::vector<std::string>& locations) {
    return [locations](std::size_t passo, Scadenza) {
      if (passo < locations.size()) return PassoFinto{302, locations[passo], std::nullopt};
      return PassoFinto{};
    };
  }

  static inline const std::string kOriginale = "https://api.example.com/api/oauth/usage";
  static inline const std::vector<IntestazioneHTTP> kIntestazioni = {
      {"Authorization", "Bearer segreto"}, {"anthropic-beta", "oauth-2025-04-20"}};
  std::shared_ptr<Registro> registro = std::make_shared<Registro>();
};

TEST_F(Rinvii, DieciSiSeguonoL_UndicesimoNo) {
  const int statiDiRinvio[] = {301, 302, 303, 307, 308};
  for (int rinvii : {0, 1, 10, 11}) {
    SCOPED_TRACE(rinvii);
    registro = std::make_shared<Registro>();
    auto esito = invia([&](std::size_t passo, Scadenza) {
      if (static_cast<int>(passo) < rinvii) {
        return PassoFinto{statiDiRinvio[passo % 5], "/passo/" + std::to_string(passo + 1),
                          std::nullopt};
      }
      return PassoFinto{};
    });
    const bool riesce = rinvii <= 10;
    EXPECT_EQ((nucleo::ErroreDi(esito) != nullptr), !riesce);
    ASSERT_EQ(nucleo::prova::RispostaDi(esito) != nullptr, riesce);
    if (riesce) {
      EXPECT_EQ(nucleo::prova::RispostaDi(esito)->Codice(), 200);
    }
    ASSERT_EQ(registro->scambi.size(), static_cast<std::size_t>(std::min(rinvii, 10) + 1));
    for (std::size_t i = 0; i < registro->scambi.size(); ++i) {
      const auto& s = registro->scambi[i];
      EXPECT_EQ(s.url, i == 0 ? kOriginale : "https://api.example.com/passo/" + std::to_string(i));
      // Una sola scadenza per tutto lo scambio, e ogni rinvio chiuso prima del passo dopo.
      EXPECT_EQ(s.scadenza, registro->scambi[0].scadenza);
      EXPECT_EQ(s.risposteAperte, 0);
    }
    EXPECT_EQ(registro->corpiLetti, 0);
  }
}

TEST_F(Rinvii, IlTokenSegueSoloLaRegola) {
  struct Caso {
    std::vector<std::string> locations;
    std::vector<bool> chiave;  // per ogni scambio, se Authorization c'è
  };
  const std::vector<Caso> casi = {
      {{"/altra"}, {true, true}},
      {{"https://API.example.com:444/x"}, {true, true}},
      {{"https://eu.api.example.com/x"}, {true, true}},
      {{"https://altro.example/x"}, {true, false}},
      {{"https://example.com/x"}, {true, false}},
      {{"http://api.example.com/x"}, {true, false}},
      {{"//cdn.api.example.com/x", "http://cdn.api.example.com/y"}, {true, true, false}},
      // La regola guarda sempre l'originale, non il passo prima.
      {{"https://altro.example/", "https://api.example.com/ancora"}, {true, false, true}},
      {{"https://eu.api.example.com/", "https://x.eu.api.example.com/",
        "https://eu.api.example.com.altro.example/"},
       {true, true, true, false}},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.locations.back());
    registro = std::make_shared<Registro>();
    auto esito = invia(catena(c.locations));
    ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr));
    ASSERT_EQ(registro->scambi.size(), c.chiave.size());
    for (std::size_t i = 0; i < c.chiave.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& ricevute = registro->scambi[i].intestazioni;
      EXPECT_EQ(CercaIntestazione(ricevute, "authorization").has_value(), c.chiave[i]);
      // Le altre intestazioni vanno sempre, a ogni passo.
      EXPECT_EQ(CercaIntestazione(ricevute, "anthropic-beta"), "oauth-2025-04-20");
      EXPECT_EQ(ricevute.size(), c.chiave[i] ? 2u : 1u);
    }
  }
}

TEST_F(Rinvii, ChiaveInMinuscoloTolta) {
  auto esito = invia(catena({"https://altro.example/"}), kOriginale,
                     {{"authorization", "Bearer segreto"}, {"AUTHORIZATION", "Bearer bis"}});
  ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr));
  ASSERT_EQ(registro->scambi.size(), 2u);
  EXPECT_TRUE(registro->scambi[1].intestazioni.empty());
}

TEST_F(Rinvii, RifiutiPrimaDiOgniScambio) {
  struct Caso {
    std::string nome, url;
    std::vector<IntestazioneHTTP> intestazioni;
  };
  const std::vector<Caso> casi = {
      {"CR LF nel token", kOriginale, {{"Authorization", "Bearer a\r\nX-Iniettata: 1"}}},
      {"solo LF", kOriginale, {{"Authorization", "Bearer a\nb"}}},
      {"NUL", kOriginale, {{"User-Agent", "claude-code/\0x"s}}},
      {"nome storto", kOriginale, {{"X-A\r\nX-B", "1"}}},
      {"URL non valido", "https://api.example.com/a b", kIntestazioni},
      {"schema non ammesso", "file:///etc/passwd", kIntestazioni},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    registro = std::make_shared<Registro>();
    auto esito = invia(catena({}), c.url, c.intestazioni);
    EXPECT_TRUE((nucleo::ErroreDi(esito) != nullptr));
    EXPECT_EQ(nucleo::prova::RispostaDi(esito), nullptr);
    EXPECT_TRUE(registro->scambi.empty());
  }
}

TEST_F(Rinvii, FineDiUnoScambioSenzaRinvio) {
  // Solo i cinque stati di rinvio con Location si seguono; il resto torna così com'è.
  struct Caso {
    int stato;
    std::optional<std::string> location;
  };
  const std::vector<Caso> casi = {
      {200, "/x"}, {300, "/x"}, {304, "/x"}, {305, "/x"}, {404, "/x"}, {302, std::nullopt},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.stato);
    registro = std::make_shared<Registro>();
    auto esito = invia([&](std::size_t, Scadenza) {
      return PassoFinto{c.stato, c.location, std::nullopt};
    });
    ASSERT_NE(nucleo::prova::RispostaDi(esito), nullptr);
    EXPECT_EQ(nucleo::prova::RispostaDi(esito)->Codice(), c.stato);
    EXPECT_EQ(registro->scambi.size(), 1u);
  }
}

TEST_F(Rinvii, ErroriDelPercorso) {
  // Un Location che non porta a un URL http(s) valido, e un errore del trasporto al secondo passo.
  auto esito = invia(catena({"ftp://altro.example/"}));
  EXPECT_TRUE((nucleo::ErroreDi(esito) != nullptr));
  EXPECT_EQ(nucleo::prova::RispostaDi(esito), nullptr);
  EXPECT_EQ(registro->scambi.size(), 1u);

  registro = std::make_shared<Registro>();
  esito = invia([](std::size_t passo, Scadenza) {
    if (passo == 0) return PassoFinto{307, "/dopo", std::nullopt};
    return PassoFinto{0, std::nullopt, Errore("connessione rifiutata")};
  });
  ASSERT_TRUE((nucleo::ErroreDi(esito) != nullptr));
  EXPECT_EQ(nucleo::ErroreDi(esito)->Testo(), "connessione rifiutata");
  EXPECT_EQ(nucleo::prova::RispostaDi(esito), nullptr);
  EXPECT_EQ(registro->scambi.size(), 2u);
}

TEST_F(Rinvii, ScadenzaPassataPrimaDiUnPasso) {
  // Senza tempo nessuno scambio parte.
  auto esito = invia(catena({}), kOriginale, kIntestazioni, 0ms);
  EXPECT_TRUE((nucleo::ErroreDi(esito) != nullptr));
  EXPECT_TRUE(registro->scambi.empty());

  // Il primo passo consuma tutto il tempo e rinvia: il secondo non parte.
  registro = std::make_shared<Registro>();
  esito = invia(
      [](std::size_t, Scadenza scadenza) {
        // Sotto Wine sleep_until può svegliarsi un filo prima: si aspetta davvero la scadenza.
        while (std::chrono::steady_clock::now() <= scadenza)
          std::this_thread::sleep_until(scadenza);
        return PassoFinto{302, "/dopo", std::nullopt};
      },
      kOriginale, kIntestazioni, 20ms);
  EXPECT_TRUE((nucleo::ErroreDi(esito) != nullptr));
  EXPECT_EQ(nucleo::prova::RispostaDi(esito), nullptr);
  EXPECT_EQ(registro->scambi.size(), 1u);
}

}  // namespace
}  // namespace nucleo
