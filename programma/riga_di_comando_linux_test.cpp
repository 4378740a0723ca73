#include "programma/riga_di_comando_linux.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace programma {
namespace {

using Azione = RigaDiComando::Azione;

TEST(RigaDiComando, OpzioniBuoneESbagliate) {
  struct Caso {
    std::vector<std::string_view> argomenti;
    // L'azione attesa e se l'avvio automatico resta fuori; oppure l'errore.
    std::optional<Azione> azione;
    bool senzaAvvio = false;
    std::string errore = "";
  };
  const std::vector<Caso> casi = {
      {{}, Azione::Servi},
      {{"--senza-avvio-automatico"}, Azione::Servi, true},
      {{"--help"}, Azione::Aiuto},
      {{"--version"}, Azione::Versione},
      // Sconosciute, anche quando somigliano a una nota.
      {{"--aiuto"}, {}, false, "opzione sconosciuta: --aiuto"},
      {{"-h"}, {}, false, "opzione sconosciuta: -h"},
      {{"-"}, {}, false, "opzione sconosciuta: -"},
      {{"--"}, {}, false, "opzione sconosciuta: --"},
      {{"--HELP"}, {}, false, "opzione sconosciuta: --HELP"},
      {{"--help "}, {}, false, "opzione sconosciuta: --help "},
      {{"--senza-avvio"}, {}, false, "opzione sconosciuta: --senza-avvio"},
      {{"--versione=1"}, {}, false, "opzione sconosciuta: --versione=1"},
      {{"serve"}, {}, false, "argomento inatteso: serve"},
      // Un argomento vuoto, anche dopo uno buono.
      {{""}, {}, false, "argomento vuoto"},
      {{"--senza-avvio-automatico", ""}, {}, false, "argomento vuoto"},
      // Con un valore, anche vuoto.
      {{"--help=x"}, {}, false, "l'opzione --help non prende valori: --help=x"},
      {{"--version="}, {}, false, "l'opzione --version non prende valori: --version="},
      {{"--senza-avvio-automatico=sì"},
       {},
       false,
       "l'opzione --senza-avvio-automatico non prende valori: --senza-avvio-automatico=sì"},
      // Due volte.
      {{"--help", "--help"}, {}, false, "l'opzione --help è data due volte"},
      {{"--senza-avvio-automatico", "--senza-avvio-automatico"},
       {},
       false,
       "l'opzione --senza-avvio-automatico è data due volte"},
      // --help e --version vanno da sole.
      {{"--help", "--version"}, {}, false, "--help va data da sola"},
      {{"--version", "--senza-avvio-automatico"}, {}, false, "--version va data da sola"},
      {{"--senza-avvio-automatico", "--help"}, {}, false, "--help va data da sola"},
      // Il primo sbagliato decide, prima di guardare le compagnie.
      {{"--help", "--nuovo"}, {}, false, "opzione sconosciuta: --nuovo"},
  };
  for (const Caso& c : casi) {
    std::string nome;
    for (const std::string_view a : c.argomenti)
      nome.append("[").append(a).append("]");
    SCOPED_TRACE(nome);
    const nucleo::Esito<RigaDiComando> riga = LeggiRigaDiComando(c.argomenti);
    if (c.azione) {
      ASSERT_FALSE(nucleo::ErroreDi(riga)) << nucleo::ErroreDi(riga)->Testo();
      EXPECT_EQ(std::get<RigaDiComando>(riga).azione, *c.azione);
      EXPECT_EQ(std::get<RigaDiComando>(riga).senzaAvvioAutomatico, c.senzaAvvio);
    } else {
      ASSERT_TRUE(nucleo::ErroreDi(riga));
      EXPECT_EQ(nucleo::ErroreDi(riga)->Testo(), c.errore);
    }
  }
}

// L'aiuto nomina ogni opzione che la riga accetta, e ognuna è accettata.
TEST(RigaDiComando, LAiutoDiceLeOpzioniVere) {
  const std::string testo = TestoAiuto();
  ASSERT_FALSE(testo.empty());
  EXPECT_EQ(testo.back(), '\n');
  EXPECT_NE(testo.find("http://localhost:8787"), std::string::npos);
  for (const std::string_view opzione : {"--senza-avvio-automatico", "--help", "--version"}) {
    EXPECT_NE(testo.find("\n  " + std::string(opzione) + " "), std::string::npos) << opzione;
    EXPECT_FALSE(nucleo::ErroreDi(LeggiRigaDiComando({opzione}))) << opzione;
  }
  EXPECT_EQ(TestoVersione("1.2.3"), "ticchetto 1.2.3\n");
}

}  // namespace
}  // namespace programma
