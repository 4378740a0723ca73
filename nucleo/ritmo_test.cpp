#include "nucleo/ritmo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nucleo {
namespace {

TEST(SecondiUnixDi, TabellaDeiTesti) {
  const struct {
    const char* testo;
    std::optional<std::int64_t> atteso;
  } casi[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-20T08:00:01.100000+00:00", 1797753601},
      {"2026-12-20T08:00:01.999999Z", 1797753601},
      {"2026-12-20T08:00:01z", 1797753601},
      {"2026-12-20t09:00:01+01:00", 1797753601},
      {"2026-12-20T02:30:01-05:30", 1797753601},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2000-02-29T12:00:00+00:00", 951825600},
      {"1969-12-31T23:59:59Z", -1},
      {"2026-12-31T23:59:60Z", 1798761600},
      // Ogni altra forma non è un istante.
      {"", std::nullopt},
      {"2026-12-20T08:00:01", std::nullopt},
      {"2026-12-20 08:00:01Z", std::nullopt},
      {"2026-12-20T08:00Z", std::nullopt},
      {"2026-12-20T08:00:01.Z", std::nullopt},
      {"2026-12-20T08:00:01+0100", std::nullopt},
      {"2026-12-20T08:00:01+01", std::nullopt},
      {"2026-12-20T08:00:01+24:00", std::nullopt},
      {"2026-12-20T08:00:01+01:60", std::nullopt},
      {"2026-12-20T08:00:01Z ", std::nullopt},
      {" 2026-12-20T08:00:01Z", std::nullopt},
      {"2026-13-20T08:00:01Z", std::nullopt},
      {"2026-00-20T08:00:01Z", std::nullopt},
      {"2025-02-29T08:00:01Z", std::nullopt},
      {"2100-02-29T08:00:01Z", std::nullopt},
      {"2026-04-31T08:00:01Z", std::nullopt},
      {"2026-12-00T08:00:01Z", std::nullopt},
      {"2026-12-20T24:00:00Z", std::nullopt},
      {"2026-12-20T08:60:00Z", std::nullopt},
      {"2026-12-20T08:00:61Z", std::nullopt},
      {"+2026-12-20T08:00:01Z", std::nullopt},
      {"2026-1a-20T08:00:01Z", std::nullopt},
      {"2026/12/20T08:00:01Z", std::nullopt},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.testo);
    EXPECT_EQ(SecondiUnixDi(c.testo), c.atteso);
  }
}

constexpr std::int64_t azzeramento = 1'800'000'000;
constexpr std::int64_t ora = 3600;

Punto punto(std::int64_t quando, std::int64_t percento, const std::string& chiave = "five_hour") {
  return Punto{quando, {{"altro", 99}, {chiave, percento}}};
}

TEST(OraAlLimite, TabellaDelRitmo) {
  const std::int64_t inizio = azzeramento - 5 * ora;
  const struct {
    const char* nome;
    Storia storia;
    std::optional<std::int64_t> atteso;
  } casi[] = {
      {"nessun punto", {}, std::nullopt},
      {"un punto solo", {punto(inizio + ora, 50)}, std::nullopt},
      {"due punti alla stessa ora",
       {punto(inizio + ora, 10), punto(inizio + ora, 20)},
       std::nullopt},
      // 10 punti all'ora da 20 % a un'ora dall'inizio: al 100 % otto ore dopo, oltre.
      {"ritmo lento: l'azzeramento arriva prima",
       {punto(inizio + ora, 10), punto(inizio + 2 * ora, 20)},
       std::nullopt},
      // 20 punti all'ora, 60 % alla terza ora: 100 % due ore dopo, proprio all'azzeramento.
      {"al limite proprio all'azzeramento: non prima",
       {punto(inizio + ora, 20), punto(inizio + 3 * ora, 60)},
       std::nullopt},
      {"ritmo veloce",
       {punto(inizio, 0), punto(inizio + ora, 30), punto(inizio + 2 * ora, 50)},
       inizio + 4 * ora},
      {"il ritmo medio dal primo punto, non l'ultimo tratto",
       {punto(inizio, 0), punto(inizio + 2 * ora, 0), punto(inizio + 2 * ora + 60, 50)},
       inizio + 2 * (2 * ora + 60)},
      {"fermo", {punto(inizio, 30), punto(inizio + ora, 30)}, std::nullopt},
      {"in discesa", {punto(inizio, 30), punto(inizio + ora, 10)}, std::nullopt},
      {"già oltre il limite",
       {punto(inizio, 90), punto(inizio + ora, 110)},
       inizio + ora - ora / 2},
      {"i punti prima della finestra non contano",
       {punto(inizio - 60, 0), punto(inizio + ora, 90), punto(inizio + 2 * ora, 95)},
       inizio + 3 * ora},
      {"i punti dopo l'azzeramento non contano",
       {punto(inizio, 0), punto(inizio + ora, 40), punto(azzeramento + 60, 1)},
       inizio + 2 * ora + ora / 2},
      {"i punti senza la chiave non contano",
       {punto(inizio, 0, "seven_day"), punto(inizio + ora, 50), punto(inizio + 2 * ora, 90)},
       inizio + 2 * ora + ora / 4},
      {"storia fuori ordine", {punto(inizio + 2 * ora, 50), punto(inizio, 0)}, inizio + 4 * ora},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(OraAlLimite(c.storia, "five_hour", azzeramento, 5 * ora), c.atteso);
  }
}

