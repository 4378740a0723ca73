#include "nucleo/json_lettore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nucleo {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

Risposta fatta(double u5, std::string r5, double u7, std::string r7) {
  Risposta r;
  r.FiveHour = {u5, std::move(r5)};
  r.SevenDay = {u7, std::move(r7)};
  return r;
}

// I soli valori: se una chiave c'era lo guarda la prova sua.
Risposta valori(Risposta r) {
  r.FiveHour.Presente = r.SevenDay.Presente = false;
  return r;
}

// Si decodifica sempre a partire da una risposta vuota: quel che null o una chiave mancante
// lasciano com'era.
const Risposta prima = fatta(0, "", 0, "");

struct CasoRisposta {
  const char* nome;
  std::string json;
  std::optional<Risposta> atteso;  // nullopt: deve fallire
};

TEST(DecodificaRisposta, TabellaDeiCasi) {
  const std::string profondo = "{\"x\":" + std::string(1 << 20, '[') + std::string(1 << 20, ']') +
                               ",\"five_hour\":{\"resets_at\":\"p\"}}";
  const std::vector<CasoRisposta> casi = {
      {"completa",
       R"({"five_hour":{"utilization":40,"resets_at":"2025-01-01T10:00:00Z"},
           "seven_day":{"utilization":12.5,"resets_at":"2025-01-05T00:00:00Z"}})",
       fatta(40.0, "2025-01-01T10:00:00Z", 12.5, "2025-01-05T00:00:00Z")},
      {"chiavi in maiuscolo", R"({"FIVE_HOUR":{"UTILIZATION":1,"Resets_At":"a"},"Seven_Day":{}})",
       fatta(1, "a", 0, "")},
      {"null lascia com'era",
       R"({"five_hour":{"utilization":null,"resets_at":null},"seven_day":null})", prima},
      {"null in cima", " null ", prima},
      {"chiave ripetuta: l'oggetto dopo aggiorna chiave per chiave",
       R"({"five_hour":{"utilization":1,"resets_at":"a"},"five_hour":{"utilization":2},
           "five_hour":{"resets_at":null},"seven_day":{"resets_at":"b","resets_at":"c"}})",
       fatta(2, "a", 0, "c")},
      {"chiavi sconosciute di ogni tipo",
       R"({"altro":[1,-0.5e-3,{"a":[]},"s",true,false,null,{}],"five_hour":{"x":{"y":[1E+2]}},
           "nome":"five_hour","utilization":"no","z":1e400})",
       prima},
      {"testo dopo il primo valore non si guarda",
       R"({"seven_day":{"resets_at":"x"}} <html>{"five_hour":{"resets_at":"no"}})",
       fatta(0, "", 0, "x")},
      {"spazio bianco JSON prima", " \t\r\n{\"five_hour\":{\"utilization\":0.5}}",
       fatta(0.5, "", 0, "")},
      {"numero troppo piccolo diventa zero", R"({"five_hour":{"utilization":1e-400}})",
       fatta(0, "", 0, "")},
      {"il double più grande", R"({"five_hour":{"utilization":-1.7976931348623157e308}})",
       fatta(-1.7976931348623157e308, "", 0, "")},
      {"escape", R"({"five_hour":{"resets_at":"\"\\\/\b\f\n\r\t\u00e8\u20AC\ud83d\ude00\u0000"}})",
       fatta(0, std::string("\"\\/\b\f\n\r\t\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80\0", 18), 0, "")},
      {"surrogati spaiati",
       R"({"five_hour":{"resets_at":"\uD800x\uDC00\uD800\u0041\uDBFF\uD800\uDC00"}})",
       fatta(0, fffd + "x" + fffd + fffd + "A" + fffd + "\xF0\x90\x80\x80", 0, "")},
      {"surrogato alto in fondo", R"({"five_hour":{"resets_at":"\ud83d"}})", fatta(0, fffd, 0, "")},
      {"UTF-8 non valido",
       "{\"five_hour\":{\"resets_at\":\"\xFF"
       "a\xC0\xAF\xED\xA0\x80\xE2\x82\"},"
       "\"seven_day\":{\"resets_at\":\"\xC3\xA8\xF0\x9F\x98\x80\xF4\x90\x80\x80\"}}",
       fatta(0, fffd + "a" + fffd + fffd + fffd + fffd + fffd + fffd + fffd, 0,
             "\xC3\xA8\xF0\x9F\x98\x80" + fffd + fffd + fffd + fffd)},
      {"chiave con UTF-8 non valido non combacia", "{\"five_hour\xFF\":{\"resets_at\":\"a\"}}",
       prima},
      {"annidamento profondo in una chiave ignorata", profondo, fatta(0, "p", 0, "")},

      {"vuoto", "", std::nullopt},
      {"solo spazio", " \n", std::nullopt},
      {"BOM", "\xEF\xBB\xBF{}", std::nullopt},
      {"HTML", "<html><body>Errore</body></html>", std::nullopt},
      {"array in cima", "[]", std::nullopt},
      {"testo in cima", R"("five_hour")", std::nullopt},
      {"numero in cima", "1", std::nullopt},
      {"array per five_hour", R"({"five_hour":[]})", std::nullopt},
      {"testo per utilization", R"({"five_hour":{"utilization":"40"}})", std::nullopt},
      {"booleano per utilization", R"({"five_hour":{"utilization":true}})", std::nullopt},
      {"numero per resets_at", R"({"five_hour":{"resets_at":1}})", std::nullopt},
      {"tipo sbagliato dopo campi buoni",
       R"({"five_hour":{"resets_at":"a"},"seven_day":{"utilization":{}}})", std::nullopt},
      {"numero troppo grande", R"({"five_hour":{"utilization":1e400}})", std::nullopt},
      {"numero troppo grande con esponente negativo",
       "{\"five_hour\":{\"utilization\":1" + std::string(400, '0') + "e-5}}", std::nullopt},
      {"negativo troppo grande", R"({"seven_day":{"utilization":-1.8e308}})", std::nullopt},
      {"troncato", R"({"five_hour":{"utilization":4)", std::nullopt},
      {"oggetto non chiuso", R"({"five_hour":{}, )", std::nullopt},
      {"virgola finale in una chiave ignorata", R"({"x":[1,2,],"five_hour":{}})", std::nullopt},
      {"virgola finale nell'oggetto", R"({"five_hour":{},})", std::nullopt},
      {"zero in testa in una chiave ignorata", R"({"x":01})", std::nullopt},
      {"zero in testa in un campo", R"({"five_hour":{"utilization":-01}})", std::nullopt},
      {"numeri malformati", R"({"x":[1.]})", std::nullopt},
      {"punto senza cifre davanti", R"({"x":.5})", std::nullopt},
      {"più davanti", R"({"x":+1})", std::nullopt},
      {"esponente senza cifre", R"({"x":1e+})", std::nullopt},
      {"NaN", R"({"five_hour":{"utilization":NaN}})", std::nullopt},
      {"carattere di controllo in una stringa ignorata", "{\"x\":\"a\nb\"}", std::nullopt},
      {"carattere di controllo in una chiave", "{\"a\tb\":1}", std::nullopt},
      {"escape non valido", R"({"x":"\x41"})", std::nullopt},
      {"\\u con cifre non esadecimali", R"({"x":"\u12G4"})", std::nullopt},
      {"\\u troncato", R"({"x":"\u12"})", std::nullopt},
      {"parola sbagliata", R"({"x":tru})", std::nullopt},
      {"apici singoli", R"({'five_hour':{}})", std::nullopt},
      {"due punti mancanti", R"({"five_hour" {}})", std::nullopt},
      {"commento", R"({/* no */})", std::nullopt},
      {"annidamento profondo non chiuso", "{\"x\":" + std::string(1 << 20, '['), std::nullopt},
      {"annidamento profondo di oggetti non chiuso",
       [] {
         std::string s = "{\"x\":";
         for (int i = 0; i < 200000; ++i)
           s += "{\"a\":";
         return s;
       }(),
       std::nullopt},
  };
  for (const CasoRisposta& c : casi) {
    SCOPED_TRACE(c.nome);
    const Esito<Risposta> e = DecodificaRisposta(c.json);
    if (c.atteso) {
      ASSERT_EQ(ErroreDi(e), nullptr) << ErroreDi(e)->Testo();
      EXPECT_EQ(valori(std::get<Risposta>(e)), *c.atteso);
    } else {
      ASSERT_NE(ErroreDi(e), nullptr);
      EXPECT_FALSE(ErroreDi(e)->Testo().empty());
    }
  }
}

