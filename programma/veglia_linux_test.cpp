#include "programma/veglia.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/posix/sostegno.h"
#include "aiutanti/veglia_prova.h"

namespace programma {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Aspetta come il ciclo, scartando i risvegli per la rete: gli indirizzi della macchina possono
// cambiare durante una prova (altri processi, indirizzi IPv6 che finiscono il controllo dei
// doppioni), e qui conta il resto.
Risveglio aspetta(Veglia& veglia, std::chrono::nanoseconds attesa) {
  const auto fine = std::chrono::steady_clock::now() + attesa;
  for (;;) {
    const Risveglio r = veglia.Aspetta(fine - std::chrono::steady_clock::now());
    if (r != Risveglio::Rete) return r;
  }
}

// Una cartella vera per il file credenziali, in `radice/claude/conf` (che può ancora mancare).
class VegliaLinux : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_FALSE(radice.Percorso().empty()); }

  fs::path cartella() const { return radice / "claude" / "conf"; }
  fs::path file() const { return cartella() / ".credentials.json"; }

  // Come fa Claude Code: scrive accanto e rinomina sopra.
  void sostituisci(const std::string& token) const {
    ASSERT_TRUE(prova::ScriviFile(cartella() / ".credentials.json.tmp", token));
    fs::rename(cartella() / ".credentials.json.tmp", file());
  }

  std::unique_ptr<Veglia> nuova() {
    return std::make_unique<Veglia>(file().string(),
                                    [this](const std::string& r) { righe.push_back(r); });
  }

  prova::CartellaTemporanea radice{"ticchetto-veglia"};
  std::vector<std::string> righe;
};

// Che cosa sveglia e che cosa no, con gli avvisi già accodati quando l'attesa comincia: un
// avviso che arriva prima dell'attesa non si perde.
TEST_F(VegliaLinux, CheCosaSveglia) {
  struct Caso {
    const char* nome;
    bool cartellaPrima;  // la cartella esiste quando la veglia nasce
    std::function<void(VegliaLinux&)> fai;
    Risveglio atteso;
  };
  const std::vector<Caso> casi = {
      {"file sostituito con una rinomina", true, [](VegliaLinux& t) { t.sostituisci("b"); },
       Risveglio::Credenziali},
      {"file riscritto sul posto", true,
       [](VegliaLinux& t) { ASSERT_TRUE(prova::ScriviFile(t.file(), "b")); },
       Risveglio::Credenziali},
      {"file cancellato", true, [](VegliaLinux& t) { fs::remove(t.file()); },
       Risveglio::Credenziali},
      {"un altro file nella cartella", true,
       [](VegliaLinux& t) { ASSERT_TRUE(prova::ScriviFile(t.cartella() / "settings.json", "{}")); },
       Risveglio::Scaduta},
      {"un file di nome simile accanto alla cartella", true,
       [](VegliaLinux& t) {
         ASSERT_TRUE(prova::ScriviFile(t.radice / "claude" / ".credentials.json", "x"));
       },
       Risveglio::Scaduta},
      {"cartella creata dopo, col file", false,
       [](VegliaLinux& t) {
         fs::create_directories(t.cartella());
         t.sostituisci("a");
       },
       Risveglio::Credenziali},
      {"cartella creata dopo, vuota", false,
       [](VegliaLinux& t) { fs::create_directories(t.cartella()); }, Risveglio::Scaduta},
      {"cartella intera spostata al suo posto, col file", false,
       [](VegliaLinux& t) {
         fs::create_directories(t.radice / "pronta");
         ASSERT_TRUE(prova::ScriviFile(t.radice / "pronta" / ".credentials.json", "a"));
         fs::create_directories(t.radice / "claude");
         fs::rename(t.radice / "pronta", t.cartella());
       },
       Risveglio::Credenziali},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(radice / "claude");
    if (c.cartellaPrima) {
      fs::create_directories(cartella());
      ASSERT_TRUE(prova::ScriviFile(file(), "a"));
    }
    auto veglia = nuova();
    c.fai(*this);
    EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 1500ms)), prova::NomeRisveglio(c.atteso));
    EXPECT_TRUE(righe.empty()) << righe.front();
  }
}

