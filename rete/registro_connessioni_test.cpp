#include "rete/registro_connessioni.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rete/limiti_server.h"

namespace rete {
namespace {

using Ingresso = RegistroConnessioni::Ingresso;

// Maiuscola: l'indirizzo 10.0.0.<lettera>, come arriva sulla presa doppia; minuscola:
// fd00::<lettera>, tutte nello stesso /64.
IndirizzoRemoto da(char lettera) {
  const auto l = static_cast<std::uint8_t>(lettera);
  if (lettera >= 'a' && lettera <= 'z') return {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, l};
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, l};
}

// Una connessione finta: segna quel che il registro le chiede.
class Finta : public Iscritta {
 public:
  explicit Finta(char lettera) : Iscritta(da(lettera)) {}
  bool congedata = false;
  bool entrata = false;
  bool inArrivo = false;

 private:
  void congeda() override { congedata = true; }
  void entra() override { entrata = true; }
  bool haByteInArrivo() const override { return inArrivo; }
};

// Nuova: accolta e basta; Ferma: ha finito una richiesta; Occupata: ne ha finita una e ne
// legge un'altra.
enum class Come { Nuova, Ferma, Occupata };

struct Presente {
  char da;
  Come come;
  bool inArrivo = false;
};

struct Caso {
  const char* nome;
  std::size_t capienza;
  // Nell'ordine in cui sono entrate e, le ferme, in cui si sono fermate.
  std::vector<Presente> presenti;
  std::optional<char> aspetta;  // una che aspetta già, prima della nuova
  char nuova;
  Ingresso atteso;
  std::vector<std::size_t> congedate;  // tra le presenti
  bool congedataChiAspetta = false;
};

constexpr Come N = Come::Nuova;
constexpr Come F = Come::Ferma;
constexpr Come O = Come::Occupata;

// Ha finito una richiesta e ne ha cominciata un'altra.
void completa(RegistroConnessioni& registro, Iscritta& c) {
  ASSERT_TRUE(registro.Ferma(c));
  ASSERT_TRUE(registro.Occupata(c));
}

const Caso casi[] = {
    {"sotto il tetto entra", 4, {{'A', O}, {'A', O}}, {}, 'A', Ingresso::Entra, {}},
    {"al tetto cede la nuova aperta da più tempo, prima della ferma",
     4,
     {{'A', F}, {'B', N}, {'C', N}, {'D', O}},
     {},
     'E',
     Ingresso::Entra,
     {1}},
    {"la nuova più vecchia cede anche a una dello stesso indirizzo",
     3,
     {{'A', N}, {'A', N}, {'A', O}},
     {},
     'A',
     Ingresso::Entra,
     {0}},
    {"un /64 conta come un indirizzo solo: oltre un quarto cede",
     8,
     {{'a', O}, {'b', O}, {'c', O}, {'A', O}, {'B', O}, {'C', O}, {'D', O}, {'E', O}},
     {},
     'F',
     Ingresso::Entra,
     {0}},
    {"un /64 non cede a un suo indirizzo",
     8,
     {{'a', O}, {'b', O}, {'c', O}, {'A', O}, {'B', O}, {'C', O}, {'D', O}, {'E', O}},
     {},
     'd',
     Ingresso::Aspetta,
     {}},
    {"al tetto chiude la ferma da più tempo",
     4,
     {{'A', O}, {'B', F}, {'A', F}, {'C', O}},
     {},
     'D',
     Ingresso::Entra,
     {1}},
    {"salta la ferma che ha già la prossima richiesta nel sistema",
     3,
     {{'A', F, true}, {'B', F}, {'C', O}},
     {},
     'D',
     Ingresso::Entra,
     {1}},
    {"la ferma prima della quota",
     4,
     {{'A', O}, {'A', O}, {'A', O}, {'B', F}},
     {},
     'C',
     Ingresso::Entra,
     {3}},
    {"le occupate non si chiudono per lo stesso indirizzo",
     4,
     {{'A', O}, {'A', O}, {'A', O}, {'A', O}},
     {},
     'A',
     Ingresso::Aspetta,
     {}},
    {"ognuno entro il suo quarto: si aspetta",
     8,
     {{'A', O}, {'A', O}, {'B', O}, {'B', O}, {'C', O}, {'C', O}, {'D', O}, {'D', O}},
     {},
     'E',
     Ingresso::Aspetta,
     {}},
    {"oltre un quarto cede la sua occupata più vecchia a un altro indirizzo",
     8,
     {{'B', O}, {'A', O}, {'A', O}, {'A', O}, {'C', O}, {'B', O}, {'D', O}, {'D', O}},
     {},
     'E',
     Ingresso::Entra,
     {1}},
    {"oltre un quarto, ma la nuova è dello stesso indirizzo",
     8,
     {{'A', O}, {'A', O}, {'A', O}, {'A', O}, {'A', O}, {'B', O}, {'B', O}, {'B', O}},
     {},
     'A',
     Ingresso::Aspetta,
     {}},
    {"l'indirizzo oltre la quota perde anche chi aspettava da lì",
     4,
     {{'A', O}, {'A', O}, {'A', O}, {'A', O}},
     'A',
     'B',
     Ingresso::Entra,
     {0},
     true},
    {"una sola aspetta: la seconda si rifiuta",
     4,
     {{'A', O}, {'B', O}, {'C', O}, {'D', O}},
     'E',
     'F',
     Ingresso::Rifiutata,
     {}},
};

TEST(RegistroConnessioni, RegoleDelTetto) {
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    RegistroConnessioni registro(caso.capienza);
    std::vector<std::unique_ptr<Finta>> presenti;
    for (const Presente& p : caso.presenti) {
      presenti.push_back(std::make_unique<Finta>(p.da));
      ASSERT_EQ(registro.Accogli(*presenti.back()), Ingresso::Entra);
    }
    for (std::size_t i = 0; i < presenti.size(); ++i) {
      presenti[i]->inArrivo = caso.presenti[i].inArrivo;
      if (caso.presenti[i].come == F) {
        ASSERT_TRUE(registro.Ferma(*presenti[i]));
      } else if (caso.presenti[i].come == O) {
        completa(registro, *presenti[i]);
      }
    }
    std::optional<Finta> aspetta;
    if (caso.aspetta) {
      aspetta.emplace(*caso.aspetta);
      ASSERT_EQ(registro.Accogli(*aspetta), Ingresso::Aspetta);
    }
    Finta nuova(caso.nuova);
    EXPECT_EQ(registro.Accogli(nuova), caso.atteso);

    std::vector<std::size_t> congedate;
    for (std::size_t i = 0; i < presenti.size(); ++i) {
      if (presenti[i]->congedata) congedate.push_back(i);
    }
    EXPECT_EQ(congedate, caso.congedate);
    if (aspetta) {
      EXPECT_EQ(aspetta->congedata, caso.congedataChiAspetta);
      EXPECT_FALSE(aspetta->entrata);
    }
    EXPECT_FALSE(nuova.congedata);
    EXPECT_LE(registro.Aperte(), caso.capienza);
    const std::size_t attese =
        caso.presenti.size() - congedate.size() + (caso.atteso == Ingresso::Entra ? 1 : 0);
    EXPECT_EQ(registro.Aperte(), attese);
  }
}

