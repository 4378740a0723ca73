#include "nucleo/endpoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/json_lettore.h"

namespace nucleo {
namespace {

// --- LeggiChiave, con un lettore finto (i file veri li prova programma/file_test.cpp) ---

// Il testo dell'errore, o "" se l'esito è riuscito.
template <class T>
std::string testoErrore(const Esito<T>& e) {
  const Errore* errore = ErroreDi(e);
  return errore ? errore->Testo() : "";
}

TEST(LeggiChiave, EsitiDelLettore) {
  using Letto = Esito<std::optional<std::string>>;
  std::string chiesto;
  const auto lettore = [&chiesto](const Letto& file) {
    return [&chiesto, file](std::string_view percorso) {
      chiesto = std::string(percorso);
      return file;
    };
  };

  Esito<std::string> e = LeggiChiave(
      "C:\\h\\c.json", lettore(Letto{std::string(R"({"claudeAiOauth":{"accessToken":"t"}})")}));
  EXPECT_EQ(chiesto, "C:\\h\\c.json");
  ASSERT_EQ(testoErrore(e), "");
  EXPECT_EQ(std::get<std::string>(e), "t");

  e = LeggiChiave("c.json", lettore(Letto{std::nullopt}));
  EXPECT_EQ(testoErrore(e), "file credenziali di Claude Code non trovato");

  e = LeggiChiave("c.json", lettore(Letto{Errore("Permission denied")}));
  EXPECT_EQ(testoErrore(e), "lettura di c.json: Permission denied");
}

// --- ChiediUso, con un client finto ---

struct Traccia {
  int create = 0;
  int distrutte = 0;
  int lettureCorpo = 0;
};

class RispostaFinta : public RispostaHTTP {
 public:
  RispostaFinta(Traccia& t, int stato, std::vector<IntestazioneHTTP> intestazioni,
                std::string corpo, ForseErrore erroreCorpo)
      : t_(t),
        stato_(stato),
        intestazioni_(std::move(intestazioni)),
        corpo_(std::move(corpo)),
        erroreCorpo_(std::move(erroreCorpo)) {
    ++t_.create;
  }
  ~RispostaFinta() override { ++t_.distrutte; }

  int Codice() const override { return stato_; }
  std::optional<std::string> Intestazione(std::string_view nome) const override {
    const auto basso = [](std::string_view s) {
      std::string r(s);
      for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return r;
    };
    for (const IntestazioneHTTP& i : intestazioni_) {
      if (basso(i.nome) == basso(nome)) return i.valore;
    }
    return std::nullopt;
  }
  Esito<std::string> LeggiCorpo() override {
    ++t_.lettureCorpo;
    if (erroreCorpo_) return *erroreCorpo_;
    return corpo_;
  }

 private:
  Traccia& t_;
  int stato_;
  std::vector<IntestazioneHTTP> intestazioni_;
  std::string corpo_;
  ForseErrore erroreCorpo_;
};

class ClientFinto : public ClientHTTP {
 public:
  ForseErrore errore;  // se c'è, nessuna risposta
  int stato = 200;
  std::vector<IntestazioneHTTP> intestazioni;
  std::string corpo;
  ForseErrore erroreCorpo;

  std::vector<RichiestaHTTP> ricevute;
  Traccia traccia;

