#include "nucleo/json_lettore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace nucleo {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

Risposta fatta(double u5, std::string r5, double u7, std::string r7) {
  return {{u5, std::move(r5)}, {u7, std::move(r7)}};
}

// I soli valori: se una chiave c'era lo guarda la prova sua.
Risposta valori(Risposta r) {
  r.FiveHour.Presente = r.SevenDay.Presente = false;
  return r;
}

// Si decodifica sempre sopra un valore già pieno, per vedere cosa resta com'era.
const Risposta prima = fatta(7, "prima5", 8, "prima7");

struct CasoRisposta {
  const char* nome;
  std::string json;
  std::optional<Risposta> atteso;  // nullopt: deve fallire e lasciare `prima` com'era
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
       fatta(1, "a", 8, "prima7")},
      {"null lascia com'era",
       R"({"five_hour":{"utilization":null,"resets_at":null},"seven_day":null})", prima},
      {"null in cima", " null ", prima},
      {"chiave ripetuta: l'oggetto dopo aggiorna chiave per chiave",
       R"({"five_hour":{"utilization":1,"resets_at":"a"},"five_hour":{"utilization":2},
           "five_hour":{"resets_at":null},"seven_day":{"resets_at":"b","resets_at":"c"}})",
       fatta(2, "a", 8, "c")},
      {"chiavi sconosciute di ogni tipo",
       R"({"altro":[1,-0.5e-3,{"a":[]},"s",true,false,null,{}],"five_hour":{"x":{"y":[1E+2]}},
           "nome":"five_hour","utilization":"no","z":1e400})",
       prima},
      {"testo dopo il primo valore non si guarda",
       R"({"seven_day":{"resets_at":"x"}} <html>{"five_hour":{"resets_at":"no"}})",
       fatta(7, "prima5", 8, "x")},
      {"spazio bianco JSON prima", " \t\r\n{\"five_hour\":{\"utilization\":0.5}}",
       fatta(0.5, "prima5", 8, "prima7")},
      {"numero troppo piccolo diventa zero", R"({"five_hour":{"utilization":1e-400}})",
       fatta(0, "prima5", 8, "prima7")},
      {"il double più grande", R"({"five_hour":{"utilization":-1.7976931348623157e308}})",
       fatta(-1.7976931348623157e308, "prima5", 8, "prima7")},
      {"escape", R"({"five_hour":{"resets_at":"\"\\\/\b\f\n\r\t\u00e8\u20AC\ud83d\ude00\u0000"}})",
       fatta(7, std::string("\"\\/\b\f\n\r\t\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80\0", 18), 8,
             "prima7")},
      {"surrogati spaiati",
       R"({"five_hour":{"resets_at":"\uD800x\uDC00\uD800\u0041\uDBFF\uD800\uDC00"}})",
       fatta(7, fffd + "x" + fffd + fffd + "A" + fffd + "\xF0\x90\x80\x80", 8, "prima7")},
      {"surrogato alto in fondo", R"({"five_hour":{"resets_at":"\ud83d"}})",
       fatta(7, fffd, 8, "prima7")},
      {"UTF-8 non valido",
       "{\"five_hour\":{\"resets_at\":\"\xFF"
       "a\xC0\xAF\xED\xA0\x80\xE2\x82\"},"
       "\"seven_day\":{\"resets_at\":\"\xC3\xA8\xF0\x9F\x98\x80\xF4\x90\x80\x80\"}}",
       fatta(7, fffd + "a" + fffd + fffd + fffd + fffd + fffd + fffd + fffd, 8,
             "\xC3\xA8\xF0\x9F\x98\x80" + fffd + fffd + fffd + fffd)},
      {"chiave con UTF-8 non valido non combacia", "{\"five_hour\xFF\":{\"resets_at\":\"a\"}}",
       prima},
      {"annidamento profondo in una chiave ignorata", profondo, fatta(7, "p", 8, "prima7")},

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
    Risposta r = prima;
    const ForseErrore e = DecodificaRisposta(c.json, r);
    if (c.atteso) {
      EXPECT_FALSE(e) << e->Testo();
      EXPECT_EQ(valori(r), *c.atteso);
    } else {
      ASSERT_TRUE(e);
      EXPECT_FALSE(e->Testo().empty());
      EXPECT_EQ(r, prima);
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
    Risposta r;
    ASSERT_FALSE(DecodificaRisposta(c.json, r));
    EXPECT_EQ(r.FiveHour.Presente, c.cinqueOre);
    EXPECT_EQ(r.SevenDay.Presente, c.setteGiorni);
  }
}

TEST(DecodificaRisposta, UtilizationEsatto) {
  Risposta r;
  ASSERT_FALSE(
      DecodificaRisposta(R"({"five_hour":{"utilization":0.1},"seven_day":{"utilization":-0}})", r));
  EXPECT_EQ(r.FiveHour.Utilization, 0.1);
  EXPECT_TRUE(std::signbit(r.SevenDay.Utilization));
}

struct CasoCredenziali {
  const char* nome;
  std::string json;
  std::optional<std::string> atteso;  // nullopt: deve fallire e lasciare il token com'era
};

TEST(DecodificaCredenziali, TabellaDeiCasi) {
  const std::vector<CasoCredenziali> casi = {
      {"semplice", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-abc","refreshToken":"r"}})",
       "sk-ant-oat01-abc"},
      {"spazio JSON attorno", " \r\n\t{\"claudeAiOauth\":{\"accessToken\":\"t\"}}\n\n ", "t"},
      {"chiavi in maiuscolo", R"({"CLAUDEAIOAUTH":{"ACCESSTOKEN":"T"}})", "T"},
      {"oggetto vuoto", "{}", "prima"},
      {"null in cima", "null", "prima"},
      {"token null", R"({"claudeAiOauth":{"accessToken":null}})", "prima"},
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
    credenziali cr;
    cr.ClaudeAiOauth.AccessToken = "prima";
    const ForseErrore e = DecodificaCredenziali(c.json, cr);
    if (c.atteso) {
      EXPECT_FALSE(e) << e->Testo();
      EXPECT_EQ(cr.ClaudeAiOauth.AccessToken, *c.atteso);
    } else {
      ASSERT_TRUE(e);
      EXPECT_FALSE(e->Testo().empty());
      EXPECT_EQ(cr.ClaudeAiOauth.AccessToken, "prima");
    }
  }
}

}  // namespace
}  // namespace nucleo