// Una finestra null conta come nominata: così si distingue una finestra non cominciata da una
// risposta d'altro schema.
TEST(DecodificaRisposta, QualiFinestreNomina) {
  const struct {
    const char* json;
    bool cinqueOre, setteGiorni;
  } casi[] = {
      {"{}", false, false},
      {"null", false, false},
      {R"({"five_hour":null})", true, false},
      {R"({"SEVEN_DAY":{},"five_hour":{"resets_at":null}})", true, true},
      {R"({"x":{"five_hour":{},"seven_day":null},"seven_day_opus":{}})", false, false},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.json);
    const Esito<Risposta> e = DecodificaRisposta(c.json);
    ASSERT_EQ(ErroreDi(e), nullptr);
    const Risposta& r = std::get<Risposta>(e);
    EXPECT_EQ(r.FiveHour.Presente, c.cinqueOre);
    EXPECT_EQ(r.SevenDay.Presente, c.setteGiorni);
  }
}

TEST(DecodificaRisposta, UtilizationEsatto) {
  const Esito<Risposta> e =
      DecodificaRisposta(R"({"five_hour":{"utilization":0.1},"seven_day":{"utilization":-0}})");
  ASSERT_EQ(ErroreDi(e), nullptr);
  const Risposta& r = std::get<Risposta>(e);
  EXPECT_EQ(r.FiveHour.Utilization, 0.1);
  EXPECT_TRUE(std::signbit(r.SevenDay.Utilization));
}