  EsitoHTTP Invia(const RichiestaHTTP& r) override {
    ricevute.push_back(r);
    if (errore) return *errore;
    return std::make_unique<RispostaFinta>(traccia, stato, intestazioni, corpo, erroreCorpo);
  }
};

const std::string schema = "risposta dell'endpoint senza i campi attesi (schema cambiato?)";
const std::string completa =
    R"({"five_hour":{"utilization":40,"resets_at":"2025-01-01T10:00:00Z"},)"
    R"("seven_day":{"utilization":3.5,"resets_at":"2025-01-05T00:00:00Z"}})";

struct CasoEsito {
  const char* nome;
  ForseErrore erroreClient;
  int stato;
  std::string corpo;
  ForseErrore erroreCorpo;
  bool conRisposta;
  std::string errore;  // "=json" per l'errore del lettore JSON sul corpo, tale e quale
};

TEST(ChiediUso, EsitoPerOgniCaso) {
  const std::vector<CasoEsito> casi = {
      {"URL che non si legge", Errore("URL non valido"), 0, "", {}, false, "URL non valido"},
      {"intestazione rifiutata",
       Errore("valore d'intestazione con CR o LF"),
       0,
       "",
       {},
       false,
       "valore d'intestazione con CR o LF"},
      {"200 completa", {}, 200, completa, {}, true, ""},
      {"200 con testo dopo", {}, 200, completa + "\n{garbage", {}, true, ""},
      {"200 senza utilization",
       {},
       200,
       R"({"five_hour":{"resets_at":"a"},"seven_day":{"utilization":null,"resets_at":"b"}})",
       {},
       true,
       ""},
      // Finestre non cominciate: null, senza la chiave, o senza azzeramento; e gli altri membri
      // che l'endpoint vero manda accanto, qualunque cosa contengano.
      {"200 resets_at null",
       {},
       200,
       R"({"five_hour":{"resets_at":"a"},"seven_day":{"utilization":0,"resets_at":null}})",
       {},
       true,
       ""},
      {"200 senza seven_day", {}, 200, R"({"five_hour":{"resets_at":"a"}})", {}, true, ""},
      {"200 resets_at vuoto",
       {},
       200,
       R"({"five_hour":{"resets_at":""},"seven_day":{"resets_at":"b"}})",
       {},
       true,
       ""},
      {"200 tutte e due null", {}, 200, R"({"five_hour":null,"seven_day":null})", {}, true, ""},
      {"200 come la manda l'endpoint",
       {},
       200,
       R"({"five_hour":null,"seven_day":{"utilization":12.0,"resets_at":"2026-12-20T08:00:00+00:00"},)"
       R"("seven_day_opus":null,"seven_day_sonnet":{"utilization":1,"resets_at":null},)"
       R"("extra_usage":{"is_enabled":false,"used_credits":null},"limits":[{"kind":"x"}]})",
       {},
       true,
       ""},
      {"200 senza nessuna delle due",
       {},
       200,
       R"({"seven_day_opus":{"utilization":3,"resets_at":"c"},"limits":[]})",
       {},
       false,
       schema},
      {"200 oggetto vuoto", {}, 200, "{}", {}, false, schema},
      {"200 null", {}, 200, "null", {}, false, schema},
      {"200 finestra di tipo sbagliato",
       {},
       200,
       R"({"five_hour":"idle","seven_day":null})",
       {},
       false,
       "=json"},
      {"200 vuota", {}, 200, "", {}, false, "=json"},
      {"200 HTML", {}, 200, "<!DOCTYPE html><html></html>", {}, false, "=json"},
      {"200 tipo sbagliato", {}, 200, R"({"five_hour":{"utilization":"40%"}})", {}, false, "=json"},
      {"200 corpo interrotto",
       {},
       200,
       "",
       Errore("scadenza superata"),
       false,
       "scadenza superata"},
      {"204", {}, 204, completa, {}, false, "HTTP 204 dall'endpoint"},
      {"401", {}, 401, "{}", {}, false, "HTTP 401 dall'endpoint"},
      {"500", {}, 500, "", {}, false, "HTTP 500 dall'endpoint"},
  };
  for (const CasoEsito& c : casi) {
    SCOPED_TRACE(c.nome);
    ClientFinto client;
    client.errore = c.erroreClient;
    client.stato = c.stato;
    client.corpo = c.corpo;
    client.erroreCorpo = c.erroreCorpo;
    client.intestazioni = {{"Retry-After", "17"}};

    const EsitoChiedi e = ChiediUso(client, "https://api.example/u", "tok", "2.0.0");

    EXPECT_EQ(client.ricevute.size(), 1u);
    EXPECT_EQ(client.traccia.distrutte, client.traccia.create) << "risposta non chiusa";
    EXPECT_EQ(e.codice, c.stato);
    EXPECT_EQ(ErroreDi(e.risposta) == nullptr, c.conRisposta);
    EXPECT_EQ(e.suggerimento, c.stato == 0 || c.stato == 200 ? 0 : 17);
    // Il corpo si legge solo con 200, e una volta sola.
    EXPECT_EQ(client.traccia.lettureCorpo, c.stato == 200 ? 1 : 0);
    if (!c.conRisposta && ErroreDi(e.risposta)) {
      if (c.errore == "=json") {
        const std::string atteso = testoErrore(DecodificaRisposta(c.corpo));
        ASSERT_NE(atteso, "");
        EXPECT_EQ(testoErrore(e.risposta), atteso);
      } else {
        EXPECT_EQ(testoErrore(e.risposta), c.errore);
      }
    }
  }
}

TEST(ChiediUso, RispostaDecodificata) {
  ClientFinto client;
  client.corpo = completa;
  const EsitoChiedi e = ChiediUso(client, "https://api.example/u", "tok", "2.0.0");
  ASSERT_EQ(testoErrore(e.risposta), "");
  const Risposta& r = std::get<Risposta>(e.risposta);
  EXPECT_EQ(r.FiveHour.Utilization, 40.0);
  EXPECT_EQ(r.FiveHour.ResetsAt, "2025-01-01T10:00:00Z");
  EXPECT_EQ(r.SevenDay.Utilization, 3.5);
  EXPECT_EQ(r.SevenDay.ResetsAt, "2025-01-05T00:00:00Z");
}

TEST(ChiediUso, RichiestaConLeTreIntestazioni) {
  for (const std::string versione : {"2.1.3 (Claude Code)", ""}) {
    SCOPED_TRACE(versione);
    ClientFinto client;
    client.corpo = completa;
    ChiediUso(client, "http://127.0.0.1:9/api/oauth/usage", "sk-ant-oat01-abc", versione);
    ASSERT_EQ(client.ricevute.size(), 1u);
    const RichiestaHTTP& r = client.ricevute[0];
    EXPECT_EQ(r.url, "http://127.0.0.1:9/api/oauth/usage");
    ASSERT_EQ(r.intestazioni.size(), 3u);
    EXPECT_EQ(r.intestazioni[0].nome, "Authorization");
    EXPECT_EQ(r.intestazioni[0].valore, "Bearer sk-ant-oat01-abc");
    EXPECT_EQ(r.intestazioni[1].nome, "anthropic-beta");
    EXPECT_EQ(r.intestazioni[1].valore, "oauth-2025-04-20");
    EXPECT_EQ(r.intestazioni[2].nome, "User-Agent");
    EXPECT_EQ(r.intestazioni[2].valore, "claude-code/" + versione);
  }
}

struct CasoAttesa {
  const char* nome;
  int stato;
  std::vector<IntestazioneHTTP> intestazioni;
  std::int64_t suggerimento;
};

TEST(ChiediUso, SuggerimentoDaRetryAfter) {
  constexpr std::int64_t massimo = std::numeric_limits<std::int64_t>::max();
  const std::vector<CasoAttesa> casi = {
      {"spazi ai due capi", 429, {{"Retry-After", " 120 "}}, 120},
      {"spazi Unicode ai due capi", 429, {{"Retry-After", "\xE2\x80\x83\t120\xE3\x80\x80"}}, 120},
      {"con l'unità", 429, {{"Retry-After", "120s"}}, 0},
      {"data HTTP", 429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 0},
      {"mancante", 429, {}, 0},
      {"vuoto", 429, {{"Retry-After", ""}}, 0},
      {"negativo", 429, {{"Retry-After", "-5"}}, 0},
      {"con il più", 429, {{"Retry-After", "+7"}}, 7},
      {"solo il segno", 429, {{"Retry-After", "+"}}, 0},
      {"frazione", 429, {{"Retry-After", "1.5"}}, 0},
      {"trattino basso", 429, {{"Retry-After", "1_000"}}, 0},
      {"spazio in mezzo", 429, {{"Retry-After", "1 0"}}, 0},
      {"cifre non ASCII", 429, {{"Retry-After", "\xD9\xA3"}}, 0},
      {"zero", 429, {{"Retry-After", "0"}}, 0},
      {"il massimo esatto", 429, {{"Retry-After", "9223372036854775807"}}, massimo},
      {"appena oltre", 429, {{"Retry-After", "9223372036854775808"}}, massimo},
      {"enorme", 429, {{"Retry-After", "99999999999999999999999999"}}, massimo},
      {"enorme con una lettera in fondo", 429, {{"Retry-After", "99999999999999999999999x"}}, 0},
      {"enorme negativo", 429, {{"Retry-After", "-99999999999999999999999"}}, 0},
      {"503 con 30", 503, {{"Retry-After", "30"}}, 30},
  };
  for (const CasoAttesa& c : casi) {
    SCOPED_TRACE(c.nome);
    ClientFinto client;
    client.stato = c.stato;
    client.intestazioni = c.intestazioni;
    client.corpo = completa;
    const EsitoChiedi e = ChiediUso(client, "https://api.example/u", "tok", "1");
    EXPECT_EQ(e.suggerimento, c.suggerimento);
    EXPECT_EQ(e.codice, c.stato);
    EXPECT_EQ(testoErrore(e.risposta), "HTTP " + std::to_string(c.stato) + " dall'endpoint");
    EXPECT_EQ(client.traccia.lettureCorpo, 0);
    EXPECT_EQ(client.traccia.distrutte, 1);
  }
}

}  // namespace
}  // namespace nucleo
