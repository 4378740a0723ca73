#include "nucleo/motore.h"

#include "nucleo/documenti.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

namespace nucleo {
namespace {

using std::chrono::seconds;
using Chiamate = std::vector<std::string>;

constexpr std::int64_t minimo64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t massimo64 = std::numeric_limits<std::int64_t>::max();

const Chiamate tutteLeChiamate = {"Lavorando", "Chiave", "Versione", "Chiedi", "Adesso"};
const Chiamate finoAChiedi = {"Lavorando", "Chiave", "Versione", "Chiedi"};

Risposta rispostaDiProva() {
  return Risposta{
      {12.5, "2025-03-01T15:00:00.5+00:00"}, {-0.5, "2025-03-05T00:00:00+00:00"}, {}, {}, {}};
}

EsitoChiedi riuscita() {
  return EsitoChiedi{rispostaDiProva(), 200, 0};
}

EsitoChiedi fallita(std::int64_t stato, std::int64_t suggerimento = 0) {
  return EsitoChiedi{Errore("risposta inattesa"), stato, suggerimento};
}

// Un motore con collaboratori finti che annotano l'ordine delle chiamate.
class MotoreTest : public ::testing::Test {
 protected:
  MotoreTest() { m = nuovoMotore(); }

  // Un motore appena costruito, con il contatore a zero.
  Motore nuovoMotore() {
    Motore nuovo;
    nuovo.Chiave = [this] {
      chiamate.push_back("Chiave");
      return chiave;
    };
    nuovo.Versione = [this] {
      chiamate.push_back("Versione");
      return std::string("2.0.14");
    };
    nuovo.Chiedi = [this](const std::string& c, const std::string& v) {
      chiamate.push_back("Chiedi");
      argomenti = {c, v};
      return chiedi;
    };
    nuovo.Lavorando = [this] {
      chiamate.push_back("Lavorando");
      return lavorando;
    };
    nuovo.Adesso = [this] {
      chiamate.push_back("Adesso");
      return std::string("2025-03-01T10:00:00+01:00");
    };
    return nuovo;
  }

  // Un giro con le chiamate azzerate prima, perché ogni giro si controlli da solo.
  EsitoGiro giro(const std::optional<Uso>& precedente = std::nullopt) {
    chiamate.clear();
    return m.Giro(precedente);
  }

