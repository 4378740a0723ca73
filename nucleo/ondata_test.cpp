#include "nucleo/ondata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "aiutanti/veglia_prova.h"

namespace nucleo {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct Avviso {
  Risveglio tipo;
  milliseconds quando;  // dall'inizio dell'attesa
};

// Una sequenza di avvisi: fin quando si aspetta e che risveglio ne esce.
TEST(Ondata, FineEMotivoDegliAvvisi) {
  struct Caso {
    const char* nome;
    std::vector<Avviso> avvisi;
    std::optional<milliseconds> fine;
    Risveglio motivo;
  };
  const std::vector<Caso> casi = {
      {"nessun avviso", {}, std::nullopt, Risveglio::Scaduta},
      {"la scadenza non è un avviso",
       {{Risveglio::Scaduta, 50ms}},
       std::nullopt,
       Risveglio::Scaduta},
      {"un avviso solo: la quiete dopo di lui", {{Risveglio::Rete, 100ms}}, 400ms, Risveglio::Rete},
      {"la quiete riparte dall'ultimo",
       {{Risveglio::Credenziali, 0ms}, {Risveglio::Credenziali, 250ms}},
       550ms,
       Risveglio::Credenziali},
      {"una scadenza in mezzo non sposta la quiete",
       {{Risveglio::Rete, 0ms}, {Risveglio::Scaduta, 200ms}},
       300ms,
       Risveglio::Rete},
      {"sotto la pioggia finisce a un secondo dal primo",
       {{Risveglio::Rete, 100ms},
        {Risveglio::Rete, 350ms},
        {Risveglio::Rete, 600ms},
        {Risveglio::Rete, 850ms}},
       1100ms,
       Risveglio::Rete},
      {"le credenziali vincono sulla rete, in qualunque ordine",
       {{Risveglio::Rete, 0ms}, {Risveglio::Credenziali, 100ms}, {Risveglio::Rete, 200ms}},
       500ms,
       Risveglio::Credenziali},
      {"la rete dopo le credenziali non le copre",
       {{Risveglio::Credenziali, 0ms}, {Risveglio::Rete, 100ms}},
       400ms,
       Risveglio::Credenziali},
      {"la ripresa vince su tutto",
       {{Risveglio::Credenziali, 0ms}, {Risveglio::Ripresa, 50ms}, {Risveglio::Credenziali, 90ms}},
       390ms,
       Risveglio::Ripresa},
      {"la ripresa arrivata prima resta",
       {{Risveglio::Ripresa, 0ms}, {Risveglio::Rete, 10ms}, {Risveglio::Credenziali, 20ms}},
       320ms,
       Risveglio::Ripresa},
  };
  const Ondata::Istante inizio{std::chrono::hours(5)};
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    Ondata ondata;
    for (const Avviso& a : c.avvisi)
      ondata.Avviso(a.tipo, inizio + a.quando);
    EXPECT_STREQ(::prova::NomeRisveglio(ondata.Motivo()), ::prova::NomeRisveglio(c.motivo));
    const std::optional<Ondata::Istante> fine = ondata.Fine();
    EXPECT_EQ(fine.has_value(), c.fine.has_value());
    if (fine && c.fine) {
      EXPECT_EQ((*fine - inizio).count(), std::chrono::nanoseconds(*c.fine).count());
    }
  }
}

}  // namespace
}  // namespace nucleo