// La finestra di una sessione è di cinque ore, quella di ogni limite settimanale di sette
// giorni: gli stessi punti danno un ritmo all'una e non all'altra.
TEST(AggiungiRitmo, FinestraPerChiaveEOraComeAggiornato) {
  const std::string azzera = "2027-01-15T08:00:00Z";
  const std::int64_t fine = *SecondiUnixDi(azzera);
  Storia storia;
  for (const std::string chiave : {"five_hour", "seven_day_sonnet"}) {
    storia.push_back(punto(fine - 6 * ora, 0, chiave));
    storia.push_back(punto(fine - 4 * ora, 20, chiave));
    storia.push_back(punto(fine - 3 * ora, 60, chiave));
  }
  Limiti l;
  l.Elenco = {{"five_hour", "", 60, azzera, "vecchio"},
              {"seven_day_sonnet", "", 60, azzera, std::nullopt},
              {"seven_day", "", 60, std::nullopt, "vecchio"},
              {"weekly_scoped:X", "", 60, "illeggibile", std::nullopt}};
  // Non "t" + …: GCC 12 a -O3 vi vede un memcpy sovrapposto che non c'è.
  AggiungiRitmo(l, storia,
                [](std::int64_t s) { return std::string("t").append(std::to_string(s)); });
  // five_hour: dal punto a -4 h, 40 punti in un'ora: 100 % a -2 h.
  EXPECT_EQ(l.Elenco[0].AlLimite, std::string("t").append(std::to_string(fine - 2 * ora)));
  // seven_day_sonnet: dal punto a -6 h, 60 punti in tre ore: 100 % a -1 h.
  EXPECT_EQ(l.Elenco[1].AlLimite, std::string("t").append(std::to_string(fine - ora)));
  EXPECT_EQ(l.Elenco[2].AlLimite, std::nullopt);
  EXPECT_EQ(l.Elenco[3].AlLimite, std::nullopt);
}

TEST(AccorciaStoria, TieneOttoGiorniENienteDalFuturo) {
  const std::int64_t adesso = azzeramento;
  Storia storia = {punto(adesso - SecondiDellaStoria - 1, 1),
                   punto(adesso - SecondiDellaStoria, 2),
                   punto(adesso - 60, 3),
                   punto(adesso, 4),
                   punto(adesso + StoricoFuturo, 5),
                   punto(adesso + StoricoFuturo + 1, 6),
                   punto(adesso + 3 * 86400, 7)};
  AccorciaStoria(storia, adesso);
  EXPECT_EQ(storia, (Storia{punto(adesso - SecondiDellaStoria, 2), punto(adesso - 60, 3),
                            punto(adesso, 4), punto(adesso + StoricoFuturo, 5)}));
}

}  // namespace
}  // namespace nucleo