  Motore m;
  Chiamate chiamate;
  Chiamate argomenti;
  Esito<std::string> chiave = std::string("tok-1");
  EsitoChiedi chiedi = riuscita();
  bool lavorando = true;
};

TEST_F(MotoreTest, GiroRiuscito) {
  const EsitoGiro e = giro();
  EXPECT_EQ(chiamate, tutteLeChiamate);
  EXPECT_EQ(argomenti, (Chiamate{"tok-1", "2.0.14"}));
  EXPECT_EQ(e.attesa, seconds{60});
  EXPECT_EQ(m.ErroriDiFila(), 0);
  EXPECT_EQ(e.errore, std::nullopt);
  EXPECT_EQ(e.uso, (Uso{{13, "2025-03-01T15:00:00.5+00:00"},
                        {-1, "2025-03-05T00:00:00+00:00"},
                        true,
                        "2025-03-01T10:00:00+01:00",
                        "ok"}));
}

TEST_F(MotoreTest, ChiaveMancanteAlPrimoGiro) {
  chiave = Errore("file delle credenziali assente");
  lavorando = true;
  const EsitoGiro e = giro();
  EXPECT_EQ(chiamate, (Chiamate{"Lavorando", "Chiave"}));
  EXPECT_EQ(e.uso, (Uso{{}, {}, true, std::nullopt, "errore"}));
  EXPECT_EQ(e.attesa, seconds{60});
  EXPECT_EQ(m.ErroriDiFila(), 1);
}

// Ogni modo di fallire, con e senza un record precedente: cambiano solo attività e stato.
TEST_F(MotoreTest, GiriFalliti) {
  struct Caso {
    const char* nome;
    bool chiaveFallisce;
    EsitoChiedi chiedi;
    std::string_view stato;
    seconds attesa;
    Chiamate chiamate;
  };
  const std::vector<Caso> casi = {
      {"chiave mancante", true, riuscita(), StatoErrore, seconds{60}, {"Lavorando", "Chiave"}},
      {"401 ignora il suggerimento", false, fallita(401, 5), StatoChiaveScaduta, seconds{60},
       finoAChiedi},
      {"429", false, fallita(429, 120), StatoTroppeRichieste, seconds{150}, finoAChiedi},
      {"503", false, fallita(503, 120), StatoErrore, seconds{60}, finoAChiedi},
      {"nessuna risposta", false, fallita(0), StatoErrore, seconds{60}, finoAChiedi},
      {"200 con corpo illeggibile", false, fallita(200), StatoErrore, seconds{60}, finoAChiedi},
  };
  const Uso precedente{{42, "r5"}, {42, "r7"}, true, "2025-03-01T09:00:00+01:00", "ok"};
  for (const auto& c : casi) {
    for (const bool conPrecedente : {true, false}) {
      SCOPED_TRACE(std::string(c.nome) + (conPrecedente ? ", con precedente" : ", senza"));
      m = nuovoMotore();
      chiave = c.chiaveFallisce ? Esito<std::string>(Errore("niente token"))
                                : Esito<std::string>(std::string("t"));
      chiedi = c.chiedi;
      lavorando = false;
      const EsitoGiro e = giro(conPrecedente ? std::optional<Uso>(precedente) : std::nullopt);
      Uso atteso = conPrecedente ? precedente : Uso{};
      atteso.Lavorando = false;
      atteso.Stato = c.stato;
      EXPECT_EQ(e.uso, atteso);
      EXPECT_EQ(e.attesa, c.attesa);
      EXPECT_EQ(chiamate, c.chiamate);
      // Il perché del giro fallito è quello del collaboratore che ha fallito.
      EXPECT_EQ(e.errore, Errore(c.chiaveFallisce ? "niente token" : "risposta inattesa"));
    }
  }
}

TEST_F(MotoreTest, AttesePerFallimentiDiFila) {
  chiedi = fallita(503);
  // Oltre i dieci raddoppi il conto non deve traboccare: si va ben più in là di 64 giri.
  const std::vector<std::int64_t> attese = {60, 120, 240, 480, 900, 900};
  for (std::int64_t n = 1; n <= 70; ++n) {
    SCOPED_TRACE("giro " + std::to_string(n));
    const std::int64_t attesa = n <= 6 ? attese[n - 1] : 900;
    EXPECT_EQ(giro().attesa, seconds{attesa});
    EXPECT_EQ(m.ErroriDiFila(), n);
  }
  // Un giro riuscito azzera il contatore; il fallimento dopo riparte da un minuto.
  chiedi = riuscita();
  EXPECT_EQ(giro().attesa, seconds{60});
  EXPECT_EQ(m.ErroriDiFila(), 0);
  chiedi = fallita(500);
  EXPECT_EQ(giro().attesa, seconds{60});
  EXPECT_EQ(m.ErroriDiFila(), 1);
}

TEST_F(MotoreTest, AttesaDopoTroppeRichieste) {
  struct Caso {
    std::int64_t suggerimento;
    std::int64_t attesa;
  };
  const std::vector<Caso> casi = {
      {120, 150},
      {0, 300},
      {-1, 300},
      {minimo64, 300},
      {1, 31},
      {60, 90},
      {3569, 3599},
      {3570, 3600},
      {3571, 3600},
      {5000, 3600},
      {massimo64 - 29, 3600},
      {massimo64, 3600},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE("suggerimento " + std::to_string(c.suggerimento));
    m = nuovoMotore();
    chiedi = fallita(429, c.suggerimento);
    const EsitoGiro e = giro();
    EXPECT_EQ(e.uso.Stato, StatoTroppeRichieste);
    EXPECT_EQ(e.attesa, seconds{c.attesa});
    EXPECT_EQ(m.ErroriDiFila(), 1);
  }
}

TEST_F(MotoreTest, TroppeRichiesteContanoMaNonAllunganoLAttesa) {
  chiedi = fallita(500);
  for (int i = 0; i < 5; ++i)
    giro();
  chiedi = fallita(429, 60);
  EXPECT_EQ(giro().attesa, seconds{90});
  EXPECT_EQ(m.ErroriDiFila(), 6);

  m = nuovoMotore();
  chiedi = fallita(429, 10);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(giro().attesa, seconds{40});
  chiedi = fallita(503);
  EXPECT_EQ(giro().attesa, seconds{480});
  EXPECT_EQ(m.ErroriDiFila(), 4);
}

// Dopo un successo i numeri restano mentre stato e attività cambiano a ogni giro.
TEST_F(MotoreTest, SuccessoPoiFallimenti) {
  const Uso riuscito = giro().uso;
  struct Passo {
    EsitoChiedi chiedi;
    bool lavorando;
    std::string_view stato;
  };
  const std::vector<Passo> passi = {
      {fallita(401), false, StatoChiaveScaduta},
      {fallita(429, 5), true, StatoTroppeRichieste},
      {fallita(0), false, StatoErrore},
  };
  std::optional<Uso> ultimo = riuscito;
  for (const auto& p : passi) {
    SCOPED_TRACE(std::string(p.stato));
    chiedi = p.chiedi;
    lavorando = p.lavorando;
    ultimo = giro(ultimo).uso;
    Uso atteso = riuscito;
    atteso.Lavorando = p.lavorando;
    atteso.Stato = p.stato;
    EXPECT_EQ(*ultimo, atteso);
  }
}

TEST(CostruisciTest, Arrotondamento) {
  struct Caso {
    double utilizzo;
    std::int64_t percento;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Caso> casi = {
      {12.5, 13},
      {-0.5, -1},
      {12.49, 12},
      {99.5, 100},
      {0.4, 0},
      {-0.4, 0},
      {150.2, 150},
      {-12.5, -13},
      {2.5, 3},
      {0.49999999999999994, 0},  // sommando 0.5 si arriva a 1
      {4503599627370495.5, 4503599627370496},
      {-4503599627370495.5, -4503599627370496},
      {0, 0},
      {-0.0, 0},
      {9.2233720368547748e18, 9223372036854774784},  // il più grande double sotto 2^63
      {-9.223372036854775808e18, minimo64},          // -2^63 sta nell'intervallo
      {9.2233720368547758e18, minimo64},
      {9.223372036854775807e18, minimo64},
      {-9.2233720368547778e18, minimo64},
      {1e300, minimo64},
      {-1e300, minimo64},
      {inf, minimo64},
      {-inf, minimo64},
      {std::nan(""), minimo64},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.utilizzo);
    const Uso u =
        Costruisci(Risposta{{c.utilizzo, "a"}, {c.utilizzo, "b"}, {}, {}, {}}, false, "t");
    EXPECT_EQ(u.Sessione5h.Percento, c.percento);
    EXPECT_EQ(u.Settimana.Percento, c.percento);
  }
}

TEST(CostruisciTest, FinestreAlLoroPosto) {
  const Uso u = Costruisci(Risposta{{99.5, "cinque<ore>"}, {0.4, "sette & giorni"}, {}, {}, {}},
                           true, "2025-03-01T10:00:00+00:00");
  EXPECT_EQ(
      u,
      (Uso{{100, "cinque<ore>"}, {0, "sette & giorni"}, true, "2025-03-01T10:00:00+00:00", "ok"}));
}

// Una finestra non cominciata (azzeramento vuoto) esce nel documento col suo numero e null.
TEST(CostruisciTest, FinestraNonCominciata) {
  const Uso u = Costruisci(Risposta{{0, ""}, {12.0, "2026-12-20T08:00:00+00:00"}, {}, {}, {}},
                           false, "2026-12-16T09:00:00+01:00");
  EXPECT_EQ(u.Sessione5h, (Sessione{0, std::nullopt}));
  EXPECT_EQ(DocumentoUso(u),
            R"({"sessione_5h":{"percento":0,"si_azzera":null},)"
            R"("settimana":{"percento":12,"si_azzera":"2026-12-20T08:00:00+00:00"},)"
            R"("lavorando":false,"aggiornato":"2026-12-16T09:00:00+01:00","stato":"ok"})"
            "\n");
}

// Senza risposta vuol dire soltanto che la domanda è partita e non è tornato nulla: un rifiuto
// dell'endpoint o una chiave che non si legge non sono la rete che manca.
TEST_F(MotoreTest, SenzaRispostaSoloQuandoNonArrivaNulla) {
  struct Caso {
    const char* nome;
    Esito<std::string> chiave;
    EsitoChiedi chiedi;
    bool senzaRisposta;
  };
  const std::vector<Caso> casi = {
      {"nessuna risposta", std::string("tok-1"), fallita(0), true},
      {"500", std::string("tok-1"), fallita(500), false},
      {"401", std::string("tok-1"), fallita(401), false},
      {"riuscito", std::string("tok-1"), riuscita(), false},
      {"chiave illeggibile", Errore("manca il file"), fallita(0), false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    chiave = c.chiave;
    chiedi = c.chiedi;
    EXPECT_EQ(giro().senzaRisposta, c.senzaRisposta);
  }
}

// Dopo un 401 il token rifiutato si riconosce finché il file dà quello; un token nuovo, un
// giro riuscito o un guasto diverso lo dimenticano.
TEST_F(MotoreTest, ChiaveAncoraRifiutata) {
  EXPECT_FALSE(m.ChiaveAncoraRifiutata());

  chiedi = fallita(401);
  giro();
  EXPECT_TRUE(m.ChiaveAncoraRifiutata());
  chiave = std::string("tok-2");
  EXPECT_FALSE(m.ChiaveAncoraRifiutata());
  chiave = Errore("manca il file");
  EXPECT_FALSE(m.ChiaveAncoraRifiutata());
  // Il file torna col token di prima: è ancora quello rifiutato, anche dopo un giro senza file.
  giro();
  chiave = std::string("tok-1");
  EXPECT_TRUE(m.ChiaveAncoraRifiutata());

  chiedi = fallita(0);
  giro();
  EXPECT_FALSE(m.ChiaveAncoraRifiutata());

  chiedi = fallita(401);
  giro();
  chiedi = riuscita();
  giro();
  EXPECT_FALSE(m.ChiaveAncoraRifiutata());
}

}  // namespace
}  // namespace nucleo
