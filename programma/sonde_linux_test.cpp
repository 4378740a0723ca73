#include "programma/sonde_linux.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aiutanti/posix/sostegno.h"
#include "nucleo/indirizzo_ip.h"
#include "programma/sonde.h"
#include "sistema/processi_posix.h"

namespace programma {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string pathDelProcesso() {
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string() : std::string(path);
}

bool ipv4BenFatto(const std::string& testo) {
  const auto ip = nucleo::AnalizzaIP(testo);
  return ip && nucleo::ComeIPv4(*ip) && testo.find(':') == std::string::npos;
}

// Una cartella di finti, unica voce di PATH: un claude vero altrove non disturba. Gli script
// nominano i programmi che usano con il percorso completo.
class FintiInPath : public ::testing::Test {
 protected:
  void scriviClaude(const std::optional<std::string>& corpo) {
    std::error_code errore;
    fs::remove_all(finti / "claude", errore);
    if (corpo) {
      ASSERT_TRUE(prova::ScriviScript(finti / "claude", *corpo));
    }
  }

  const std::string sleep =
      sistema::CercaProgramma("sleep", pathDelProcesso()).value_or("/bin/sleep");
  prova::CartellaTemporanea finti{"ticchetto-finti"};
  prova::VariabileTemporanea path{"PATH", finti.Percorso().string()};
};

TEST_F(FintiInPath, VersioneClaude) {
  const std::string appeso = sleep + " 600\n";
  struct Caso {
    std::string nome;
    std::optional<std::string> claude;
    std::optional<std::chrono::milliseconds> scadenza;  // niente: VersioneClaudeDelProcesso stessa
    std::string attesa;
  };
  const std::vector<Caso> casi = {
      {"risponde", "echo '2.1.14 (Claude Code)'\n", std::nullopt, "2.1.14"},
      {"risponde, con scadenza", "echo '2.1.14 (Claude Code)'\n", 30s, "2.1.14"},
      {"muto", "exit 0\n", std::nullopt, "2.0.0"},
      {"non installato", std::nullopt, std::nullopt, "2.0.0"},
      {"errore", "echo non va >&2\nexit 3\n", std::nullopt, "2.0.0"},
      {"altro testo", "echo 'claude: comando sconosciuto'\n", std::nullopt, "2.0.0"},
      {"appeso", appeso, 1s, "2.0.0"},
      {"versione, poi appeso", "echo '2.1.14 (Claude Code)'\n" + appeso, 5s, "2.1.14"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    scriviClaude(c.claude);
    const std::string versione =
        c.scadenza ? VersioneClaudeEntro(*c.scadenza) : VersioneClaudeDelProcesso();
    EXPECT_EQ(versione, c.attesa);
  }
}

TEST_F(FintiInPath, VersioneClaudeSoloDaFileEseguibili) {
  // Un claude che risponde ma non si può eseguire, o una cartella di nome claude: ripiego.
  ASSERT_TRUE(prova::ScriviFile(finti / "claude", "#!/bin/sh\necho 2.1.14\n"));
  EXPECT_EQ(VersioneClaudeDelProcesso(), "2.0.0");
  fs::remove(finti / "claude");
  fs::create_directories(finti / "claude");
  EXPECT_EQ(VersioneClaudeDelProcesso(), "2.0.0");
}

// La scadenza lascia al finto il tempo di scrivere i suoi pid anche su un PC carico.
TEST_F(FintiInPath, VersioneClaudeAppesoFinisceConTuttoIlGruppo) {
  const fs::path figlio = finti / "figlio";
  const fs::path nipote = finti / "nipote";
  scriviClaude("echo $$ > '" + figlio.string() + "'\n" + sleep + " 600 &\necho $! > '" +
               nipote.string() + "'\n" + sleep + " 600\n");
  EXPECT_EQ(VersioneClaudeEntro(5s), "2.0.0");
  const std::string testo = prova::LeggiFile(figlio);
  ASSERT_FALSE(testo.empty());
  ASSERT_FALSE(prova::LeggiFile(nipote).empty());
  const pid_t gruppo = static_cast<pid_t>(std::stol(testo));
  std::vector<pid_t> membri = prova::MembriViviDelGruppo(gruppo);
  for (int i = 0; i < 100 && !membri.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    membri = prova::MembriViviDelGruppo(gruppo);
  }
  EXPECT_EQ(membri, std::vector<pid_t>{});
  kill(-gruppo, SIGKILL);  // se la prova fallisce, nulla resta acceso dopo di lei
}

TEST_F(FintiInPath, VociRelativeDelPathSaltate) {
  // Nella cartella corrente, e in una sua sottocartella, un claude che direbbe 9.9.9.
  const prova::CartellaTemporanea corrente("ticchetto-corrente");
  fs::create_directories(corrente / "bin");
  ASSERT_TRUE(prova::ScriviScript(corrente / "claude", "echo 9.9.9\n"));
  ASSERT_TRUE(prova::ScriviScript(corrente / "bin" / "claude", "echo 9.9.9\n"));
  const prova::CartellaCorrente qui(corrente.Percorso());
  scriviClaude("echo '2.1.14 (Claude Code)'\n");
  struct Caso {
    std::string path;
    std::string attesa;
  };
  const std::vector<Caso> casi = {
      {".", "2.0.0"},
      {"", "2.0.0"},
      {":", "2.0.0"},
      {"bin", "2.0.0"},
      {"./bin", "2.0.0"},
      {".:" + finti.Percorso().string(), "2.1.14"},
      {"bin::" + finti.Percorso().string(), "2.1.14"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.path);
    const prova::VariabileTemporanea questoPath("PATH", c.path);
    EXPECT_EQ(VersioneClaudeDelProcesso(), c.attesa);
  }
}

TEST(AttivitaLinux, UnProcessoVeroConClaudeNellaRiga) {
  const std::optional<std::string> sleep = sistema::CercaProgramma("sleep", pathDelProcesso());
  ASSERT_TRUE(sleep);
  // sleep stesso, ma con argv[0] che nomina Claude: così lo vede /proc.
  const pid_t pid = prova::AvviaFiglio(*sleep, "claude-finto", {"30"});
  ASSERT_GT(pid, 0);
  const std::string riga = std::to_string(pid) + "|claude-finto 30";
  // Subito dopo la fork la riga è ancora quella di chi l'ha fatta: si aspetta l'exec.
  bool vista = false;
  for (int i = 0; i < 500 && !vista; ++i) {
    const auto righe = RigheDeiProcessiIn("/proc");
    vista = std::find(righe.begin(), righe.end(), riga) != righe.end();
    if (!vista) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(vista) << riga;
  EXPECT_TRUE(LavorandoLinuxIn("/proc", static_cast<std::int64_t>(getpid())));
  EXPECT_TRUE(LavorandoLinuxDelProcesso());

  prova::Ferma(pid);
  const std::string prefisso = std::to_string(pid) + "|";
  for (const std::string& r : RigheDeiProcessiIn("/proc")) {
    EXPECT_FALSE(r.starts_with(prefisso)) << r;
  }
}

TEST(AttivitaLinux, RigheDaUnaCartellaDeiProcessi) {
  // Una cartella fatta come /proc: una sottocartella per processo con il suo cmdline.
  struct Caso {
    std::string nome;
    std::map<std::string, std::string> cmdline;  // cartella -> contenuto
    std::int64_t pidProprio;
    std::vector<std::string> righe;  // in ordine
    bool lavorando;
  };
  using namespace std::string_literals;
  const std::vector<Caso> casi = {
      {"vuota", {}, 1, {}, false},
      {"argomenti uniti da spazi",
       {{"12", "node\0/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js\0"s}},
       1,
       {"12|node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
       true},
      {"un argomento vuoto resta",
       {{"13", "claude\0\0--resume\0"s}},
       1,
       {"13|claude  --resume"},
       true},
      {"riga riscritta senza NUL in coda", {{"14", "Claude Code"s}}, 1, {"14|Claude Code"}, true},
      {"fili del kernel senza riga", {{"2", ""s}, {"3", "\0"s}}, 1, {}, false},
      {"il processo stesso non conta", {{"4242", "claude\0"s}}, 4242, {"4242|claude"}, false},
      {"il programma stesso non conta",
       {{"7", "/opt/ticchetto/ticchetto\0--claude\0"s}},
       1,
       {"7|/opt/ticchetto/ticchetto --claude"},
       false},
      {"cartelle che non sono processi",
       {{"self", "claude\0"s}, {"net", "claude\0"s}, {"12a", "claude\0"s}},
       1,
       {},
       false},
      {"altri processi soltanto",
       {{"1", "/sbin/init\0"s}, {"99", "bash\0"s}},
       1,
       {"1|/sbin/init", "99|bash"},
       false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const prova::CartellaTemporanea proc("ticchetto-proc");
    for (const auto& [cartella, contenuto] : c.cmdline) {
      fs::create_directories(proc / cartella);
      ASSERT_TRUE(prova::ScriviFile(proc / cartella / "cmdline", contenuto));
    }
    fs::create_directories(proc / "77");  // un processo sparito: la cartella senza cmdline
    std::vector<std::string> righe = RigheDeiProcessiIn(proc.Percorso().string());
    std::sort(righe.begin(), righe.end());
    EXPECT_EQ(righe, c.righe);
    EXPECT_EQ(LavorandoLinuxIn(proc.Percorso().string(), c.pidProprio), c.lavorando);
  }
  EXPECT_EQ(RigheDeiProcessiIn("/non/esiste/proprio"), std::vector<std::string>{});
}

TEST(AttivitaLinux, RigheLungheECoseCheNonSonoFile) {
  // Righe più lunghe di una lettura sola, fino al limite di un file letto dal programma; e al
  // posto di cmdline una cartella o una pipe senza scrittore, che non devono fermare il giro.
  const std::size_t mib = std::size_t{1} << 20;
  const auto lunga = [](std::size_t byte) {
    std::string riga(byte, 'x');
    riga.replace(0, 7, std::string("claude\0", 7));
    return riga;
  };
  const auto attesa = [](const std::string& pid, std::string riga) {
    std::replace(riga.begin(), riga.end(), '\0', ' ');
    return pid + "|" + riga;
  };
  const prova::CartellaTemporanea proc("ticchetto-proc");
  const std::vector<std::pair<std::string, std::size_t>> lunghezze = {
      {"20", 4095}, {"21", 16384}, {"22", 16385}, {"23", 100000}, {"24", mib}, {"25", mib + 1}};
  for (const auto& [pid, byte] : lunghezze) {
    fs::create_directories(proc / pid);
    ASSERT_TRUE(prova::ScriviFile(proc / pid / "cmdline", lunga(byte)));
  }
  fs::create_directories(proc / "30" / "cmdline");
  fs::create_directories(proc / "31");
  ASSERT_EQ(mkfifo((proc / "31" / "cmdline").c_str(), 0600), 0);
  std::vector<std::string> righe = RigheDeiProcessiIn(proc.Percorso().string());
  std::sort(righe.begin(), righe.end());
  std::vector<std::string> attese;
  for (const auto& [pid, byte] : lunghezze) {
    if (byte <= mib) attese.push_back(attesa(pid, lunga(byte)));
  }
  ASSERT_EQ(righe.size(), attese.size());
  for (std::size_t i = 0; i < righe.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(righe[i] == attese[i]) << righe[i].substr(0, 40) << " lunga " << righe[i].size();
  }
}

TEST(RetiLinux, SchedeLocaliAcceseENonDiLoopback) {
  const std::vector<nucleo::Scheda> schede = SchedeLocaliDelProcesso();
  std::set<std::string> nomi;
  for (const nucleo::Scheda& s : schede) {
    SCOPED_TRACE(s.Nome);
    EXPECT_TRUE(nomi.insert(s.Nome).second) << "nome ripetuto";
    EXPECT_FALSE(s.Indirizzi.empty());
    for (const std::string& ip : s.Indirizzi) {
      EXPECT_TRUE(ipv4BenFatto(ip)) << ip;
      EXPECT_FALSE(ip.starts_with("127.")) << ip;
    }
    // Le bandiere che il kernel pubblica in /sys: su (0x1), non loopback (0x8).
    const std::string bandiere = prova::LeggiFile(fs::path("/sys/class/net") / s.Nome / "flags");
    if (!bandiere.empty()) {
      const unsigned long valore = std::stoul(bandiere, nullptr, 16);
      EXPECT_NE(valore & 0x1, 0u);
      EXPECT_EQ(valore & 0x8, 0u);
    }
  }
}

TEST(RetiLinux, IpDiUscitaVerso) {
  struct Caso {
    std::string verso;
    std::string atteso;
  };
  const std::vector<Caso> casi = {
      {"127.0.0.1", "127.0.0.1"}, {"", ""},    {"127.0.0", ""},
      {"127.0.0.1 ", ""},         {"::1", ""}, {"localhost", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.verso);
    EXPECT_EQ(IpDiUscitaVerso(c.verso), c.atteso);
  }
  // Verso fuori: o nessuna strada, o un indirizzo IPv4 locale.
  const std::string uscita = IpDiUscitaDelProcesso();
  EXPECT_TRUE(uscita.empty() || ipv4BenFatto(uscita)) << uscita;
}

TEST(RetiLinux, StatoIstantaneo) {
  const prova::CartellaTemporanea casa("ticchetto-casa");
  const prova::CartellaTemporanea conFile("ticchetto-casa");
  fs::create_directories(conFile / ".claude");
  ASSERT_TRUE(prova::ScriviFile(conFile / ".claude" / ".credentials.json", "{}"));
  const prova::CartellaTemporanea conCartella("ticchetto-casa");
  fs::create_directories(conCartella / ".claude" / ".credentials.json");
  // La cartella corrente ha le credenziali: una HOME relativa non deve trovarle.
  const prova::CartellaCorrente qui(conFile.Percorso());
  // CLAUDE_CONFIG_DIR: la cartella stessa tiene .credentials.json.
  const std::string claude = (conFile / ".claude").string();
  const std::string unFile = (conFile / ".claude" / ".credentials.json").string();
  struct Caso {
    std::string nome;
    std::optional<std::string> home;
    bool trovate;
    std::optional<std::string> cartellaClaude = std::nullopt;
  };
  const std::vector<Caso> casi = {
      {"file", conFile.Percorso().string(), true},
      {"CLAUDE_CONFIG_DIR con le credenziali, casa senza", casa.Percorso().string(), true, claude},
      {"CLAUDE_CONFIG_DIR con la barra in coda", std::nullopt, true, claude + "//"},
      {"CLAUDE_CONFIG_DIR senza credenziali, casa con", conFile.Percorso().string(), false,
       casa.Percorso().string()},
      {"CLAUDE_CONFIG_DIR che non c'è", conFile.Percorso().string(), false,
       (casa / "manca").string()},
      {"CLAUDE_CONFIG_DIR che è un file", conFile.Percorso().string(), false, unFile},
      // Relativa: varrebbe dalla cartella corrente, che le ha; vale la casa.
      {"CLAUDE_CONFIG_DIR relativa", casa.Percorso().string(), false, ".claude"},
      {"CLAUDE_CONFIG_DIR relativa, casa con", conFile.Percorso().string(), true, ".claude"},
      {"CLAUDE_CONFIG_DIR vuota", conFile.Percorso().string(), true, ""},
      {"file, con la barra in coda", conFile.Percorso().string() + "/", true},
      {"una cartella al posto del file", conCartella.Percorso().string(), true},
      {"casa senza credenziali", casa.Percorso().string(), false},
      {"senza HOME", std::nullopt, false},
      {"HOME vuota", "", false},
      {"HOME relativa", ".", false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const prova::VariabileTemporanea home("HOME", c.home);
    const prova::VariabileTemporanea cartellaClaude("CLAUDE_CONFIG_DIR", c.cartellaClaude);
    const StatoIstantaneo stato = StatoIstantaneoDelProcesso();
    EXPECT_EQ(stato.CredenzialiTrovate, c.trovate);
    if (stato.IP.empty()) {
      EXPECT_EQ(stato.URLGadget, "");
      continue;
    }
    EXPECT_EQ(stato.URLGadget, "http://" + stato.IP + ":8787/uso.json");
    bool diUnaScheda = false;
    for (const nucleo::Scheda& s : SchedeLocaliDelProcesso()) {
      diUnaScheda |=
          std::find(s.Indirizzi.begin(), s.Indirizzi.end(), stato.IP) != s.Indirizzi.end();
    }
    EXPECT_TRUE(diUnaScheda) << stato.IP;
  }
}

}  // namespace
}  // namespace programma
