#include "programma/processi.h"

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/posix/sostegno.h"

namespace programma {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string pathDelProcesso() {
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string() : std::string(path);
}

// Aspetta, senza fretta ma non per sempre, che il gruppo non abbia più membri vivi: SIGKILL
// arriva subito, ma un processo impiega un attimo a morire davvero.
std::vector<pid_t> membriRimasti(pid_t gruppo) {
  std::vector<pid_t> membri = prova::MembriViviDelGruppo(gruppo);
  for (int i = 0; i < 100 && !membri.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    membri = prova::MembriViviDelGruppo(gruppo);
  }
  return membri;
}

pid_t pidNelFile(const fs::path& file) {
  const std::string testo = prova::LeggiFile(file);
  return testo.empty() ? -1 : static_cast<pid_t>(std::stol(testo));
}

TEST(CercaProgrammaPosix, SoloCartelleAssoluteEFileEseguibili) {
  const prova::CartellaTemporanea radice("ticchetto-cerca");
  const fs::path a = radice / "a";
  const fs::path b = radice / "b";
  const fs::path rel = radice / "rel";
  for (const fs::path& c : {a, b, rel})
    fs::create_directories(c);
  ASSERT_TRUE(prova::ScriviScript(a / "claude", "exit 0\n"));
  ASSERT_TRUE(prova::ScriviScript(b / "claude", "exit 0\n"));
  ASSERT_TRUE(prova::ScriviFile(a / "testo", "exit 0\n"));  // non eseguibile
  ASSERT_TRUE(prova::ScriviScript(b / "testo", "exit 0\n"));
  fs::create_directories(a / "cartella");
  fs::create_symlink(a / "claude", a / "collegato");
  // Nella cartella corrente e in una sua sottocartella: mai da trovare.
  ASSERT_TRUE(prova::ScriviScript(radice / "claude", "exit 0\n"));
  ASSERT_TRUE(prova::ScriviScript(rel / "claude", "exit 0\n"));
  ASSERT_TRUE(prova::ScriviScript(radice / "solo-qui", "exit 0\n"));
  const prova::CartellaCorrente corrente(radice.Percorso());

  const std::string A = a.string();
  const std::string B = b.string();
  struct Caso {
    std::string nome;
    std::string percorsi;
    std::optional<std::string> atteso;
  };
  const std::vector<Caso> casi = {
      {"claude", A, A + "/claude"},
      {"claude", B + ":" + A, B + "/claude"},
      {"claude", A + "/", A + "/claude"},
      {"claude", A + "//", A + "//claude"},
      {"collegato", A, A + "/collegato"},
      {"testo", A, std::nullopt},
      {"testo", A + ":" + B, B + "/testo"},
      {"cartella", A, std::nullopt},
      {"manca", A + ":" + B, std::nullopt},
      // Voci relative o vuote: la cartella corrente non conta mai.
      {"claude", "rel", std::nullopt},
      {"claude", "rel:" + A, A + "/claude"},
      {"claude", ".", std::nullopt},
      {"claude", "./", std::nullopt},
      {"claude", "", std::nullopt},
      {"claude", ":", std::nullopt},
      {"claude", "::" + B + ":", B + "/claude"},
      {"solo-qui", ".:" + A, std::nullopt},
      // Un nome con una barra non si cerca: vale solo se assoluto.
      {A + "/claude", "", A + "/claude"},
      {A + "/testo", B, std::nullopt},
      {A + "/cartella", B, std::nullopt},
      {"rel/claude", A, std::nullopt},
      {"./claude", A, std::nullopt},
      {"", A, std::nullopt},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome + " in " + c.percorsi);
    EXPECT_EQ(CercaProgramma(c.nome, c.percorsi), c.atteso);
  }
}

class EseguiPosix : public ::testing::Test {
 protected:
  prova::CartellaTemporanea cartella{"ticchetto-esegui"};
};