// Chi aspetta entra appena una connessione si ferma (chiudendo lei, la più vecchia delle
// ferme) o finisce; la congedata non conta due volte.
TEST(RegistroConnessioni, ChiAspettaEntraQuandoUnaSiFermaOFinisce) {
  RegistroConnessioni registro(2);
  Finta a('A'), b('A');
  ASSERT_EQ(registro.Accogli(a), Ingresso::Entra);
  ASSERT_EQ(registro.Accogli(b), Ingresso::Entra);
  completa(registro, a);
  completa(registro, b);
  Finta c('A');
  ASSERT_EQ(registro.Accogli(c), Ingresso::Aspetta);
  EXPECT_TRUE(registro.QualcunoAspetta());

  ASSERT_TRUE(registro.Ferma(b));
  EXPECT_TRUE(b.congedata);
  EXPECT_TRUE(c.entrata);
  EXPECT_FALSE(registro.QualcunoAspetta());
  EXPECT_EQ(registro.Aperte(), 2u);
  // La congedata non torna in gioco, e quando finisce non libera un posto che non ha.
  EXPECT_FALSE(registro.Occupata(b));
  EXPECT_FALSE(registro.Ferma(b));
  EXPECT_FALSE(registro.Finita(b));
  EXPECT_EQ(registro.Aperte(), 2u);

  completa(registro, c);
  Finta d('A');
  ASSERT_EQ(registro.Accogli(d), Ingresso::Aspetta);
  EXPECT_FALSE(registro.Finita(a));
  EXPECT_TRUE(d.entrata);
  EXPECT_FALSE(a.congedata);
  EXPECT_EQ(registro.ApertePer(da('A')), 2u);
  EXPECT_EQ(registro.ApertePer(da('B')), 0u);
  EXPECT_FALSE(registro.Finita(c));
  EXPECT_TRUE(registro.Finita(d));
  EXPECT_EQ(registro.Aperte(), 0u);
}

