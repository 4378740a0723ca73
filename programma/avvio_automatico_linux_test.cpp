#include "programma/avvio_automatico_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/posix/ambiente.h"
#include "programma/del_processo.h"
#include "programma/storico_file.h"

namespace programma {
namespace {

using prova::avvio::CartellaTemporanea;
using prova::avvio::Contenuto;
using prova::avvio::Elenco;
using prova::avvio::Scrivi;

// Il testo dell'unità intorno alla riga ExecStart.
constexpr char testaUnita[] =
    "[Unit]\n"
    "Description=Ticchetto, l'uso di Claude Code per il gadget sulla porta 8787\n"
    "\n"
    "[Service]\n";
// The cut between the two halves falls inside [Service], so a test can put an Environment line
// before ExecStart without rebuilding the rest.
constexpr char codaUnita[] =
    "Restart=on-failure\n"
    "NoNewPrivileges=yes\n"
    "UMask=0077\n"
    "LockPersonality=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "SystemCallArchitectures=native\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
    "\n"
    "[Install]\n"
    "WantedBy=default.target\n";

// Takes the value already quoted and escaped and adds nothing to it, so the expected text doesn't
// depend on the quoting code under test.
std::string unitaCon(std::string_view execStart) {
  return std::string(testaUnita) + "ExecStart=" + std::string(execStart) + "\n" + codaUnita;
}

// As with unitaCon, exec must arrive fully escaped. It may also begin with an env prefix, since
// everything after "Exec=" comes from the caller.
std::string voceCon(std::string_view exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ticchetto\n"
         "Comment=Ticchetto, l'uso di Claude Code per il gadget sulla porta 8787\n"
         "Exec=" +
         std::string(exec) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// The whole literal and the table, which goes through unitaCon, must both match TestoUnita, so
// changing a fixed line of the unit means changing it in both places.
TEST(TestoUnita, IlPercorsoFraVirgoletteConIPercentoRaddoppiati) {
  // Il primo per intero, a lettere.
  EXPECT_EQ(TestoUnita("/usr/local/bin/ticchetto"),
            "[Unit]\n"
            "Description=Ticchetto, l'uso di Claude Code per il gadget sulla porta 8787\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"/usr/local/bin/ticchetto\"\n"
            "Restart=on-failure\n"
            "NoNewPrivileges=yes\n"
            "UMask=0077\n"
            "LockPersonality=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "SystemCallArchitectures=native\n"
            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
  struct Caso {
    const char* percorso;
    // What follows "ExecStart=", outer quotes included.
    const char* execStart;
  };
  // Each percent sign doubles on its own, even next to another: %h%%u has three and becomes
  // %%h%%%%u with six. Dollar signs, backticks and UTF-8 bytes pass unchanged. The x delimiter is
  // there because the path ends in )" once quoted, which would close a plain raw string early.
  const std::vector<Caso> casi = {
      {"/home/anna maria/Scaricati/tic 100%/ticchetto (1)",
       R"x("/home/anna maria/Scaricati/tic 100%%/ticchetto (1)")x"},
      {"/home/u/%h%%u/t", R"("/home/u/%%h%%%%u/t")"},
      {"/home/u/$HOME;&*`~/t", R"("/home/u/$HOME;&*`~/t")"},
      {"/home/j\xc3\xb6rg/t", "\"/home/j\xc3\xb6rg/t\""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.percorso);
    EXPECT_EQ(TestoUnita(c.percorso), unitaCon(c.execStart));
  }
}

// The desktop format needs two rounds of escaping where the unit needs one, so the two text
// functions can't share their expected strings.
TEST(TestoVoceAutostart, IlPercorsoFraVirgoletteColQuotingDelFormato) {
  EXPECT_EQ(TestoVoceAutostart("/usr/local/bin/ticchetto"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Ticchetto\n"
            "Comment=Ticchetto, l'uso di Claude Code per il gadget sulla porta 8787\n"
            "Exec=\"/usr/local/bin/ticchetto\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct Caso {
    const char* percorso;
    const char* exec;
  };
  const std::vector<Caso> casi = {
      {"/home/anna maria/tic 100%/ticchetto (1)",
       R"x("/home/anna maria/tic 100%%/ticchetto (1)")x"},
      // Fra virgolette: \" \` \$ \\; poi ogni barra rovescia raddoppia come in ogni stringa.
      {R"(/home/u/a"b`c$d\e/t)", R"("/home/u/a\\"b\\`c\\$d\\\\e/t")"},
      {"/home/u/it's;&*~/t", R"("/home/u/it's;&*~/t")"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.percorso);
    EXPECT_EQ(TestoVoceAutostart(c.percorso), voceCon(c.exec));
  }
}

// CLAUDE_CONFIG_DIR arriva al servizio solo dall'unità o dalla voce: quotata per ciascun formato,
// e mai una riga in più, qualunque cosa contenga.
TEST(TestoUnita, LaCartellaDiClaudeQuotataPerIlFormato) {
  // Kept the same for the whole table, so a difference in the text can come from the folder alone.
  const std::string eseguibile = "/usr/local/bin/ticchetto";
  struct Caso {
    std::string cartella;
    // The quotes enclose the whole assignment, name included, and not just the folder.
    std::optional<std::string> environment;  // nullopt: nessuna riga
    // Text placed before the quoted executable, with its closing space; nullopt means that Exec
    // starts straight with the executable.
    std::optional<std::string> exec;
  };
  // A trailing slash is kept as given. One backslash becomes two in the unit and four in the
  // entry. A folder that is refused drops the variable but not the file: the unit and the entry
  // are still produced, as if no folder had been passed. The DEL string is split in two because b
  // is a hex digit and would otherwise be read as part of \x7f.
  const std::vector<Caso> casi = {
      {"/srv/conti/lavoro", R"("CLAUDE_CONFIG_DIR=/srv/conti/lavoro")",
       R"(env "CLAUDE_CONFIG_DIR=/srv/conti/lavoro" )"},
      {"/srv/conti/lavoro/", R"("CLAUDE_CONFIG_DIR=/srv/conti/lavoro/")",
       R"(env "CLAUDE_CONFIG_DIR=/srv/conti/lavoro/" )"},
      {"/home/anna maria/Claude (2)", R"x("CLAUDE_CONFIG_DIR=/home/anna maria/Claude (2)")x",
       R"x(env "CLAUDE_CONFIG_DIR=/home/anna maria/Claude (2)" )x"},
      // systemd: \" \\ e %%; il $ resta. Desktop: \" \` \$ \\ con ogni barra poi raddoppiata, e %%.
      {R"(/c/a"b\c%h$HOME`x`'y)", R"("CLAUDE_CONFIG_DIR=/c/a\"b\\c%%h$HOME`x`'y")",
       R"(env "CLAUDE_CONFIG_DIR=/c/a\\"b\\\\c%%h\\$HOME\\`x\\`'y" )"},
      {"/c/a;b#c=d&e", R"("CLAUDE_CONFIG_DIR=/c/a;b#c=d&e")",
       R"(env "CLAUDE_CONFIG_DIR=/c/a;b#c=d&e" )"},
      {"/c/j\xc3\xb6rg", "\"CLAUDE_CONFIG_DIR=/c/j\xc3\xb6rg\"",
       "env \"CLAUDE_CONFIG_DIR=/c/j\xc3\xb6rg\" "},
      // Quelle che il programma non userebbe, o che aprirebbero una riga nuova: niente.
      {"", std::nullopt, std::nullopt},
      {"conti/lavoro", std::nullopt, std::nullopt},
      {"./conti", std::nullopt, std::nullopt},
      {"/c/a\nExecStartPre=/bin/rm -rf /home", std::nullopt, std::nullopt},
      {"/c/a\rb", std::nullopt, std::nullopt},
      {"/c/a\tb", std::nullopt, std::nullopt},
      {"/c/a\x7f"
       "b",
       std::nullopt, std::nullopt},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.cartella);
    // The Environment line is expected right before ExecStart; without a value the text equals
    // that of a unit built with no folder at all.
    const std::string unita =
        std::string(testaUnita) +
        (c.environment ? "Environment=" + *c.environment + "\n" : std::string()) +
        "ExecStart=\"/usr/local/bin/ticchetto\"\n" + codaUnita;
    EXPECT_EQ(TestoUnita(eseguibile, c.cartella), unita);
    // The env prefix and the executable are quoted separately, so each stays one argument even
    // with spaces in it.
    EXPECT_EQ(TestoVoceAutostart(eseguibile, c.cartella),
              voceCon(c.exec.value_or("") + "\"/usr/local/bin/ticchetto\""));
  }
  // L'eseguibile resta quotato come senza cartella.
  EXPECT_EQ(TestoUnita("/opt/tic 100%/t", "/c"),
            std::string(testaUnita) + "Environment=\"CLAUDE_CONFIG_DIR=/c\"\n" +
                "ExecStart=\"/opt/tic 100%%/t\"\n" + codaUnita);
  // A good folder doesn't rescue an executable path that the unit can't hold: there is no text at
  // all, not a unit without ExecStart.
  EXPECT_EQ(TestoUnita("/opt/a\"b", "/c"), std::nullopt);
}

// For a path it can't express, a text function returns nullopt. The two formats are judged apart,
// because registration can fall back on the entry when the unit refuses the path.
TEST(TestoUnita, PercorsiCheIFormatiNonTengono) {
  struct Caso {
    std::string percorso;
    // Whether TestoUnita gives a text.
    bool unita;
    // Whether TestoVoceAutostart gives a text.
    bool voce;
  };
  // Both refuse an empty or relative path and the control characters newline, tab and DEL. Double
  // quote, apostrophe and backslash are where they part: the entry can escape them, the unit is
  // refused.
  const std::vector<Caso> casi = {
      {"", false, false},
      {"ticchetto", false, false},
      {"./bin/ticchetto", false, false},
      {"/home/u/a\nb", false, false},
      {"/home/u/a\tb", false, false},
      {"/home/u/a\x7f"
       "b",
       false, false},
      // systemd non vuole questi nel nome dell'eseguibile; la voce XDG sì.
      {"/home/u/a\"b", false, true},
      {"/home/u/a'b", false, true},
      {"/home/u/a\\b", false, true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.percorso);
    EXPECT_EQ(TestoUnita(c.percorso).has_value(), c.unita);
    EXPECT_EQ(TestoVoceAutostart(c.percorso).has_value(), c.voce);
  }
}

// systemd stesso legge l'unità e trova l'eseguibile: con %%u ne trova il nome vero, con un %u
// solo cercherebbe la cartella dell'utente.
TEST(TestoUnita, SystemdTrovaLEseguibile) {
  CartellaTemporanea cartella;
  const std::string eseguibile = cartella / "tic chetto %u/ticchetto";
  Scrivi(eseguibile, "#!/bin/sh\n");
  // systemd-analyze verify also checks that the program can be executed, so the script needs its x
  // bit.
  ASSERT_EQ(chmod(eseguibile.c_str(), 0755), 0);
  const std::string unita = cartella / "ticchetto.service";
  Scrivi(unita, *TestoUnita(eseguibile));
  const std::string altro = cartella / "altro.service";
  // Built by hand around a path that is never created, to give verify something it must reject.
  Scrivi(altro, unitaCon("\"" + (cartella / "manca") + "\""));

  const sistema::EsitoEsecuzione verifica =
      sistema::EseguiEAspetta({"systemd-analyze", "verify", unita}, std::chrono::seconds(60));
  // An error here means there is no exit status to judge, so the test is skipped. It has to come
  // before std::get<int>, which would throw on the error alternative.
  if (nucleo::ErroreDi(verifica)) GTEST_SKIP() << "systemd-analyze non c'è";
  EXPECT_EQ(std::get<int>(verifica), 0);
  // E la verifica sa fallire: un eseguibile che manca.
  EXPECT_NE(sistema::EseguiEAspetta({"systemd-analyze", "verify", altro}, std::chrono::seconds(60)),
            sistema::EsitoEsecuzione(0));
}

// The expected value is empty when neither variable gives an absolute folder, and callers take
// that as having nowhere to write.
TEST(CartellaConfigurazioni, DaXdgConfigHomeODallaCasa) {
  struct Caso {
    const char* xdg;
    const char* home;
    const char* attesa;
  };
  // A relative XDG_CONFIG_HOME counts as if it were unset. Trailing slashes are dropped before
  // joining, so "/home/u/" gives "/home/u/.config" and "/" gives "/.config" rather than
  // "//.config".
  const std::vector<Caso> casi = {
      {"/x/conf", "/home/u", "/x/conf"},
      {"/x/conf//", "/home/u", "/x/conf"},
      {"", "/home/u", "/home/u/.config"},
      {"relativa/conf", "/home/u/", "/home/u/.config"},
      {"", "/", "/.config"},
      {"", "", ""},
      {"", "casa", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(std::string(c.xdg) + " | " + c.home);
    EXPECT_EQ(CartellaConfigurazioni(c.xdg, c.home), c.attesa);
  }
}

TEST(TrovaEseguibile, IlFileDiQuestoProcesso) {
  const PercorsoEseguibile trovato = TrovaEseguibileDelProcesso();
  // An assertion and not an expectation, because std::get on the next line would throw if an error
  // had come back.
  ASSERT_FALSE(nucleo::ErroreDi(trovato)) << nucleo::ErroreDi(trovato)->Testo();
  EXPECT_EQ(std::get<std::string>(trovato),
            std::filesystem::read_symlink("/proc/self/exe").string());
  // Ties the test to the name of the test binary: renaming that target in the build makes this
  // line fail.
  EXPECT_NE(std::get<std::string>(trovato).find("programma_test"), std::string::npos);
}

// The function is given the link to read, so ordinary symlinks in a temporary folder can play the
// part of /proc/self/exe.
TEST(TrovaEseguibile, SoloSeIlCollegamentoPortaAUnFileCheCE) {
  CartellaTemporanea cartella;
  const std::string file = cartella / "tic chetto";
  Scrivi(file, "x");
  const std::string buono = cartella / "buono";
  const std::string rotto = cartella / "rotto";
  const std::string relativo = cartella / "relativo";
  ASSERT_EQ(symlink(file.c_str(), buono.c_str()), 0);
  // Linux adds " (deleted)" to the target of /proc/self/exe once the file has been unlinked. The
  // dangling link reproduces that without deleting the running program.
  ASSERT_EQ(symlink((file + " (deleted)").c_str(), rotto.c_str()), 0);
  // Opened through the link, this target does exist; it must still be refused, because a relative
  // path means nothing in a unit or an entry.
  ASSERT_EQ(symlink("tic chetto", relativo.c_str()), 0);

  EXPECT_EQ(TrovaEseguibileDa(buono), PercorsoEseguibile(file));
  EXPECT_EQ(TrovaEseguibileDa(rotto),
            PercorsoEseguibile(nucleo::Errore(file + " (deleted): " + std::strerror(ENOENT))));
  EXPECT_EQ(TrovaEseguibileDa(relativo),
            PercorsoEseguibile(nucleo::Errore("tic chetto: non è un percorso assoluto")));
  // Reading a regular file as a link fails with EINVAL, and then there is no target to name, so
  // the message is the system text alone.
  EXPECT_EQ(TrovaEseguibileDa(file), PercorsoEseguibile(nucleo::Errore(std::strerror(EINVAL))));
}

// Un systemctl finto: annota ogni comando e risponde quel che la prova gli dice (0 se nulla).
struct Finto {
  // The default has a space and a percent sign, so tests that don't set a path still go through
  // the quoting.
  std::string percorso = "/home/anna maria/Scaricati/tic 100%/ticchetto";
  // When set, it wins over percorso and Eseguibile answers with this error.
  std::optional<std::string> erroreDelPercorso;
  // The answer for whatever path is asked about; the real check has its own test further down.
  bool delSistema = false;
  // Keyed by the whole command line, its arguments joined by single spaces.
  std::map<std::string, sistema::EsitoEsecuzione> risposte;
  // In the order they were run, including those answered with a failure.
  std::vector<std::string> comandi;
  // How many times Fine ran. It is shared and atomic because the exit task calls Fine from another
  // thread, perhaps after the test body has ended.
  std::shared_ptr<std::atomic<int>> fini = std::make_shared<std::atomic<int>>(0);
  // Receives the id of the thread that first ran Fine. A promise gives out its future once, so a
  // test that waits needs a new Finto for each case.
  std::shared_ptr<std::promise<std::thread::id>> fine =
      std::make_shared<std::promise<std::thread::id>>();

  // Eseguibile, DelSistema and Esegui hold a pointer to this object, so it must outlive the
  // returned value and stay where it is. They read the fields when called, so an answer changed
  // after this call still counts. CartellaClaude and CartellaStato are left for the test to set.
  AmbienteAvvio Ambiente(const std::string& configurazioni) {
    AmbienteAvvio a;
    a.Eseguibile = [this] {
      if (erroreDelPercorso) return PercorsoEseguibile{nucleo::Errore(*erroreDelPercorso)};
      return PercorsoEseguibile{percorso};
    };
    a.DelSistema = [this](std::string_view) { return delSistema; };
    a.Configurazioni = configurazioni;
    a.Esegui = [this](const std::vector<std::string>& argomenti, std::chrono::milliseconds) {
      std::string comando;
      // {"systemctl", "--user", "show-environment"} becomes "systemctl --user show-environment",
      // the form used by the constants below.
      for (const std::string& x : argomenti)
        comando.append(comando.empty() ? "" : " ").append(x);
      comandi.push_back(comando);
      const auto r = risposte.find(comando);
      return r != risposte.end() ? r->second : sistema::EsitoEsecuzione(0);
    };
    // Copies the two shared pointers instead of capturing this, so the exit task can still run
    // once Finto is gone.
    a.Fine = [fini = fini, fine = fine] {
      // fetch_add returns the count before the increment, so just the first call sees 0 and fills
      // the promise; a second set_value would throw.
      if (fini->fetch_add(1) == 0) fine->set_value(std::this_thread::get_id());
    };
    a.Ritardo = std::chrono::milliseconds(0);
    return a;
  }
};

// Asks the user's manager for its environment merely to learn whether it answers: status 0 leads
// to the unit, anything else to the XDG entry. These constants serve both as keys of risposte and
// as expected commands, so they must match the joined arguments exactly; a key that doesn't match
// quietly yields the default answer 0.
constexpr char sonda[] = "systemctl --user show-environment";
constexpr char ricarica[] = "systemctl --user daemon-reload";
constexpr char abilita[] = "systemctl --user enable ticchetto.service";
constexpr char disabilita[] = "systemctl --user disable ticchetto.service";
// With --no-block systemctl queues the stop and returns. That matters here because the one asking
// is the program that the service runs.
constexpr char ferma[] = "systemctl --user stop --no-block ticchetto.service";

// GoogleTest builds a new fixture for each test, so tests don't share a home folder. The rows of a
// table inside one test do, which is why most loops start by emptying the configuration folder.
class AvvioAutomatico : public ::testing::Test {
 protected:
  // La cartella delle configurazioni non c'è ancora: la registrazione la crea.
  std::string Configurazioni() const { return casa_ / ".config"; }
  std::string Unita() const { return Configurazioni() + "/systemd/user/ticchetto.service"; }
  std::string Voce() const { return Configurazioni() + "/autostart/ticchetto.desktop"; }
  const CartellaTemporanea& Casa() const { return casa_; }

 private:
  CartellaTemporanea casa_;
};

// The rows are successive starts on the same home and nothing is cleaned between them: each one
// finds the unit left by the row before, so their order is part of the test.
TEST_F(AvvioAutomatico, ConSystemdScriveLUnitaELaAbilitaAOgniPartenza) {
  struct Partenza {
    std::string percorso;
    std::vector<std::string> comandi;
    std::string cartellaClaude = "";
  };
  // The unit is enabled at every start, but daemon-reload is expected just when its text differs
  // from what is on disk: starts 1, 3, 4 and 6 change it, 2 and 5 rewrite the same text.
  const std::vector<Partenza> partenze = {
      {"/home/anna maria/tic 100%/ticchetto", {sonda, ricarica, abilita}},
      // La stessa: riscritta uguale, niente reload.
      {"/home/anna maria/tic 100%/ticchetto", {sonda, abilita}},
      // Spostato: l'unità cambia e il gestore la rilegge.
      {"/opt/ticchetto/ticchetto", {sonda, ricarica, abilita}},
      // Con CLAUDE_CONFIG_DIR l'unità cambia di nuovo, e ancora quando la variabile va via.
      {"/opt/ticchetto/ticchetto", {sonda, ricarica, abilita}, "/srv/claude lavoro"},
      {"/opt/ticchetto/ticchetto", {sonda, abilita}, "/srv/claude lavoro"},
      {"/opt/ticchetto/ticchetto", {sonda, ricarica, abilita}},
  };
  for (const Partenza& p : partenze) {
    SCOPED_TRACE(p.percorso + " " + p.cartellaClaude);
    // A new one for each start, so that comandi holds this start's commands alone.
    Finto finto;
    finto.percorso = p.percorso;
    AmbienteAvvio ambiente = finto.Ambiente(Configurazioni());
    ambiente.CartellaClaude = p.cartellaClaude;
    RegistraAvvioIn(ambiente);
    EXPECT_EQ(finto.comandi, p.comandi);
    EXPECT_EQ(Contenuto(Unita()), TestoUnita(p.percorso, p.cartellaClaude));
    // The comparison above uses the same function that produced the file; this one checks
    // independently that the variable appears exactly when a folder was given.
    EXPECT_EQ(Contenuto(Unita())->find("CLAUDE_CONFIG_DIR") != std::string::npos,
              !p.cartellaClaude.empty());
    // Solo l'unità: niente voce XDG, niente file temporanei rimasti.
    EXPECT_EQ(
        Elenco(Configurazioni()),
        (std::vector<std::string>{"systemd", "systemd/user", "systemd/user/ticchetto.service"}));
    struct stat st {};
    ASSERT_EQ(stat(Unita().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky, so the mode must be 0644 and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

TEST_F(AvvioAutomatico, SenzaSystemdScriveLaVoceXDG) {
  struct Caso {
    const char* nome;
    std::map<std::string, sistema::EsitoEsecuzione> risposte;
    std::string percorso = "/home/anna maria/tic 100%/ticchetto";
    // After a probe that fails, no other command may follow.
    std::vector<std::string> comandi = {sonda};
    std::string cartellaClaude = "";
  };
  // A non-zero status, a command that can't start and one that runs out of time all count as no
  // systemd and lead to the same entry. The row with the quoted path expects an empty command
  // list, because the unit text is tried before the probe.
  const std::vector<Caso> casi = {
      {"gestore dell'utente assente", {{sonda, 1}}},
      {"systemctl non c'è", {{sonda, nucleo::Errore(std::strerror(ENOENT))}}},
      {"systemctl non risponde", {{sonda, nucleo::Errore("non ha finito entro 3000 ms")}}},
      // systemd risponderebbe, ma non accetta questo eseguibile: non lo si chiede nemmeno.
      {"percorso che l'unità non tiene", {}, "/home/u/l'\"altro\"/ticchetto", {}},
      {"con CLAUDE_CONFIG_DIR", {{sonda, 1}}, "/opt/t", {sonda}, "/srv/claude $lavoro"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Cleans up between cases but not between the two starts below, which must meet each other's
    // file.
    std::filesystem::remove_all(Configurazioni());
    // Due partenze di fila: la stessa voce, riscritta uguale.
    for (int partenza = 0; partenza < 2; ++partenza) {
      Finto finto;
      finto.percorso = c.percorso;
      finto.risposte = c.risposte;
      AmbienteAvvio ambiente = finto.Ambiente(Configurazioni());
      ambiente.CartellaClaude = c.cartellaClaude;
      RegistraAvvioIn(ambiente);
      EXPECT_EQ(finto.comandi, c.comandi);
      EXPECT_EQ(Contenuto(Voce()), TestoVoceAutostart(c.percorso, c.cartellaClaude));
      EXPECT_EQ(Contenuto(Voce())->find("env \"CLAUDE_CONFIG_DIR=") != std::string::npos,
                !c.cartellaClaude.empty());
      // Also proves that no systemd folder is created on this path, not even an empty one.
      EXPECT_EQ(Elenco(Configurazioni()),
                (std::vector<std::string>{"autostart", "autostart/ticchetto.desktop"}));
    }
  }
}

// La voce XDG lasciata da una partenza senza systemd farebbe partire all'accesso una seconda
// copia: va via quando l'unità è abilitata, e solo allora. Le voci d'altri restano.
TEST_F(AvvioAutomatico, ConSystemdLaVoceXDGDiPrimaVaVia) {
  struct Caso {
    sistema::EsitoEsecuzione abilitata;
    bool voceResta;
  };
  // Status 0 alone removes the entry. With status 1 or an error it stays, otherwise the program
  // might be left with nothing that starts it at login.
  const std::vector<Caso> casi = {{0, false}, {1, true}, {nucleo::Errore("scaduto"), true}};
  for (const Caso& c : casi) {
    std::filesystem::remove_all(Configurazioni());
    // The content is not an entry the program would write: the file is removed by its name,
    // whatever it holds.
    Scrivi(Voce(), "vecchia");
    Scrivi(Configurazioni() + "/autostart/altro.desktop", "d'altri");
    Finto finto;
    finto.risposte[abilita] = c.abilitata;
    RegistraAvvioIn(finto.Ambiente(Configurazioni()));
    // The unit stays written even when enabling it fails.
    EXPECT_EQ(Contenuto(Unita()), TestoUnita(finto.percorso));
    EXPECT_EQ(Contenuto(Voce()).has_value(), c.voceResta);
    EXPECT_EQ(Contenuto(Configurazioni() + "/autostart/altro.desktop"), "d'altri");
  }
}

// RegistraAvvioIn reports nothing to its caller, so a failure can be seen just from what it didn't
// run and didn't write.
TEST_F(AvvioAutomatico, LaRegistrazioneTaceSeNonRiesce) {
  struct Caso {
    const char* nome;
    std::optional<std::string> erroreDelPercorso;
    bool configurazioniVuote;
    bool configurazioniSonoUnFile;
  };
  const std::vector<Caso> casi = {
      {"senza percorso", "sparito", false, false},
      {"senza cartella delle configurazioni", std::nullopt, true, false},
      {"un file al posto della cartella", std::nullopt, false, true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(Configurazioni());
    // A regular file where the folder should be makes it impossible to create anything below it.
    if (c.configurazioniSonoUnFile) Scrivi(Configurazioni(), "file");
    // Both routes are tried, because each one writes to a subfolder of its own and could leave
    // something behind.
    for (const bool systemd : {true, false}) {
      Finto finto;
      finto.erroreDelPercorso = c.erroreDelPercorso;
      if (!systemd) finto.risposte[sonda] = 1;
      RegistraAvvioIn(finto.Ambiente(c.configurazioniVuote ? "" : Configurazioni()));
      // Nessun comando che cambi qualcosa, nessun file nuovo.
      for (const std::string& comando : finto.comandi)
        EXPECT_EQ(comando, sonda);
      // Lists the whole home and not just the configuration folder, so a file written elsewhere in
      // it would show up too.
      EXPECT_EQ(Elenco(Casa().Percorso()), c.configurazioniSonoUnFile
                                               ? std::vector<std::string>{".config"}
                                               : std::vector<std::string>{});
    }
  }
}

TEST_F(AvvioAutomatico, DisinstallaTogliLaVoceCancellaIlFileEPoiEsce) {
  struct Caso {
    const char* nome;
    bool unita;
    bool voce;
    std::vector<std::string> comandi;
    bool storico = true;
  };
  // Commands are expected just where our unit file exists: it is disabled while still there, and
  // the reload follows once it is gone. The XDG entry needs no command, and finding nothing to
  // remove still counts as success.
  const std::vector<Caso> casi = {
      {"unità", true, false, {disabilita, ricarica}},
      {"voce XDG", false, true, {}},
      {"tutte e due", true, true, {disabilita, ricarica}},
      {"nessuna, tolte a mano, e nessuno storico", false, false, {}, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(Configurazioni());
    const std::string cartellaProgramma = Casa() / "tic 100%";
    std::filesystem::remove_all(cartellaProgramma);
    const std::string stato = Casa() / ".local/state/ticchetto";
    std::filesystem::remove_all(stato);
    // Attorno ai nostri file, file d'altri con nomi vicini: restano tutti.
    const std::vector<std::string> altri = {
        Configurazioni() + "/systemd/user/altro.service",
        Configurazioni() + "/systemd/user/ticchetto.service.d/locale.conf",
        Configurazioni() + "/autostart/altro.desktop",
        cartellaProgramma + "/ticchetto.conf",
        cartellaProgramma + "/ticchetto (1)",
        Casa() / ".local/state/ticchetto2/storico.jsonl",
        Casa() / ".local/state/altro",
    };
    // The neighbours share a folder or a name prefix with our files, so removal by prefix or of a
    // whole shared folder would be caught here.
    for (const std::string& a : altri)
      Scrivi(a, "d'altri");
    // Written for another path on purpose: removal doesn't depend on the unit naming the current
    // executable.
    if (c.unita) Scrivi(Unita(), *TestoUnita("/x"));
    if (c.voce) Scrivi(Voce(), *TestoVoceAutostart("/x"));
    if (c.storico) {
      Scrivi(stato + "/storico.jsonl", "{}\n");
      // A second file beside the history: the state folder has to go with all of its contents, not
      // just with storico.jsonl.
      Scrivi(stato + "/storico.jsonl.guasto", "x");
    }
    Finto finto;
    finto.percorso = cartellaProgramma + "/ticchetto";
    Scrivi(finto.percorso, "eseguibile");
    std::future<std::thread::id> fine = finto.fine->get_future();

    AmbienteAvvio ambiente = finto.Ambiente(Configurazioni());
    ambiente.CartellaStato = stato;
    EXPECT_EQ(DisinstallaIn(ambiente), std::nullopt);

    EXPECT_EQ(finto.comandi, c.comandi);
    EXPECT_FALSE(Contenuto(Unita()));
    EXPECT_FALSE(Contenuto(Voce()));
    EXPECT_FALSE(Contenuto(finto.percorso));
    EXPECT_FALSE(std::filesystem::exists(stato));
    for (const std::string& a : altri)
      EXPECT_EQ(Contenuto(a), "d'altri") << a;
    // Il compito d'uscita gira per conto suo, non sul thread che ha chiamato.
    ASSERT_EQ(fine.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The calling thread is still alive, so its id can't have been reused, and a different id
    // proves that the task ran elsewhere.
    EXPECT_NE(fine.get(), std::this_thread::get_id());
  }
}

TEST_F(AvvioAutomatico, DisinstallaSiFermaAlPrimoPassoFallito) {
  // Powers of two, so a row can combine them: unita | voce | eseguibile is 7, and nulla means that
  // none is left.
  enum : int { nulla = 0, unita = 1, voce = 2, eseguibile = 4 };
  struct Caso {
    const char* nome;
    std::string atteso;
    // A file counts as left just if it still has the content written by the test. A folder put in
    // its place doesn't, so "l'unità non si toglie" expects voce | eseguibile, that is 6.
    int resta;  // dei nostri file, quelli che ci sono ancora dopo
    std::vector<std::string> comandi = {};
    std::map<std::string, sistema::EsitoEsecuzione> risposte = {};
    std::optional<std::string> erroreDelPercorso = std::nullopt;
    bool configurazioniVuote = false;
    // Sotto la cartella delle configurazioni: una cartella dove andrebbe un nostro file, o un
    // file dove andrebbe una cartella.
    const char* cartellaAlPosto = nullptr;
    const char* fileAlPosto = nullptr;
    // Makes the executable's path a folder, so that deleting it as a file fails with EISDIR.
    bool eseguibileCartella = false;
    // La cartella di stato sotto un file, dove nessuna cartella si può togliere.
    bool statoSottoUnFile = false;
  };
  // Read together, the rows fix the order of the steps: open the configuration folder, disable,
  // remove the unit, reload, remove the XDG entry, and then find and delete the executable, with
  // the history removed before it. The executable goes last, so after an earlier failure the
  // program is still there and the user can try again.
  const std::vector<Caso> casi = {
      {"disable fallisce",
       "non riesco a togliere l'avvio automatico: systemctl --user disable ticchetto.service: è "
       "finito con lo stato 1",
       unita | voce | eseguibile,
       {disabilita},
       {{disabilita, 1}}},
      {"systemctl non parte",
       std::string("non riesco a togliere l'avvio automatico: systemctl --user disable "
                   "ticchetto.service: ") +
           std::strerror(ENOENT),
       unita | voce | eseguibile,
       {disabilita},
       {{disabilita, nucleo::Errore(std::strerror(ENOENT))}}},
      {"la cartella delle unità è un file",
       std::string("non riesco ad aprire le impostazioni di avvio: ") + std::strerror(ENOTDIR),
       voce | eseguibile,
       {},
       {},
       std::nullopt,
       false,
       nullptr,
       "/systemd/user"},
      {"l'unità non si toglie",
       std::string("non riesco a togliere l'avvio automatico: ") + std::strerror(EISDIR),
       voce | eseguibile,
       {disabilita},
       {},
       std::nullopt,
       false,
       "/systemd/user/ticchetto.service"},
      {"la voce non si toglie",
       std::string("non riesco a togliere l'avvio automatico: ") + std::strerror(EISDIR),
       eseguibile,
       {disabilita, ricarica},
       {},
       std::nullopt,
       false,
       "/autostart/ticchetto.desktop"},
      {"percorso introvabile",
       "non trovo il file del programma da cancellare: il collegamento non risponde",
       eseguibile,
       {disabilita, ricarica},
       {},
       "il collegamento non risponde"},
      {"l'eseguibile non si cancella",
       std::string("non riesco a cancellare il file del programma: ") + std::strerror(EISDIR),
       nulla,
       {disabilita, ricarica},
       {},
       std::nullopt,
       false,
       nullptr,
       nullptr,
       true},
      {"lo storico non si toglie",
       std::string("non riesco a cancellare lo storico ") + Casa() / "un file/ticchetto" + ": " +
           std::strerror(ENOTDIR),
       eseguibile,
       {disabilita, ricarica},
       {},
       std::nullopt,
       false,
       nullptr,
       nullptr,
       false,
       true},
      {"senza cartella delle configurazioni",
       "non riesco ad aprire le impostazioni di avvio: mancano sia XDG_CONFIG_HOME sia HOME",
       unita | voce | eseguibile,
       {},
       {},
       std::nullopt,
       true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(Configurazioni());
    Finto finto;
    finto.percorso = Casa() / "ticchetto";
    finto.risposte = c.risposte;
    finto.erroreDelPercorso = c.erroreDelPercorso;
    // The row before may have left a file or a folder at this path, and remove_all deals with
    // both.
    std::filesystem::remove_all(finto.percorso);
    // Writing a file named "dentro" below the path turns the path itself into a non-empty folder;
    // cartellaAlPosto uses the same trick.
    Scrivi(c.eseguibileCartella ? finto.percorso + "/dentro" : finto.percorso, "eseguibile");
    if (c.cartellaAlPosto) Scrivi(Configurazioni() + c.cartellaAlPosto + "/dentro", "d'altri");
    if (c.fileAlPosto) Scrivi(Configurazioni() + c.fileAlPosto, "d'altri");
    // exists is true for a folder as well, so one planted above is not written over. The second
    // condition is needed because nothing can be created under /systemd/user when that is a file.
    if (!std::filesystem::exists(Unita()) && !c.fileAlPosto) Scrivi(Unita(), "unità");
    if (!std::filesystem::exists(Voce())) Scrivi(Voce(), "voce");

    AmbienteAvvio ambiente = finto.Ambiente(c.configurazioniVuote ? "" : Configurazioni());
    // The state folder's parent is a regular file, so removing it fails with ENOTDIR even when the
    // tests run as root.
    if (c.statoSottoUnFile) {
      Scrivi(Casa() / "un file", "d'altri");
      ambiente.CartellaStato = Casa() / "un file/ticchetto";
    }
    const nucleo::ForseErrore errore = DisinstallaIn(ambiente);

    // Stops here if there is no error, because errore is dereferenced on the next line.
    ASSERT_TRUE(errore);
    EXPECT_EQ(errore->Testo(), c.atteso);
    EXPECT_EQ(finto.comandi, c.comandi);
    EXPECT_EQ(Contenuto(Unita()) == "unità", (c.resta & unita) != 0);
    EXPECT_EQ(Contenuto(Voce()) == "voce", (c.resta & voce) != 0);
    EXPECT_EQ(Contenuto(finto.percorso) == "eseguibile", (c.resta & eseguibile) != 0);
    // Le cose d'altri restano sempre.
    if (c.cartellaAlPosto) {
      EXPECT_EQ(Contenuto(Configurazioni() + c.cartellaAlPosto + "/dentro"), "d'altri");
    }
    if (c.fileAlPosto) {
      EXPECT_EQ(Contenuto(Configurazioni() + c.fileAlPosto), "d'altri");
    }
    if (c.eseguibileCartella) {
      EXPECT_EQ(Contenuto(finto.percorso + "/dentro"), "eseguibile");
    }
    if (c.statoSottoUnFile) {
      EXPECT_EQ(Contenuto(Casa() / "un file"), "d'altri");
    }
    // Nessun compito d'uscita: il programma continua.
    EXPECT_EQ(finto.fini->load(), 0);
  }
}

// Installato dal sistema vuol dire: la cartella del file non si può scrivere, nemmeno da root
// (/proc/self non la scrive nessuno).
TEST(InstallatoDalSistema, LaCartellaCheNonSiScrive) {
  CartellaTemporanea cartella;
  Scrivi(cartella / "ticchetto", "x");
  struct Caso {
    std::string percorso;
    bool delSistema;
  };
  // The two /proc rows give the same answer although the second file doesn't exist: the folder is
  // what is examined, not the file.
  const std::vector<Caso> casi = {
      {cartella / "ticchetto", false},
      {"/proc/self/exe", true},
      {"/proc/self/non-c-e", true},
      // Una cartella che non c'è non è di nessuno; senza cartella non si sa.
      {cartella / "manca/ticchetto", false},
      {"ticchetto", false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.percorso);
    EXPECT_EQ(InstallatoDalSistema(c.percorso), c.delSistema);
  }
  // Il programma di queste prove sta nella build, che chi le fa scrive.
  EXPECT_FALSE(InstallatoDalSistema(std::get<std::string>(TrovaEseguibileDelProcesso())));
}

// Dal pacchetto l'unità è del pacchetto: la partenza non scrive nulla e non chiede nulla a
// systemd, con o senza gestore dell'utente.
TEST_F(AvvioAutomatico, DalPacchettoLaPartenzaNonScriveNulla) {
  for (const bool systemd : {true, false}) {
    SCOPED_TRACE(systemd);
    Finto finto;
    finto.percorso = "/usr/bin/ticchetto";
    finto.delSistema = true;
    // Would steer a normal registration to the XDG entry; here neither answer may matter, as the
    // probe must not be asked.
    if (!systemd) finto.risposte[sonda] = 1;
    RegistraAvvioIn(finto.Ambiente(Configurazioni()));
    EXPECT_EQ(finto.comandi, std::vector<std::string>{});
    EXPECT_EQ(Elenco(Casa().Percorso()), std::vector<std::string>{});
  }
}

// Dal pacchetto la disinstallazione disabilita il servizio per l'utente, toglie quel che il
// programma aveva scritto (un'unità sua di quando girava da un'altra parte, la voce XDG) e lascia
// il file; dopo la risposta ferma il servizio e finisce.
TEST_F(AvvioAutomatico, DalPacchettoDisinstallaLasciaIlFileEFermaIlServizio) {
  struct Caso {
    const char* nome;
    // Whether the user's own folder holds a unit, which there takes precedence over the packaged
    // one of the same name.
    bool unitaNostra;
    std::map<std::string, sistema::EsitoEsecuzione> risposte;
    std::vector<std::string> comandi;
  };
  // Our own unit is disabled and reloaded without probing first. Without one, the probe decides
  // whether disable is worth trying. The stop is attempted in all three rows, and in the last its
  // failure changes neither the result nor the exit.
  const std::vector<Caso> casi = {
      {"l'unità del pacchetto", false, {}, {sonda, disabilita, ferma}},
      {"un'unità nostra rimasta", true, {}, {disabilita, ricarica, ferma}},
      {"systemd non risponde", false, {{sonda, 1}, {ferma, 1}}, {sonda, ferma}},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(Configurazioni());
    if (c.unitaNostra) Scrivi(Unita(), *TestoUnita("/home/u/vecchio/ticchetto"));
    Scrivi(Voce(), "voce");
    Finto finto;
    finto.percorso = Casa() / "sistema/ticchetto";
    Scrivi(finto.percorso, "eseguibile");
    finto.delSistema = true;
    finto.risposte = c.risposte;
    std::future<std::thread::id> fine = finto.fine->get_future();

    EXPECT_EQ(DisinstallaIn(finto.Ambiente(Configurazioni())), std::nullopt);

    // The wait must come before comandi is read: the stop command is added by the exit task's
    // thread, and the future both ensures that it is there and orders the two accesses.
    ASSERT_EQ(fine.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(fine.get(), std::this_thread::get_id());
    EXPECT_EQ(finto.comandi, c.comandi);
    // Unlike the uninstall from a user's folder, the executable must survive with its content
    // intact.
    EXPECT_EQ(Contenuto(finto.percorso), "eseguibile");
    EXPECT_FALSE(Contenuto(Unita()));
    EXPECT_FALSE(Contenuto(Voce()));
  }
}

// The steps stop at the failed disable: the entry is still there, no stop command is sent and the
// exit task doesn't start.
TEST_F(AvvioAutomatico, DalPacchettoUnDisableFallitoSiDiceEIlProgrammaResta) {
  Finto finto;
  finto.percorso = Casa() / "sistema/ticchetto";
  Scrivi(finto.percorso, "eseguibile");
  Scrivi(Voce(), "voce");
  finto.delSistema = true;
  finto.risposte[disabilita] = 1;
  const nucleo::ForseErrore errore = DisinstallaIn(finto.Ambiente(Configurazioni()));
  ASSERT_TRUE(errore);
  EXPECT_EQ(errore->Testo(),
            "non riesco a togliere l'avvio automatico: systemctl --user disable "
            "ticchetto.service: è finito con lo stato 1");
  EXPECT_EQ(finto.comandi, (std::vector<std::string>{sonda, disabilita}));
  EXPECT_EQ(Contenuto(Voce()), "voce");
  EXPECT_EQ(Contenuto(finto.percorso), "eseguibile");
  EXPECT_EQ(finto.fini->load(), 0);
}

// L'ambiente del programma segue le variabili del processo (qui provvisorie) e trova questo
// eseguibile.
TEST(AmbienteDelProgramma, SegueXdgConfigHomeEHome) {
  struct Caso {
    // nullopt means that the variable is unset and "" that it is set but empty; both must fall
    // back on HOME.
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string attesa;
    std::optional<std::string> claude = std::nullopt;
  };
  // The last two rows show that CLAUDE_CONFIG_DIR doesn't affect the configuration folder, and
  // that a relative value still reaches CartellaClaude.
  const std::vector<Caso> casi = {
      {"/tmp/ticchetto-conf", "/tmp/ticchetto-casa", "/tmp/ticchetto-conf"},
      {std::nullopt, "/tmp/ticchetto-casa", "/tmp/ticchetto-casa/.config"},
      {"", "/tmp/ticchetto-casa", "/tmp/ticchetto-casa/.config"},
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "/tmp/c", "/tmp/c/.config", "/srv/claude lavoro"},
      {std::nullopt, "/tmp/c", "/tmp/c/.config", "relativa"},
  };
  for (const Caso& c : casi) {
    // A named object, so that it lives to the end of the iteration: the calls below read the
    // environment too and must see the same values.
    const prova::avvio::VariabiliProvvisorie variabili(
        {{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}, {"CLAUDE_CONFIG_DIR", c.claude}});
    const AmbienteAvvio ambiente = AmbienteDelProcesso();
    EXPECT_EQ(ambiente.Configurazioni, c.attesa);
    EXPECT_EQ(ambiente.CartellaStato, CartellaStatoDelProcesso());
    // Com'è: se si porti o no lo decide il testo dell'unità.
    EXPECT_EQ(ambiente.CartellaClaude, c.claude.value_or(""));
    EXPECT_EQ(ambiente.Eseguibile(), TrovaEseguibileDelProcesso());
    // Goes through the callback rather than calling InstallatoDalSistema, to show that the real
    // environment has a working check in place: one path for each answer.
    EXPECT_FALSE(ambiente.DelSistema(std::get<std::string>(TrovaEseguibileDelProcesso())));
    EXPECT_TRUE(ambiente.DelSistema("/proc/self/exe"));
  }
}

}  // namespace
}  // namespace programma
