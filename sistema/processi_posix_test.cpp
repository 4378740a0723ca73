/*
 * Runs program lookup and the three ways of starting a child against real shell scripts written
 * into temporary folders. Scripts that must outlive or outlast something write their pids to
 * files; the tests read them back and ask the system whether the child, its group or its zombie is
 * still there. Working directory and PATH belong to the whole process and are changed here through
 * scoped objects, so these tests can't share a process with code that relies on either at the same
 * moment.
 */
#include "sistema/processi_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/posix/sostegno.h"
#include "sistema/processi.h"

namespace sistema {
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
  // Up to 100 pauses of 50 ms, about 5 s. The survivors are returned rather than a flag, so a
  // failed comparison prints their pids.
  std::vector<pid_t> membri = prova::MembriViviDelGruppo(gruppo);
  for (int i = 0; i < 100 && !membri.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    membri = prova::MembriViviDelGruppo(gruppo);
  }
  return membri;
}

// Gives -1 when the text is empty. Callers check for a positive value before kill, where -1 would
// address every process we may signal.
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
  // Same name, but runnable and in the later folder: with a:b the search has to pass over the
  // first match and go on to b/testo.
  ASSERT_TRUE(prova::ScriviScript(b / "testo", "exit 0\n"));
  // A directory normally has its execute bit set, so access alone would accept it; the regular
  // file check is what turns it down.
  fs::create_directories(a / "cartella");
  // stat follows the link, so it counts as a regular file, and the path returned is the link's
  // own, not its target's.
  fs::create_symlink(a / "claude", a / "collegato");
  // Nella cartella corrente e in una sua sottocartella: mai da trovare.
  ASSERT_TRUE(prova::ScriviScript(radice / "claude", "exit 0\n"));
  ASSERT_TRUE(prova::ScriviScript(rel / "claude", "exit 0\n"));
  ASSERT_TRUE(prova::ScriviScript(radice / "solo-qui", "exit 0\n"));
  // From here "rel/claude" and "./claude" name runnable scripts, so an empty result comes from the
  // rule on relative paths and not from a missing file.
  const prova::CartellaCorrente corrente(radice.Percorso());

  const std::string A = a.string();
  const std::string B = b.string();
  struct Caso {
    std::string nome;
    std::string percorsi;
    std::optional<std::string> atteso;
  };
  // Expected paths keep the folder's spelling: a slash is added only if the last character isn't
  // one, so "a/" gives "a/claude" and "a//" stays "a//claude".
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

// GoogleTest builds a new fixture object for each test, so two tests can both write a script
// called "appeso" without meeting.
class EseguiPosix : public ::testing::Test {
 protected:
  prova::CartellaTemporanea cartella{"ticchetto-esegui"};
};

TEST_F(EseguiPosix, UscitaArgomentiIngressoEErrore) {
  ASSERT_TRUE(prova::ScriviScript(cartella / "argomenti", "printf '[%s]\\n' \"$@\"\n"));
  ASSERT_TRUE(prova::ScriviScript(cartella / "legge", "cat\necho letto\n"));
  ASSERT_TRUE(prova::ScriviScript(cartella / "errore", "echo fuori\necho dentro >&2\nexit 3\n"));
  // More than the 65536 bytes a Linux pipe holds by default: head can finish only if the parent
  // keeps reading while it waits.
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
  // The "." entry is skipped and the absolute folder after it supplies the script, which needs
  // nothing else from this PATH because echo is built into the shell.
  const prova::VariabileTemporanea path("PATH", ".:" + cartella.Percorso().string());
  EXPECT_EQ(EseguiConScadenza("ticchetto-eco", {"sì"}, 60s).uscita, "trovato sì\n");
  // Without PATH the lookup gets an empty string, whose single empty entry is skipped. A program
  // not found leaves the output empty and scaduto false, since no wait ever began.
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
  // $! is the background sleep, $$ the shell itself. The child is started as leader of a new
  // group, so the shell's pid is also the group id used below. The last sleep keeps the shell
  // alive past the deadline.
  ASSERT_TRUE(prova::ScriviScript(
      cartella / "appeso", "echo prima\n" + *sleep + " 600 &\necho $! > '" + nipote.string() +
                               "'\necho $$ > '" + figlio.string() + "'\n" + *sleep + " 600\n"));
  const auto inizio = std::chrono::steady_clock::now();
  // Five seconds leave the shell time to write both files before it is killed, while the 60 s
  // bound stays far below the 600 s of the sleeps.
  const EsitoComando esito = EseguiConScadenza((cartella / "appeso").string(), {}, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, 60s);
  EXPECT_TRUE(esito.scaduto);
  EXPECT_EQ(esito.uscita, "prima\n");
  const pid_t gruppo = pidNelFile(figlio);
  ASSERT_GT(gruppo, 0);
  // Shows that the group really had a second member; otherwise finding it empty would prove
  // little.
  EXPECT_GT(pidNelFile(nipote), 0);
  EXPECT_EQ(membriRimasti(gruppo), std::vector<pid_t>{});
  kill(-gruppo, SIGKILL);  // se la prova fallisce, nulla resta acceso dopo di lei
}

