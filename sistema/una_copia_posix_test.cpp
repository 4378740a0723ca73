#include "sistema/una_copia_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "aiutanti/posix/ambiente.h"
#include "sistema/processi_posix.h"

extern char** environ;

namespace sistema {
namespace {

using prova::avvio::CartellaTemporanea;
using prova::avvio::VariabiliProvvisorie;

// La seconda copia è questo stesso eseguibile rilanciato con TICCHETTO_PROVA_UNA_COPIA: prima
// ancora delle prove chiede il blocco come il programma, dalle sue variabili d'ambiente, e dice
// com'è andata con lo stato d'uscita.
constexpr int presa = 0;
constexpr int tenutaDaAltri = 1;
constexpr int errore = 2;

[[maybe_unused]] const bool secondaCopia = [] {
  if (std::getenv("TICCHETTO_PROVA_UNA_COPIA") == nullptr) return false;
  const auto esito = PrendiUnaCopiaDelProcesso();
  if (nucleo::ErroreDi(esito)) _exit(errore);
  _exit(std::get<std::optional<UnaCopia>>(esito) ? presa : tenutaDaAltri);
}();

// Lancia la seconda copia e ne dà lo stato d'uscita.
int statoDellaSecondaCopia() {
  const VariabiliProvvisorie segno({{"TICCHETTO_PROVA_UNA_COPIA", "1"}});
  std::error_code guasto;
  const std::filesystem::path questo = std::filesystem::read_symlink("/proc/self/exe", guasto);
  if (guasto) return -1;
  const EsitoEsecuzione esito = EseguiEAspetta({questo.string()}, std::chrono::seconds(60));
  const int* stato = std::get_if<int>(&esito);
  return stato != nullptr ? *stato : -1;
}

bool tiene(const nucleo::Esito<std::optional<UnaCopia>>& esito) {
  const auto* valore = std::get_if<std::optional<UnaCopia>>(&esito);
  return valore != nullptr && valore->has_value();
}

TEST(CartellaUnaCopia, RuntimePoiCachePoiCasa) {
  struct Caso {
    const char* runtime;
    const char* cache;
    const char* home;
    const char* attesa;
  };
  const std::vector<Caso> casi = {
      {"/run/user/1000", "/c", "/home/u", "/run/user/1000"},
      {"/run/user/1000/", "/c", "/home/u", "/run/user/1000"},
      {"", "/home/u/cache", "/home/u", "/home/u/cache"},
      {"run", "cache", "/home/u/", "/home/u/.cache"},
      {"", "", "/home/u", "/home/u/.cache"},
      {"", "", "/", "/.cache"},
      {"", "", "", ""},
      {"", "", "casa", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(std::string(c.runtime) + " | " + c.cache + " | " + c.home);
    EXPECT_EQ(CartellaUnaCopia(c.runtime, c.cache, c.home), c.attesa);
  }
}

// Un processo vero, la seconda copia, non prende il blocco finché questo lo tiene; lo prende
// appena è sciolto, e alla sua fine lo lascia di nuovo libero.
TEST(UnaCopia, LaSecondaCopiaAspettaCheLaPrimaLoLasci) {
  CartellaTemporanea runtime;
  const VariabiliProvvisorie variabili({{"XDG_RUNTIME_DIR", runtime.Percorso()}});
  auto prima = PrendiUnaCopiaDelProcesso();
  ASSERT_TRUE(tiene(prima));
  EXPECT_TRUE(std::filesystem::is_regular_file(runtime / NomeFileUnaCopia));

  EXPECT_EQ(statoDellaSecondaCopia(), tenutaDaAltri);
  // Anche in questo stesso processo, da un'altra apertura del file.
  EXPECT_EQ(std::get<std::optional<UnaCopia>>(PrendiUnaCopiaDelProcesso()).has_value(), false);

  prima = nucleo::Errore("lasciato");
  EXPECT_EQ(statoDellaSecondaCopia(), presa);
  EXPECT_TRUE(tiene(PrendiUnaCopiaDelProcesso()));
}

// Il blocco è nel file che dicono le variabili del processo: XDG_RUNTIME_DIR, altrimenti
// XDG_CACHE_HOME, altrimenti HOME/.cache (creata se manca). Questo processo tiene quello di A.
TEST(UnaCopia, IlFileSegueLeVariabiliDAmbiente) {
  CartellaTemporanea a, b, cache, casa;
  auto prima = PrendiUnaCopiaIn(a.Percorso());
  ASSERT_TRUE(tiene(prima));
  using Valore = std::optional<std::string>;
  struct Caso {
    const char* nome;
    Valore runtime;
    Valore cacheHome;
    Valore home;
    int stato;
    std::string file;  // dove la seconda copia lo ha preso
  };
  const std::vector<Caso> casi = {
      {"stessa runtime", a.Percorso(), cache.Percorso(), casa.Percorso(), tenutaDaAltri, ""},
      {"altra runtime", b.Percorso(), cache.Percorso(), casa.Percorso(), presa,
       b / NomeFileUnaCopia},
      {"senza runtime", std::nullopt, cache.Percorso(), casa.Percorso(), presa,
       cache / NomeFileUnaCopia},
      {"senza runtime né cache", std::nullopt, std::nullopt, casa.Percorso(), presa,
       casa / ".cache/ticchetto.lock"},
      {"runtime vuota, la cache è A", "", a.Percorso(), casa.Percorso(), tenutaDaAltri, ""},
      {"runtime relativa, la cache è A", "run", a.Percorso(), casa.Percorso(), tenutaDaAltri, ""},
      {"nessuna", std::nullopt, std::nullopt, std::nullopt, errore, ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(casa / ".cache");
    const VariabiliProvvisorie variabili(
        {{"XDG_RUNTIME_DIR", c.runtime}, {"XDG_CACHE_HOME", c.cacheHome}, {"HOME", c.home}});
    EXPECT_EQ(statoDellaSecondaCopia(), c.stato);
    if (!c.file.empty()) {
      EXPECT_TRUE(std::filesystem::is_regular_file(c.file));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(b / ".cache"));
}

// Il descrittore non passa ai figli: un figlio che vive più a lungo del segno non tiene il
// blocco al posto nostro.
TEST(UnaCopia, IFigliNonEreditanoIlBlocco) {
  CartellaTemporanea cartella;
  auto prima = PrendiUnaCopiaIn(cartella.Percorso());
  ASSERT_TRUE(tiene(prima));
  pid_t figlio = 0;
  char sleep[] = "sleep";
  char trenta[] = "30";
  char* argv[] = {sleep, trenta, nullptr};
  ASSERT_EQ(posix_spawnp(&figlio, "sleep", nullptr, nullptr, argv, environ), 0);

  prima = nucleo::Errore("lasciato");
  EXPECT_TRUE(tiene(PrendiUnaCopiaIn(cartella.Percorso())));

  kill(figlio, SIGKILL);
  waitpid(figlio, nullptr, 0);
}

// Il segno spostato tiene ancora il blocco; quello da cui si è spostato non lo scioglie.
TEST(UnaCopia, IlSegnoSpostatoTieneAncora) {
  CartellaTemporanea cartella;
  auto prima = PrendiUnaCopiaIn(cartella.Percorso());
  ASSERT_TRUE(tiene(prima));
  std::optional<UnaCopia> spostato(std::move(*std::get<std::optional<UnaCopia>>(prima)));
  prima = nucleo::Errore("vuoto");
  EXPECT_FALSE(tiene(PrendiUnaCopiaIn(cartella.Percorso())));
  UnaCopia altro(-1);
  altro = std::move(*spostato);
  spostato.reset();
  EXPECT_FALSE(tiene(PrendiUnaCopiaIn(cartella.Percorso())));
  altro = UnaCopia(-1);
  EXPECT_TRUE(tiene(PrendiUnaCopiaIn(cartella.Percorso())));
}

TEST(UnaCopia, ErroriConLaCausaDelSistema) {
  CartellaTemporanea cartella;
  const std::string bersaglio = cartella / "bersaglio";
  std::filesystem::create_directory(cartella / "collegata");
  ASSERT_EQ(symlink(bersaglio.c_str(), (cartella / "collegata/ticchetto.lock").c_str()), 0);
  struct Caso {
    std::string cartella;
    std::string atteso;
  };
  const std::vector<Caso> casi = {
      {"", "non so dove tenere ticchetto.lock: mancano XDG_RUNTIME_DIR, XDG_CACHE_HOME e HOME"},
      {"relativa",
       "non so dove tenere ticchetto.lock: mancano XDG_RUNTIME_DIR, XDG_CACHE_HOME e "
       "HOME"},
      {cartella / "manca/ancora", "non riesco ad aprire " + (cartella / "manca/ancora") +
                                      "/ticchetto.lock: " + std::strerror(ENOENT)},
      // Un collegamento al posto del file non si segue: il bersaglio non nasce.
      {cartella / "collegata", "non riesco ad aprire " + (cartella / "collegata") +
                                   "/ticchetto.lock: " + std::strerror(ELOOP)},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.cartella);
    const auto esito = PrendiUnaCopiaIn(c.cartella);
    ASSERT_TRUE(nucleo::ErroreDi(esito));
    EXPECT_EQ(nucleo::ErroreDi(esito)->Testo(), c.atteso);
  }
  EXPECT_FALSE(std::filesystem::exists(bersaglio));
}

}  // namespace
}  // namespace sistema