// Una connessione che riprende a leggere lascia la lista delle ferme: non si chiude più per
// far posto; chi aspettava senza entrare e se ne va libera il suo turno.
TEST(RegistroConnessioni, UnaFermaCheRiprendeNonSiChiude) {
  RegistroConnessioni registro(1);
  Finta a('A');
  ASSERT_EQ(registro.Accogli(a), Ingresso::Entra);
  ASSERT_TRUE(registro.Ferma(a));
  ASSERT_TRUE(registro.Occupata(a));
  Finta b('A');
  EXPECT_EQ(registro.Accogli(b), Ingresso::Aspetta);
  EXPECT_FALSE(a.congedata);
  registro.Finita(b);
  EXPECT_FALSE(registro.QualcunoAspetta());
  Finta c('A');
  EXPECT_EQ(registro.Accogli(c), Ingresso::Aspetta);
}

// Senza descrittori l'ascolto chiede un posto come per un indirizzo nuovo: la ferma più
// vecchia, poi la quota; se niente si può chiudere, riprende quando una connessione finisce.
TEST(RegistroConnessioni, FaiPostoQuandoMancanoIDescrittori) {
  RegistroConnessioni registro(8);
  std::vector<std::unique_ptr<Finta>> aperte;
  for (char lettera : std::string("AABC")) {
    aperte.push_back(std::make_unique<Finta>(lettera));
    ASSERT_EQ(registro.Accogli(*aperte.back()), Ingresso::Entra);
  }
  for (int i = 0; i < 3; ++i)
    completa(registro, *aperte[i]);
  ASSERT_TRUE(registro.Ferma(*aperte[3]));
  int riprese = 0;
  EXPECT_TRUE(registro.FaiPosto([&] { ++riprese; }));
  EXPECT_TRUE(aperte[3]->congedata);
  // Nessuna ferma, e nessuno oltre un quarto di 8.
  EXPECT_FALSE(registro.FaiPosto([&] { ++riprese; }));
  EXPECT_EQ(riprese, 0);
  registro.Finita(*aperte[3]);
  EXPECT_EQ(riprese, 1);
  registro.Finita(*aperte[2]);
  EXPECT_EQ(riprese, 1);  // una volta sola per richiesta

  for (int i = 0; i < 2; ++i) {
    aperte.push_back(std::make_unique<Finta>('A'));
    ASSERT_EQ(registro.Accogli(*aperte.back()), Ingresso::Entra);
    completa(registro, *aperte.back());
  }
  EXPECT_TRUE(registro.FaiPosto([] {}));
  EXPECT_TRUE(aperte[0]->congedata);  // la più vecchia dei quattro di A
}