struct CasoCredenziali {
  const char* nome;
  std::string json;
  std::optional<std::string> atteso;  // nullopt: deve fallire
};

TEST(DecodificaCredenziali, TabellaDeiCasi) {
  const std::vector<CasoCredenziali> casi = {
      {"semplice", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-abc","refreshToken":"r"}})",
       "sk-ant-oat01-abc"},
      {"spazio JSON attorno", " \r\n\t{\"claudeAiOauth\":{\"accessToken\":\"t\"}}\n\n ", "t"},
      {"chiavi in maiuscolo", R"({"CLAUDEAIOAUTH":{"ACCESSTOKEN":"T"}})", "T"},
      {"oggetto vuoto", "{}", ""},
      {"null in cima", "null", ""},
      {"token null", R"({"claudeAiOauth":{"accessToken":null}})", ""},
      {"token vuoto", R"({"claudeAiOauth":{"accessToken":""}})", ""},
      {"chiave ripetuta",
       R"({"claudeAiOauth":{"accessToken":"a"},"claudeAiOauth":{"expiresAt":1},
           "claudeAiOauth":null})",
       "a"},
      {"token ripetuto", R"({"claudeAiOauth":{"accessToken":"a","ACCESSTOKEN":"b"}})", "b"},
      {"altre chiavi a ogni profondità",
       R"({"mcpOAuth":{"x":{"accessToken":"no"}},"claudeAiOauth":{"scopes":["a","b"],
           "subscriptionType":"max","accessToken":"t"},"accessToken":"no"})",
       "t"},
      {"escape nel token", R"({"claudeAiOauth":{"accessToken":"a\u0062\/c"}})", "ab/c"},

      {"vuoto", "", std::nullopt},
      {"solo spazio", "  \n", std::nullopt},
      {"BOM", "\xEF\xBB\xBF{\"claudeAiOauth\":{\"accessToken\":\"t\"}}", std::nullopt},
      {"testo dopo", R"({"claudeAiOauth":{"accessToken":"t"}} x)", std::nullopt},
      {"secondo valore dopo", R"({"claudeAiOauth":{"accessToken":"t"}}{})", std::nullopt},
      {"null seguito da lettere", "nullo", std::nullopt},
      {"spazio non JSON dopo", "{}\xC2\xA0", std::nullopt},
      {"troncato", R"({"claudeAiOauth":{"accessToken":"t")", std::nullopt},
      {"array in cima", R"([{"claudeAiOauth":{"accessToken":"t"}}])", std::nullopt},
      {"array per claudeAiOauth", R"({"claudeAiOauth":[{"accessToken":"t"}]})", std::nullopt},
      {"testo per claudeAiOauth", R"({"claudeAiOauth":"t"})", std::nullopt},
      {"numero per accessToken", R"({"claudeAiOauth":{"accessToken":123}})", std::nullopt},
      {"sintassi rotta in una chiave ignorata", R"({"claudeAiOauth":{"accessToken":"t"},"x":[1,]})",
       std::nullopt},
  };
  for (const CasoCredenziali& c : casi) {
    SCOPED_TRACE(c.nome);
    const Esito<Credenziali> e = DecodificaCredenziali(c.json);
    if (c.atteso) {
      ASSERT_EQ(ErroreDi(e), nullptr) << ErroreDi(e)->Testo();
      EXPECT_EQ(std::get<Credenziali>(e).ClaudeAiOauth.AccessToken, *c.atteso);
    } else {
      ASSERT_NE(ErroreDi(e), nullptr);
      EXPECT_FALSE(ErroreDi(e)->Testo().empty());
    }
  }
}