// Un avviso che arriva mentre l'attesa è in corso, anche quando la cartella nasce in quel
// momento e il file arriva dopo.
TEST_F(VegliaLinux, CartellaCreataDuranteLAttesa) {
  auto veglia = nuova();
  std::thread scrittore([this] {
    std::this_thread::sleep_for(200ms);
    fs::create_directories(radice / "claude");
    std::this_thread::sleep_for(200ms);
    fs::create_directories(cartella());
    std::this_thread::sleep_for(200ms);
    sostituisci("a");
  });
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 10s)), "Credenziali");
  scrittore.join();
}

// La cartella cancellata e ricreata: la sorveglianza riparte dall'antenato e torna sulla
// cartella nuova.
TEST_F(VegliaLinux, CartellaCancellataERicreata) {
  fs::create_directories(cartella());
  ASSERT_TRUE(prova::ScriviFile(file(), "a"));
  auto veglia = nuova();

  fs::remove_all(radice / "claude");
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 1500ms)), "Credenziali");
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 300ms)), "Scaduta");

  fs::create_directories(cartella());
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 500ms)), "Scaduta");
  sostituisci("b");
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 1500ms)), "Credenziali");
  sostituisci("c");
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 1500ms)), "Credenziali");
  EXPECT_TRUE(righe.empty());
}

// Un'ondata di scritture è un solo risveglio; dopo, l'attesa torna ferma.
TEST_F(VegliaLinux, UnOndataEUnSoloRisveglio) {
  fs::create_directories(cartella());
  auto veglia = nuova();
  for (int i = 0; i < 20; ++i)
    sostituisci("t" + std::to_string(i));
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 5s)), "Credenziali");
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 500ms)), "Scaduta");
}

// Lo scadere non arriva prima del tempo chiesto; un'attesa nulla o negativa è già finita.
TEST_F(VegliaLinux, ScadeAlTempoChiesto) {
  auto veglia = nuova();
  for (const auto attesa : {std::chrono::nanoseconds(300ms), std::chrono::nanoseconds(1ms)}) {
    const auto inizio = std::chrono::steady_clock::now();
    EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, attesa)), "Scaduta");
    EXPECT_GE(std::chrono::steady_clock::now() - inizio, attesa);
  }
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 0ns)), "Scaduta");
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, -5s)), "Scaduta");
}

// La ripresa segnalata da un altro thread ferma l'attesa in corso; segnalata prima, ferma la
// prossima, una volta sola.
TEST_F(VegliaLinux, RipresaSegnalata) {
  auto veglia = nuova();
  std::thread altro([] {
    std::this_thread::sleep_for(200ms);
    SegnalaRipresaDelProcesso();
  });
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 30s)), "Ripresa");
  altro.join();

  SegnalaRipresaDelProcesso();
  SegnalaRipresaDelProcesso();
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 30s)), "Ripresa");
  EXPECT_STREQ(prova::NomeRisveglio(aspetta(*veglia, 300ms)), "Scaduta");
}

// Fa `corpo` in un processo figlio entrato in spazi suoi (`spazi`: flag di unshare) e dà quel
// che ha scritto con `dici`; "salta: ..." se gli spazi non si possono avere qui. I limiti e la
// rete della macchina non si toccano.
std::string nelFiglio(
    int spazi, const std::function<void(const std::function<void(const std::string&)>&)>& corpo) {
  int tubo[2];
  if (pipe(tubo) != 0) return "salta: pipe";
  const pid_t figlio = fork();
  if (figlio < 0) return "salta: fork";
  if (figlio == 0) {
    close(tubo[0]);
    const auto dici = [&](const std::string& s) {
      [[maybe_unused]] const ssize_t n = write(tubo[1], s.data(), s.size());
    };
    const uid_t utente = getuid();
    const gid_t gruppo = getgid();
    if (unshare(spazi) != 0) {
      dici("salta: niente spazi nuovi\n");
      _exit(0);
    }
    // Nello spazio utente nuovo si è root (l'utente di fuori, mappato su 0), così i comandi
    // lanciati da lì tengono i permessi sulla rete privata.
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << utente << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gruppo << " 1";
    corpo(dici);
    _exit(0);
  }
  close(tubo[1]);
  std::string uscita;
  char buf[512];
  for (ssize_t n; (n = read(tubo[0], buf, sizeof buf)) > 0;)
    uscita.append(buf, static_cast<std::size_t>(n));
  close(tubo[0]);
  int stato = 0;
  waitpid(figlio, &stato, 0);
  return uscita;
}

