#include "nucleo/storico.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace nucleo {
namespace {

using namespace std::string_literals;

Punto punto(std::int64_t ora, std::vector<std::pair<std::string, std::int64_t>> percento = {}) {
  return Punto{ora, std::move(percento)};
}

TEST(RigaStorico, TestoEsattoERiletturaUguale) {
  struct Caso {
    const char* nome;
    Punto punto;
    std::string riga;
  };
  const std::vector<Caso> casi = {
      {"nessun limite", punto(1765900000), "{\"ora\":1765900000,\"percento\":{}}\n"},
      {"i limiti nell'ordine del documento",
       punto(1765900060, {{"five_hour", 19},
                          {"seven_day", 45},
                          {"seven_day_sonnet", 2},
                          {"weekly_scoped:Fable", 52}}),
       "{\"ora\":1765900060,\"percento\":{\"five_hour\":19,\"seven_day\":45,"
       "\"seven_day_sonnet\":2,\"weekly_scoped:Fable\":52}}\n"},
      {"oltre 100, sotto zero e un'ora prima del 1970",
       punto(-5, {{"five_hour", 140}, {"seven_day", -3}}),
       "{\"ora\":-5,\"percento\":{\"five_hour\":140,\"seven_day\":-3}}\n"},
      {"un nome di modello con virgolette, a capo e accenti",
       punto(7, {{"weekly_scoped:Pi\xC3\xB9 \"grande\"\n<x>", 1}}),
       "{\"ora\":7,\"percento\":{\"weekly_scoped:Pi\xC3\xB9 "
       "\\\"grande\\\"\\n\\u003cx\\u003e\":1}}\n"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(RigaStorico(c.punto), c.riga);
    const StoriaLetta letta = LeggiStoria(c.riga);
    EXPECT_EQ(letta.punti, Storia{c.punto});
    EXPECT_EQ(letta.scartate, 0u);
    EXPECT_TRUE(letta.aCapoInFondo);
  }
}

TEST(LeggiStoria, LeRigheRotteSiSaltanoLeVicineRestano) {
  const std::string buona1 = RigaStorico(punto(100, {{"five_hour", 1}}));
  const std::string buona2 = RigaStorico(punto(160, {{"five_hour", 2}, {"seven_day", 9}}));
  struct Caso {
    const char* nome;
    std::string testo;
    std::vector<std::int64_t> ore;
    std::size_t scartate;
    bool aCapoInFondo;
  };
  const std::vector<Caso> casi = {
      {"vuoto", "", {}, 0, true},
      {"righe vuote in mezzo", "\n" + buona1 + "\n\n" + buona2, {100, 160}, 0, true},
      {"l'ultima troncata", buona1 + buona2.substr(0, 20), {100}, 1, false},
      {"troncata in mezzo, la seguente attaccata dopo un a capo",
       buona1 + buona2.substr(0, 25) + "\n" + buona2,
       {100, 160},
       1,
       true},
      {"byte a zero di un file non scritto fino in fondo",
       buona1 + std::string(40, '\0') + "\n",
       {100},
       1,
       true},
      {"spazzatura fra due buone", buona1 + "\x8f\xff garbage {]\n" + buona2, {100, 160}, 1, true},
      {"senza ora", "{\"percento\":{\"five_hour\":1}}\n" + buona2, {160}, 1, true},
      {"ora non intera", "{\"ora\":1.5,\"percento\":{}}\n" + buona1, {100}, 1, true},
      {"ora come testo", "{\"ora\":\"100\",\"percento\":{}}\n" + buona1, {100}, 1, true},
      {"un percento null", "{\"ora\":5,\"percento\":{\"five_hour\":null}}\n", {}, 1, true},
      {"un percento con la virgola", "{\"ora\":5,\"percento\":{\"five_hour\":1.5}}\n", {}, 1, true},
      {"percento non oggetto", "{\"ora\":5,\"percento\":[1]}\n", {}, 1, true},
      {"due oggetti sulla stessa riga", "{\"ora\":5}{\"ora\":6}\n" + buona1, {100}, 1, true},
      {"null", "null\n" + buona1, {100}, 1, true},
      {"a capo di Windows: resta buona", "{\"ora\":5,\"percento\":{}}\r\n", {5}, 0, true},
      {"chiavi sconosciute e senza percento: si tengono",
       "{\"nuovo\":[1,{}],\"ora\":5}\n",
       {5},
       0,
       true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const StoriaLetta letta = LeggiStoria(c.testo);
    std::vector<std::int64_t> ore;
    for (const Punto& p : letta.punti)
      ore.push_back(p.Ora);
    EXPECT_EQ(ore, c.ore);
    EXPECT_EQ(letta.scartate, c.scartate);
    EXPECT_EQ(letta.aCapoInFondo, c.aCapoInFondo);
  }
}

TEST(LeggiStoria, ChiaveRipetutaPrendeLUltimoValoreAlPrimoPosto) {
  const StoriaLetta letta =
      LeggiStoria("{\"ora\":5,\"percento\":{\"a\":1,\"b\":2,\"a\":3},\"ora\":6}\n");
  EXPECT_EQ(letta.punti, Storia{punto(6, {{"a", 3}, {"b", 2}})});
}

// Un adesso a 300 secondi dall'inizio di un quarto d'ora: il confine delle 6 ore e quello degli
// 8 giorni cadono a metà di un quarto.
constexpr std::int64_t adesso = 2'000'000 * PassoStoricoRado + 300;

TEST(Compatta, AiConfiniDelleSeiOreEDegliOttoGiorni) {
  struct Caso {
    const char* nome;
    std::vector<std::int64_t> eta;  // in secondi prima di adesso
    std::vector<std::int64_t> tenute;
  };
  const std::int64_t h6 = StoricoFitto;
  const std::int64_t g8 = StoricoMassimo;
  // I quarti d'ora, in età: (h6 - 600, h6 + 300], (h6 + 300, h6 + 1200], …; (g8 - 600, g8 + 300].
  const std::vector<Caso> casi = {
      {"le ultime 6 ore tutte, 6 ore esatte comprese",
       {h6, h6 - 1, h6 - 60, 60, 0},
       {h6, h6 - 1, h6 - 60, 60, 0}},
      {"un quarto a cavallo delle 6 ore: la parte vecchia tiene il suo primo, la nuova tutto",
       {h6 + 299, h6 + 60, h6 + 1, h6},
       {h6 + 299, h6}},
      {"quarti vecchi diversi: uno per ciascuno, il confine fra due al secondo",
       {h6 + 1201, h6 + 301, h6 + 300, h6 + 299},
       {h6 + 1201, h6 + 301, h6 + 300}},
      {"in un quarto vecchio resta il primo, non l'ultimo",
       {h6 + 3000, h6 + 2900, h6 + 2800},
       {h6 + 3000}},
      {"8 giorni esatti si tengono", {g8}, {g8}},
      {"un secondo oltre gli 8 giorni si toglie", {g8 + 1}, {}},
      {"un quarto il cui primo punto ha più di 8 giorni se ne va tutto",
       {g8 + 300, g8 + 1, g8},
       {}},
      {"il quarto dopo comincia dentro gli 8 giorni", {g8 + 301, g8 - 599}, {g8 - 599}},
      {"molto vecchi", {g8 * 10}, {}},
      {"fino a 5 minuti avanti si tiene, oltre no",
       {-StoricoFuturo, -StoricoFuturo - 1, -3600, -3 * 86400},
       {-StoricoFuturo}},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    Storia storia;
    for (const std::int64_t e : c.eta)
      storia.push_back(punto(adesso - e));
    std::vector<std::int64_t> tenute;
    for (const Punto& p : Compatta(storia, adesso))
      tenute.push_back(adesso - p.Ora);
    // Si confrontano in ordine d'ora, dal più vecchio.
    std::vector<std::int64_t> attese = c.tenute;
    std::sort(attese.begin(), attese.end(), std::greater<>());
    EXPECT_EQ(tenute, attese);
  }
}

TEST(Compatta, RimetteInOrdineDOraEAOraUgualeTieneLArrivo) {
  const Storia storia = {punto(adesso - 10, {{"x", 1}}), punto(adesso - 50),
                         punto(adesso - 10, {{"x", 2}})};
  EXPECT_EQ(Compatta(storia, adesso), (Storia{punto(adesso - 50), punto(adesso - 10, {{"x", 1}}),
                                              punto(adesso - 10, {{"x", 2}})}));
}

TEST(Compatta, UnFileARovescioTornaInOrdineStabile) {
  // Dal più recente al più vecchio, due punti per ora: ogni coppia resta nel suo ordine d'arrivo.
  Storia storia;
  for (std::int64_t eta = 0; eta < 3 * 3600; eta += 30) {
    storia.push_back(punto(adesso - eta, {{"x", 1}}));
    storia.push_back(punto(adesso - eta, {{"x", 2}}));
  }
  const Storia compattata = Compatta(storia, adesso);
  ASSERT_EQ(compattata.size(), storia.size());
  for (std::size_t i = 0; i < compattata.size(); i += 2) {
    EXPECT_EQ(compattata[i].Ora, adesso - 3 * 3600 + 30 + static_cast<std::int64_t>(i / 2) * 30);
    EXPECT_EQ(compattata[i].Percento.front().second, 1);
    EXPECT_EQ(compattata[i + 1].Ora, compattata[i].Ora);
    EXPECT_EQ(compattata[i + 1].Percento.front().second, 2);
  }
}

// Ogni ora che una riga può portare, con ogni adesso: nessun conto esce dall'intero o da
// <chrono> (le prove girano anche con UndefinedBehaviorSanitizer), e restano solo le ore vere.
TEST(Compatta, OreEstremeNeLetteNeServite) {
  constexpr std::int64_t minimo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t massimo = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::int64_t> ore = {minimo,
                                         minimo + 1,
                                         -1,
                                         0,
                                         OraMinimaStorico - 1,
                                         OraMinimaStorico,
                                         adesso,
                                         OraMassimaStorico,
                                         OraMassimaStorico + 1,
                                         253402300800 + 86400,  // l'anno 10000
                                         massimo - 1,
                                         massimo};
  std::string testo;
  for (const std::int64_t ora : ore)
    testo += "{\"ora\":" + std::to_string(ora) + ",\"percento\":{\"five_hour\":1}}\n";
  const StoriaLetta letta = LeggiStoria(testo);
  ASSERT_EQ(letta.punti.size(), ore.size());
  for (const std::int64_t ora : ore) {
    SCOPED_TRACE(ora);
    const Storia tenuta = Compatta(letta.punti, ora);
    for (const Punto& p : tenuta) {
      EXPECT_GE(p.Ora, OraMinimaStorico);
      EXPECT_LE(p.Ora, OraMassimaStorico);
    }
    // Il documento con l'ora come la scrive il programma: i secondi passano per l'orologio.
    const std::string documento = DocumentoStorico(tenuta, [](std::int64_t s) {
      return std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(IstanteDi(s).time_since_epoch())
              .count());
    });
    EXPECT_EQ(documento.find('-'), std::string::npos);
  }
  // Con l'adesso di un giro vero resta il solo punto di adesso.
  EXPECT_EQ(Compatta(letta.punti, adesso), (Storia{punto(adesso, {{"five_hour", 1}})}));
  // Adesso alla fine delle ore possibili: l'anno 10000 e oltre restano fuori.
  const Storia allaFine = Compatta(letta.punti, massimo);
  ASSERT_EQ(allaFine.size(), 1u);
  EXPECT_EQ(allaFine.front().Ora, OraMassimaStorico);
}

TEST(IstanteDi, SiFermaAgliEstremiDellOrologio) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const auto secondiDi = [](std::chrono::system_clock::time_point t) {
    return duration_cast<seconds>(t.time_since_epoch()).count();
  };
  EXPECT_EQ(secondiDi(IstanteDi(adesso)), adesso);
  EXPECT_EQ(secondiDi(IstanteDi(-5)), -5);
  const std::int64_t fine =
      duration_cast<seconds>(std::chrono::system_clock::duration::max()).count();
  const std::int64_t inizio =
      duration_cast<seconds>(std::chrono::system_clock::duration::min()).count();
  for (const std::int64_t s : {OraMassimaStorico, std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(s);
    const std::int64_t tornato = secondiDi(IstanteDi(s));
    EXPECT_GT(tornato, adesso);
    EXPECT_LE(tornato, fine);
    EXPECT_GE(tornato, std::min(s, fine - 1));
  }
  const std::int64_t tornato = secondiDi(IstanteDi(std::numeric_limits<std::int64_t>::min()));
  EXPECT_LT(tornato, 0);
  EXPECT_GE(tornato, inizio);
}

// Il file si compatta di rado e si rilegge ogni tanto: quel che tiene deve essere lo stesso che
// avrebbe tenuto compattando a ogni giro.
TEST(Compatta, AOgniGiroOUnaVoltaSolaStessaStoria) {
  std::mt19937 caso(19);
  std::uniform_int_distribution<std::int64_t> passo(20, 130);
  Storia tutta;
  Storia aOgniGiro;
  std::int64_t ora = adesso - 10 * 86400;
  for (int giro = 0; ora < adesso; ++giro) {
    ora += passo(caso);
    tutta.push_back(punto(ora, {{"five_hour", giro % 101}}));
    aOgniGiro.push_back(tutta.back());
    aOgniGiro = Compatta(std::move(aOgniGiro), ora);
    if (giro % 997 == 0) {
      ASSERT_EQ(aOgniGiro, Compatta(tutta, ora)) << "giro " << giro;
    }
  }
  const Storia unaVolta = Compatta(tutta, ora);
  EXPECT_EQ(aOgniGiro, unaVolta);
  // Le ultime 6 ore intere; prima, un punto per quarto d'ora fino a 8 giorni (i giri distano
  // meno di un quarto d'ora, quindi nessun quarto resta vuoto).
  std::size_t fitti = 0;
  for (const Punto& p : tutta)
    fitti += ora - p.Ora <= StoricoFitto ? 1 : 0;
  std::size_t radi = 0;
  for (const Punto& p : unaVolta)
    radi += ora - p.Ora > StoricoFitto ? 1 : 0;
  EXPECT_EQ(unaVolta.size() - radi, fitti);
  EXPECT_NEAR(static_cast<double>(radi),
              static_cast<double>(StoricoMassimo - StoricoFitto) / PassoStoricoRado, 1.0);
}

TEST(DocumentoStorico, TestoEsatto) {
  // Non "T" + …: GCC 12 a -O3 vi vede un memcpy sovrapposto che non c'è.
  const auto testoOra = [](std::int64_t ora) {
    return std::string("T").append(std::to_string(ora));
  };
  EXPECT_EQ(DocumentoStorico({}, testoOra), "{\"punti\":[]}\n");
  EXPECT_EQ(DocumentoStorico({punto(60, {{"five_hour", 19}, {"seven_day", 45}}), punto(120),
                              punto(180, {{"weekly_scoped:A\"b", 3}})},
                             testoOra),
            "{\"punti\":[{\"ora\":\"T60\",\"five_hour\":19,\"seven_day\":45},{\"ora\":\"T120\"},"
            "{\"ora\":\"T180\",\"weekly_scoped:A\\\"b\":3}]}\n");
}

}  // namespace
}  // namespace nucleo