TEST_F(EseguiPosix, UnNipoteCheTieneIlTuboNonSiAspetta) {
  const std::optional<std::string> sleep = CercaProgramma("sleep", pathDelProcesso());
  ASSERT_TRUE(sleep);
  const fs::path nipote = cartella / "nipote";
  // The shell ends at once, but the background sleep inherits its standard output, so the pipe
  // never reports its end. The return depends on waitpid being polled at least every 20 ms or so.
  ASSERT_TRUE(prova::ScriviScript(
      cartella / "lascia",
      "echo fatto\n" + *sleep + " 600 &\necho $! > '" + nipote.string() + "'\n"));
  const EsitoComando esito = EseguiConScadenza((cartella / "lascia").string(), {}, 60s);
  EXPECT_FALSE(esito.scaduto);
  EXPECT_EQ(esito.uscita, "fatto\n");
  const pid_t pidNipote = pidNelFile(nipote);
  ASSERT_GT(pidNipote, 0);
  // A child that ends by itself doesn't get its group killed, so the sleep is still running and
  // has to be stopped here.
  kill(pidNipote, SIGKILL);
}

TEST(EseguiEAspetta, LoStatoDUscitaOIlMotivoSeManca) {
  struct Caso {
    std::vector<std::string> argomenti;
    EsitoEsecuzione atteso;
  };
  // After sh -c and its script, the next word becomes $0, so "ignorato" leaves the status at 7.
  // The SIGTERM case holds even if our process ignores that signal, because the child starts with
  // it reset to default.
  const std::vector<Caso> casi = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 7", "ignorato"}, 7},
      // Gli argomenti arrivano uno per uno, spazi compresi, senza shell di mezzo.
      {{"test", "a b", "=", "a b"}, 0},
      {{"sh", "-c", "kill -TERM $$"}, nucleo::Errore("fermato dal segnale 15")},
      {{"ticchetto-programma-che-non-esiste"}, nucleo::Errore(std::strerror(ENOENT))},
      {{}, nucleo::Errore("nessun programma da avviare")},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.argomenti.empty() ? "" : c.argomenti[0]);
    EXPECT_EQ(EseguiEAspetta(c.argomenti, 30s), c.atteso);
  }
}

// Un descrittore nostro senza FD_CLOEXEC (come l'ascolto sulla porta) non arriva al figlio.
TEST_F(EseguiPosix, IlFiglioNonEreditaIDescrittori) {
  // F_DUPFD returns the lowest free number from 20 up and leaves FD_CLOEXEC off in the copy, so
  // only the closing done at spawn can keep it from the child.
  const int nostro = fcntl(STDERR_FILENO, F_DUPFD, 20);
  ASSERT_GE(nostro, 20);
  // Both outcomes print a word, so a script that failed to start shows up as empty output instead
  // of passing for "chiuso".
  ASSERT_TRUE(prova::ScriviScript(
      cartella / "guarda",
      "[ -e /proc/$$/fd/" + std::to_string(nostro) + " ] && echo ereditato || echo chiuso\n"));
  const EsitoComando esito = EseguiConScadenza((cartella / "guarda").string(), {}, 30s);
  close(nostro);
  EXPECT_EQ(esito.uscita, "chiuso\n");
}

TEST_F(EseguiPosix, EseguiEAspettaAllaScadenzaFinisceTuttoIlGruppo) {
  const std::optional<std::string> sleep = CercaProgramma("sleep", pathDelProcesso());
  ASSERT_TRUE(sleep);
  const fs::path figlio = cartella / "figlio";
  ASSERT_TRUE(prova::ScriviScript(
      cartella / "appeso",
      *sleep + " 600 &\necho $$ > '" + figlio.string() + "'\n" + *sleep + " 600\n"));
  const auto inizio = std::chrono::steady_clock::now();
  // The message takes its number from the deadline in milliseconds, hence 2000 and not 2.
  EXPECT_EQ(EseguiEAspetta({(cartella / "appeso").string()}, 2000ms),
            EsitoEsecuzione(nucleo::Errore("non ha finito entro 2000 ms")));
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, 30s);
  const pid_t gruppo = pidNelFile(figlio);
  ASSERT_GT(gruppo, 0);
  EXPECT_EQ(membriRimasti(gruppo), std::vector<pid_t>{});
  kill(-gruppo, SIGKILL);
}

// Parte, fa il suo lavoro senza che lo si aspetti, e quando finisce qualcuno lo raccoglie:
// nessuno zombi resta nella tabella dei processi.
TEST_F(EseguiPosix, AvviaSenzaAspettareParteEVieneRaccolto) {
  const fs::path segno = cartella / "segno";
  ASSERT_TRUE(prova::ScriviScript(
      cartella / "annota",
      "echo \"$1\" > '" + segno.string() + "'\necho $$ >> '" + segno.string() + "'\n"));
  ASSERT_TRUE(AvviaSenzaAspettare({(cartella / "annota").string(), "http://localhost:8787"}));
  // Le due righe: l'argomento e il pid del figlio.
  std::string testo;
  // The call returns right after the spawn, so the file may not exist yet. Waiting for the second
  // newline, for at most about 10 s, avoids reading half a pid.
  for (int i = 0; i < 200 && std::count(testo.begin(), testo.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(50ms);
    testo = prova::LeggiFile(segno);
  }
  const std::size_t a = testo.find('\n');
  ASSERT_NE(a, std::string::npos);
  EXPECT_EQ(testo.substr(0, a), "http://localhost:8787");
  const fs::path stat = "/proc/" + testo.substr(a + 1, testo.find('\n', a + 1) - a - 1) + "/stat";
  bool sparito = false;
  for (int i = 0; i < 200 && !sparito; ++i) {
    // A zombie keeps its /proc entry, so the entry vanishing means the detached thread has
    // collected the child, not merely that it ended.
    sparito = !fs::exists(stat);
    if (!sparito) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(sparito) << stat << ": " << prova::LeggiFile(stat);

  EXPECT_FALSE(AvviaSenzaAspettare({"ticchetto-programma-che-non-esiste"}));
  EXPECT_FALSE(AvviaSenzaAspettare({}));
}

}  // namespace
}  // namespace sistema