// Senza una ferma una nuova si chiude anche per l'ascolto; chi si è fermato non torna nuovo.
TEST(RegistroConnessioni, FaiPostoChiudeLaNuovaPiuVecchia) {
  RegistroConnessioni registro(4);
  Finta a('A'), b('B'), c('A');
  for (Finta* f : {&a, &b, &c})
    ASSERT_EQ(registro.Accogli(*f), Ingresso::Entra);
  completa(registro, a);
  EXPECT_TRUE(registro.FaiPosto([] {}));
  EXPECT_TRUE(b.congedata);
  EXPECT_TRUE(registro.FaiPosto([] {}));
  EXPECT_TRUE(c.congedata);
  EXPECT_FALSE(registro.FaiPosto([] {}));
  EXPECT_FALSE(a.congedata);
}

TEST(RegistroConnessioni, QuotaPerIndirizzoIPv4EPerPrefissoIPv6) {
  const IndirizzoRemoto v6a{0xfd, 0, 0, 0, 0, 0, 0, 1, 0xaa, 0, 0, 0, 0, 0, 0, 1};
  const IndirizzoRemoto v6b{0xfd, 0, 0, 0, 0, 0, 0, 1, 0xbb, 1, 2, 3, 4, 5, 6, 7};
  const IndirizzoRemoto v6altro{0xfd, 0, 0, 0, 0, 0, 0, 2, 0xaa, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(ChiaveDellaQuota(v6a), ChiaveDellaQuota(v6b));
  EXPECT_NE(ChiaveDellaQuota(v6a), ChiaveDellaQuota(v6altro));
  EXPECT_EQ(ChiaveDellaQuota(da('A')), da('A'));
  EXPECT_NE(ChiaveDellaQuota(da('A')), ChiaveDellaQuota(da('B')));

  RegistroConnessioni registro(8);
  Finta a('a'), b('b'), c('C');
  for (Finta* f : {&a, &b, &c})
    ASSERT_EQ(registro.Accogli(*f), Ingresso::Entra);
  EXPECT_EQ(registro.ApertePer(da('z')), 2u);
  EXPECT_EQ(registro.ApertePer(da('C')), 1u);
  EXPECT_EQ(registro.ApertePer(da('D')), 0u);
}

// Le scadenze si accorciano da tre quarti del tetto in su.
TEST(RegistroConnessioni, SottoPressioneDaTreQuarti) {
  RegistroConnessioni registro(8);
  std::vector<std::unique_ptr<Finta>> aperte;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(registro.SottoPressione(), i >= 6) << i;
    aperte.push_back(std::make_unique<Finta>('A'));
    ASSERT_EQ(registro.Accogli(*aperte.back()), Ingresso::Entra);
  }
  for (int i = 0; i < 3; ++i)
    registro.Finita(*aperte[i]);
  EXPECT_FALSE(registro.SottoPressione());
}

TEST(RegistroConnessioni, CapienzaDalLimiteDeiDescrittori) {
  const struct {
    std::optional<std::uint64_t> limite;
    std::size_t capienza;
  } limiti[] = {
      {std::nullopt, MassimoConnessioni},
      {1024, 1024 - DescrittoriRiservati},
      {1024 + DescrittoriRiservati, MassimoConnessioni},
      {1'000'000, MassimoConnessioni},
      {DescrittoriRiservati + 10, 10},
      {DescrittoriRiservati, 1},
      {0, 1},
  };
  for (const auto& c : limiti) {
    EXPECT_EQ(CapienzaPerLimite(c.limite), c.capienza) << (c.limite ? *c.limite : 0);
  }
}

}  // namespace
}  // namespace rete