// Una sorveglianza che i limiti del sistema negano: una riga sola nel registro, e la veglia
// scade lo stesso, senza accorgersi del file. I limiti si abbassano in uno spazio utente nuovo.
TEST_F(VegliaLinux, LimitiRaggiuntiUnaRigaESiFaAMeno) {
  fs::create_directories(cartella());
  for (const char* limite : {"max_inotify_instances", "max_inotify_watches"}) {
    SCOPED_TRACE(limite);
    const std::string uscita = nelFiglio(CLONE_NEWUSER, [&](const auto& dici) {
      {
        std::ofstream file(std::string("/proc/sys/user/") + limite);
        if (!(file << "0\n")) {
          dici("salta: limite non scrivibile\n");
          return;
        }
      }
      std::vector<std::string> registro;
      {
        Veglia veglia(file().string(), [&](const std::string& r) { registro.push_back(r); });
        sostituisci("a");
        dici(std::string("attesa ") + prova::NomeRisveglio(aspetta(veglia, 400ms)) + "\n");
        dici(std::string("attesa ") + prova::NomeRisveglio(aspetta(veglia, 1ms)) + "\n");
      }
      for (const std::string& r : registro)
        dici("riga " + r + "\n");
    });
    if (uscita.rfind("salta:", 0) == 0) GTEST_SKIP() << uscita;
    EXPECT_EQ(uscita.find("attesa Scaduta\nattesa Scaduta\nriga veglia: la sorveglianza della "
                          "cartella delle credenziali non disponibile ("),
              0u)
        << uscita;
    // Una riga sola.
    EXPECT_EQ(uscita.find("riga ", uscita.find("riga ") + 1), std::string::npos) << uscita;
  }
}

// Un indirizzo che compare o sparisce sveglia con Rete, in uno spazio di rete privato dove la
// prova è l'unica a cambiare qualcosa.
TEST_F(VegliaLinux, IndirizzoCheVaEViene) {
  const std::string uscita = nelFiglio(CLONE_NEWUSER | CLONE_NEWNET, [&](const auto& dici) {
    std::vector<std::string> registro;
    Veglia veglia(file().string(), [&](const std::string& r) { registro.push_back(r); });
    dici(std::string("fermo ") + prova::NomeRisveglio(veglia.Aspetta(300ms)) + "\n");
    for (const char* comando : {"ip addr add 10.9.8.7/32 dev lo", "ip addr del 10.9.8.7/32 dev lo",
                                "ip link set lo up", "ip -6 addr add fd00::7/128 dev lo"}) {
      if (std::system(comando) != 0) {
        dici(std::string("salta: ") + comando + "\n");
        return;
      }
      dici(std::string(comando) + ": " + prova::NomeRisveglio(veglia.Aspetta(5s)) + "\n");
    }
    for (const std::string& r : registro)
      dici("riga " + r + "\n");
  });
  if (uscita.find("salta:") != std::string::npos) GTEST_SKIP() << uscita;
  EXPECT_EQ(uscita,
            "fermo Scaduta\n"
            "ip addr add 10.9.8.7/32 dev lo: Rete\n"
            "ip addr del 10.9.8.7/32 dev lo: Rete\n"
            "ip link set lo up: Rete\n"
            "ip -6 addr add fd00::7/128 dev lo: Rete\n");
}

}  // namespace
}  // namespace programma