TEST_F(EseguiPosix, UscitaArgomentiIngressoEErrore) {
  ASSERT_TRUE(prova::ScriviScript(cartella / "argomenti", "printf '[%s]\\n' \"$@\"\n"));
  ASSERT_TRUE(prova::ScriviScript(cartella / "legge", "cat\necho letto\n"));
  ASSERT_TRUE(prova::ScriviScript(cartella / "errore", "echo fuori\necho dentro >&2\nexit 3\n"));
  ASSERT_TRUE(prova::ScriviScript(cartella / "tanto", "exec head -c 300000 /dev/zero\n"));
  struct Caso {
    std::string nome;
    std::string programma;
    std::vector<std::string> argomenti;
    std::string attesa;
  };
  const std::string dir = cartella.Percorso().string();
  const std::vector<Caso> casi = {
      // Ogni argomento arriva così com'è: nessuna shell lo espande o lo divide.
      {"argomenti",
       dir + "/argomenti",
       {"a b", "", "$HOME", "*", "'x'", "\"y\"", "; echo z", "\\n"},
       "[a b]\n[]\n[$HOME]\n[*]\n['x']\n[\"y\"]\n[; echo z]\n[\\n]\n"},
      // L'ingresso è /dev/null: cat finisce subito.
      {"ingresso", dir + "/legge", {}, "letto\n"},
      {"errore buttato", dir + "/errore", {}, "fuori\n"},
      {"tanta uscita", dir + "/tanto", {}, std::string(300000, '\0')},
      {"relativo", "./argomenti", {"x"}, ""},
      {"assente", dir + "/manca", {"x"}, ""},
  };
  const prova::CartellaCorrente corrente(cartella.Percorso());
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const EsitoComando esito = EseguiConScadenza(c.programma, c.argomenti, 60s);
    EXPECT_EQ(esito.uscita, c.attesa);
    EXPECT_FALSE(esito.scaduto);
  }
}

TEST_F(EseguiPosix, NomeCercatoNelPath) {
  ASSERT_TRUE(prova::ScriviScript(cartella / "ticchetto-eco", "echo \"trovato $1\"\n"));
  const prova::VariabileTemporanea path("PATH", ".:" + cartella.Percorso().string());
  EXPECT_EQ(EseguiConScadenza("ticchetto-eco", {"sì"}, 60s).uscita, "trovato sì\n");
  const prova::VariabileTemporanea senzaPath("PATH", std::nullopt);
  const EsitoComando esito = EseguiConScadenza("ticchetto-eco", {"sì"}, 60s);
  EXPECT_EQ(esito.uscita, "");
  EXPECT_FALSE(esito.scaduto);
}

TEST_F(EseguiPosix, AllaScadenzaFinisceTuttoIlGruppo) {
  const std::optional<std::string> sleep = CercaProgramma("sleep", pathDelProcesso());
  ASSERT_TRUE(sleep);
  const fs::path figlio = cartella / "figlio";
  const fs::path nipote = cartella / "nipote";
  ASSERT_TRUE(prova::ScriviScript(
      cartella / "appeso", "echo prima\n" + *sleep + " 600 &\necho $! > '" + nipote.string() +
                               "'\necho $$ > '" + figlio.string() + "'\n" + *sleep + " 600\n"));
  const auto inizio = std::chrono::steady_clock::now();
  const EsitoComando esito = EseguiConScadenza((cartella / "appeso").string(), {}, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, 60s);
  EXPECT_TRUE(esito.scaduto);
  EXPECT_EQ(esito.uscita, "prima\n");
  const pid_t gruppo = pidNelFile(figlio);
  ASSERT_GT(gruppo, 0);
  EXPECT_GT(pidNelFile(nipote), 0);
  EXPECT_EQ(membriRimasti(gruppo), std::vector<pid_t>{});
  kill(-gruppo, SIGKILL);  // se la prova fallisce, nulla resta acceso dopo di lei
}

TEST_F(EseguiPosix, UnNipoteCheTieneIlTuboNonSiAspetta) {
  const std::optional<std::string> sleep = CercaProgramma("sleep", pathDelProcesso());
  ASSERT_TRUE(sleep);
  const fs::path nipote = cartella / "nipote";
  ASSERT_TRUE(prova::ScriviScript(
      cartella / "lascia",
      "echo fatto\n" + *sleep + " 600 &\necho $! > '" + nipote.string() + "'\n"));
  const EsitoComando esito = EseguiConScadenza((cartella / "lascia").string(), {}, 60s);
  EXPECT_FALSE(esito.scaduto);
  EXPECT_EQ(esito.uscita, "fatto\n");
  const pid_t pidNipote = pidNelFile(nipote);
  ASSERT_GT(pidNipote, 0);
  kill(pidNipote, SIGKILL);
}

}  // namespace
}  // namespace programma