// I documenti che il servizio scrive si rileggono nel record da cui vengono.
TEST(DecodificaDocumenti, AndataERitorno) {
  // Costruiti campo per campo: gli inizializzatori fra graffe con optional fanno dare a GCC -O3
  // un falso "forse non inizializzato".
  std::vector<Uso> usi(3, UsoIniziale());
  usi[1].Sessione5h.Percento = 42;
  usi[1].Sessione5h.SiAzzera = "2025-03-01T15:00:00Z";
  usi[1].Settimana.Percento = -7;
  usi[1].Lavorando = true;
  usi[1].Aggiornato = "2025-03-01T10:00:00+01:00";
  usi[1].Stato = "ok";
  usi[2].Sessione5h.Percento = INT64_MIN;
  usi[2].Sessione5h.SiAzzera = "\"\n\xC3\xA8";
  usi[2].Settimana.Percento = INT64_MAX;
  usi[2].Settimana.SiAzzera = "";
  usi[2].Aggiornato = "";
  usi[2].Stato = "troppe_richieste";
  for (const Uso& u : usi) {
    const Esito<Uso> e = DecodificaDocumentoUso(DocumentoUso(u));
    ASSERT_EQ(ErroreDi(e), nullptr) << ErroreDi(e)->Testo();
    EXPECT_EQ(std::get<Uso>(e), u) << DocumentoUso(u);
  }
  const Diagnostica d{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json", "2.1.14", "10:42"};
  const Esito<Diagnostica> e = DecodificaDocumentoDiagnostica(DocumentoDiagnostica(d));
  ASSERT_EQ(ErroreDi(e), nullptr) << ErroreDi(e)->Testo();
  EXPECT_EQ(std::get<Diagnostica>(e), d);
}

TEST(DecodificaDocumenti, TipiSbagliatiERegoleDiLettura) {
  const struct {
    const char* json;
    std::optional<Uso> atteso;  // nullopt: deve fallire
  } casi[] = {
      {"{}", UsoIniziale()},
      {R"({"sessione_5h":{"percento":5},"stato":"ok","altro":[1]})",
       Uso{{5, std::nullopt}, {}, false, std::nullopt, "ok"}},
      {R"({"lavorando":null,"aggiornato":null})", UsoIniziale()},
      {R"({"sessione_5h":{"percento":1.5}})", std::nullopt},
      {R"({"sessione_5h":{"percento":1e2}})", std::nullopt},
      {R"({"sessione_5h":{"percento":9223372036854775808}})", std::nullopt},
      {R"({"lavorando":"si"})", std::nullopt},
      {R"({"lavorando":1})", std::nullopt},
      {R"({"stato":3})", std::nullopt},
      {R"({"settimana":"x"})", std::nullopt},
      {R"({} {})", std::nullopt},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.json);
    const Esito<Uso> e = DecodificaDocumentoUso(c.json);
    if (c.atteso) {
      ASSERT_EQ(ErroreDi(e), nullptr) << ErroreDi(e)->Testo();
      EXPECT_EQ(std::get<Uso>(e), *c.atteso);
    } else {
      EXPECT_NE(ErroreDi(e), nullptr);
    }
  }
  EXPECT_NE(ErroreDi(DecodificaDocumentoDiagnostica(R"({"credenziali_trovate":"vero"})")), nullptr);
  EXPECT_NE(ErroreDi(DecodificaDocumentoDiagnostica(R"({"ip":null,"versione":2})")), nullptr);
}

}  // namespace
}  // namespace nucleo
