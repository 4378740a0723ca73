#include "programma/storico_file.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/storico_prova.h"
#include "nucleo/storico.h"
#include "sistema/file.h"

#ifdef _WIN32
#include "aiutanti/windows/sostegno.h"
#else
extern char** environ;
#endif

namespace programma {
namespace {

namespace fs = std::filesystem;

// Un'ora qualunque, lontana dall'epoca: i punti delle prove partono da qui.
constexpr std::int64_t inizio = 1'800'000'000;

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Il percorso col suffisso: su Windows un std::string passerebbe dalla code page ANSI.
fs::path accanto(fs::path p, const char* suffisso) {
  p += suffisso;
  return p;
}

std::string leggiTutto(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void scriviTutto(const fs::path& p, const std::string& testo) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << testo;
}

std::size_t righeNonVuote(const std::string& testo) {
  std::size_t n = 0;
  bool vuota = true;
  for (const char c : testo) {
    if (c == '\n') {
      n += vuota ? 0 : 1;
      vuota = true;
    } else {
      vuota = false;
    }
  }
  return n + (vuota ? 0 : 1);
}

// I punti di prova da `da` a `a` compresi, un minuto o `passo` secondi l'uno dall'altro.
nucleo::Storia sequenza(std::int64_t da, std::int64_t a, std::int64_t passo = 60) {
  nucleo::Storia storia;
  for (std::int64_t ora = da; ora <= a; ora += passo)
    storia.push_back(prova::PuntoDiProva(ora));
  return storia;
}

class FileStoricoProva : public ::testing::Test {
 protected:
  void SetUp() override {
    // Una lettera accentata e uno spazio: il percorso UTF-8 deve arrivare intatto anche su
    // Windows.
    const std::string nome = "ticchetto storico è " + std::to_string(std::random_device{}());
    base_ = fs::temp_directory_path() / fs::path(std::u8string(nome.begin(), nome.end()));
    fs::create_directories(base_);
    // Due livelli che non ci sono ancora, come ~/.local/state/ticchetto al primo avvio.
    cartella_ = base_ / "state" / "ticchetto";
    file_ = cartella_ / std::string(NomeFileStorico);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  FileStorico apri(std::int64_t adesso) {
    return FileStorico(utf8(cartella_), adesso,
                       [this](const std::string& riga) { registro_.push_back(riga); });
  }

  fs::path base_;
  fs::path cartella_;
  fs::path file_;
  std::vector<std::string> registro_;
};

TEST_F(FileStoricoProva, LaStoriaContinuaDopoOgniRiavvio) {
  // Tre giorni a un punto ogni cinque minuti, con un riavvio ogni cento punti: la compattazione
  // del file passa più volte, e ogni riavvio ritrova la stessa storia che la memoria teneva.
  const nucleo::Storia tutti = sequenza(inizio, inizio + 3 * 86400, 300);
  std::size_t fatti = 0;
  while (fatti < tutti.size()) {
    const std::int64_t adesso = fatti == 0 ? inizio : tutti[fatti - 1].Ora;
    FileStorico storico = apri(adesso);
    const nucleo::Storia prima(tutti.begin(), tutti.begin() + static_cast<std::ptrdiff_t>(fatti));
    ASSERT_EQ(storico.Punti(), nucleo::Compatta(prima, adesso)) << "al riavvio dopo " << fatti;
    for (std::size_t k = 0; k < 100 && fatti < tutti.size(); ++k, ++fatti)
      storico.Aggiungi(tutti[fatti]);
    ASSERT_EQ(storico.Punti(),
              nucleo::Compatta(
                  nucleo::Storia(tutti.begin(), tutti.begin() + static_cast<std::ptrdiff_t>(fatti)),
                  tutti[fatti - 1].Ora));
    // Il file non cresce senza fine: al più un'ora di righe in più dei punti tenuti.
    EXPECT_LT(righeNonVuote(leggiTutto(file_)), storico.Punti().size() + RigheInPiuDaCompattare);
  }
  EXPECT_TRUE(registro_.empty()) << registro_.front();
  EXPECT_FALSE(fs::exists(accanto(file_, ".nuovo")));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(cartella_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((base_ / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(FileStoricoProva, FileRottoOIlleggibile) {
  const std::string buona1 = nucleo::RigaStorico(prova::PuntoDiProva(inizio));
  const std::string buona2 = nucleo::RigaStorico(prova::PuntoDiProva(inizio + 60));
  struct Caso {
    const char* nome;
    std::function<void(const fs::path& file)> prepara;
    std::vector<std::int64_t> ore;  // i punti ritrovati
    bool messoDaParte;              // rinominato .guasto, con una riga di registro
  };
  const std::vector<Caso> casi = {
      {"vuoto", [](const fs::path& f) { scriviTutto(f, ""); }, {}, false},
      {"righe rotte fra righe buone",
       [&](const fs::path& f) {
         scriviTutto(f, buona1 + "{\"ora\":12,\"perc\n\x01\x02\xff\n" + buona2);
       },
       {inizio, inizio + 60},
       false},
      {"l'ultima riga interrotta",
       [&](const fs::path& f) { scriviTutto(f, buona1 + buona2.substr(0, 30)); },
       {inizio},
       false},
      {"spazzatura e basta",
       [](const fs::path& f) {
         scriviTutto(f, std::string("\x7f"
                                    "ELF\x02\x01\n\x00\x00\x00",
                                    10));
       },
       {},
       true},
      {"una cartella al suo posto",
       [](const fs::path& f) { fs::create_directories(f / "dentro"); },
       {},
       true},
      {"più lungo del massimo",
       [&](const fs::path& f) {
         std::string tanto;
         while (tanto.size() <= MassimoFileStorico)
           tanto += buona1;
         scriviTutto(f, tanto);
       },
       {},
       true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    fs::remove_all(cartella_, ec);
    fs::create_directories(cartella_);
    registro_.clear();
    c.prepara(file_);
    const std::string primaDiAprire = fs::is_regular_file(file_) ? leggiTutto(file_) : "";
    {
      FileStorico storico = apri(inizio + 120);
      std::vector<std::int64_t> ore;
      for (const nucleo::Punto& p : storico.Punti())
        ore.push_back(p.Ora);
      EXPECT_EQ(ore, c.ore);
      EXPECT_EQ(fs::exists(accanto(file_, ".guasto")), c.messoDaParte);
      ASSERT_EQ(registro_.size(), c.messoDaParte ? 1u : 0u);
      if (c.messoDaParte) {
        EXPECT_NE(registro_[0].find(".guasto"), std::string::npos) << registro_[0];
        // Il file messo da parte è quello di prima, intatto.
        if (!primaDiAprire.empty()) {
          EXPECT_EQ(leggiTutto(accanto(file_, ".guasto")), primaDiAprire);
        }
      }
      storico.Aggiungi(prova::PuntoDiProva(inizio + 180));
    }
    // Il punto nuovo si rilegge, anche dopo una riga interrotta, e le buone di prima restano.
    std::vector<std::int64_t> attese = c.ore;
    attese.push_back(inizio + 180);
    const FileStorico riaperto = apri(inizio + 180);
    std::vector<std::int64_t> ore;
    for (const nucleo::Punto& p : riaperto.Punti())
      ore.push_back(p.Ora);
    EXPECT_EQ(ore, attese);
    EXPECT_EQ(riaperto.Punti().back(), prova::PuntoDiProva(inizio + 180));
  }
}

TEST_F(FileStoricoProva, SenzaCartellaOConLaCartellaToltaResta) {
  {
    FileStorico soloMemoria("", inizio, nullptr);
    soloMemoria.Aggiungi(prova::PuntoDiProva(inizio));
    EXPECT_EQ(soloMemoria.Punti(), sequenza(inizio, inizio));
    EXPECT_TRUE(soloMemoria.File().empty());
  }

  // La disinstallazione toglie la cartella mentre il programma gira ancora: i giri dopo non la
  // ricreano, e il guasto si dice una volta sola.
  FileStorico storico = apri(inizio);
  storico.Aggiungi(prova::PuntoDiProva(inizio));
  ASSERT_TRUE(fs::exists(file_));
  ASSERT_FALSE(sistema::TogliCartella(utf8(cartella_)));
  for (std::int64_t k = 1; k <= 70; ++k)
    storico.Aggiungi(prova::PuntoDiProva(inizio + 60 * k));
  EXPECT_FALSE(fs::exists(cartella_));
  EXPECT_EQ(registro_.size(), 1u);
  EXPECT_EQ(storico.Punti(), sequenza(inizio, inizio + 60 * 70));
}

TEST_F(FileStoricoProva, IlCicloRipartiDalFileERipubblicaIlDocumentoAOgniPunto) {
  apri(inizio).Aggiungi(prova::PuntoDiProva(inizio));
  // Non "T" + …: GCC 12 a -O3 vi vede un memcpy sovrapposto che non c'è.
  const auto testoOra = [](std::int64_t ora) {
    return std::string("T").append(std::to_string(ora));
  };
  std::vector<std::string> pubblicati;
  const StoricoDelCiclo storico =
      ApriStoricoDelCiclo(utf8(cartella_), inizio + 60, nullptr, testoOra,
                          [&](const nucleo::Documento& d) { pubblicati.push_back(*d); });
  EXPECT_EQ(storico.storia, sequenza(inizio, inizio));
  ASSERT_EQ(pubblicati.size(), 1u);
  EXPECT_EQ(pubblicati[0], nucleo::DocumentoStorico(sequenza(inizio, inizio), testoOra));

  storico.conserva(prova::PuntoDiProva(inizio + 60));
  ASSERT_EQ(pubblicati.size(), 2u);
  EXPECT_EQ(pubblicati[1], nucleo::DocumentoStorico(sequenza(inizio, inizio + 60), testoOra));
  EXPECT_EQ(apri(inizio + 60).Punti(), sequenza(inizio, inizio + 60));
}

#ifndef _WIN32
// Un collegamento nella cartella di stato, al posto del file o del file nuovo della
// riscrittura: si rinomina lui col SuffissoGuasto, con una riga di registro; ciò a cui punta non
// si tocca, e la storia continua in un file vero.
TEST_F(FileStoricoProva, UnCollegamentoSiMetteDaParteIlBersaglioNonSiTocca) {
  const std::string bersaglio = nucleo::RigaStorico(prova::PuntoDiProva(inizio - 60));
  for (const char* collegato : {"", ".nuovo"}) {
    SCOPED_TRACE(std::string("storico.jsonl") + collegato);
    std::error_code ec;
    fs::remove_all(cartella_, ec);
    fs::create_directories(cartella_);
    registro_.clear();
    const fs::path altrove = base_ / "altrove";
    scriviTutto(altrove, bersaglio);
    // Righe vecchie che la compattazione toglie: all'apertura il file si riscrive.
    std::string vecchie;
    for (std::int64_t k = 0; k < 2 * static_cast<std::int64_t>(RigheInPiuDaCompattare); ++k)
      vecchie += nucleo::RigaStorico(prova::PuntoDiProva(inizio - 7 * 3600 + k));
    const fs::path collegamento = accanto(file_, collegato);
    if (*collegato != '\0') scriviTutto(file_, vecchie);
    fs::create_symlink(altrove, collegamento);
    {
      FileStorico storico = apri(inizio);
      ASSERT_EQ(registro_.size(), 1u);
      EXPECT_NE(registro_[0].find("è un collegamento"), std::string::npos) << registro_[0];
      EXPECT_NE(registro_[0].find(".guasto"), std::string::npos) << registro_[0];
      for (std::int64_t k = 0; k < 3; ++k)
        storico.Aggiungi(prova::PuntoDiProva(inizio + 60 * k));
    }
    EXPECT_EQ(leggiTutto(altrove), bersaglio);
    EXPECT_TRUE(fs::is_symlink(accanto(collegamento, ".guasto")));
    EXPECT_EQ(fs::read_symlink(accanto(collegamento, ".guasto")), altrove);
    EXPECT_FALSE(fs::is_symlink(file_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(accanto(file_, ".nuovo"))));
    EXPECT_EQ(apri(inizio + 120).Punti().back(), prova::PuntoDiProva(inizio + 120));
  }

  // Arrivato mentre il programma gira: l'aggiunta non lo segue, lo mette da parte e riscrive.
  registro_.clear();
  std::error_code ec;
  fs::remove_all(cartella_, ec);
  FileStorico storico = apri(inizio);
  storico.Aggiungi(prova::PuntoDiProva(inizio));
  const fs::path altrove = base_ / "altrove";
  fs::remove(file_);
  fs::create_symlink(altrove, file_);
  storico.Aggiungi(prova::PuntoDiProva(inizio + 60));
  EXPECT_EQ(leggiTutto(altrove), bersaglio);
  EXPECT_TRUE(fs::is_symlink(accanto(file_, ".guasto")));
  EXPECT_EQ(apri(inizio + 60).Punti(), sequenza(inizio, inizio + 60));
}

// In un figlio, i file limitati alla lunghezza di adesso (come un disco pieno) e la riscrittura
// impedita (una cartella al posto del file nuovo): i punti dei giri che il disco non prende
// restano in memoria e arrivano al file, in ordine, con l'aggiunta dopo; nessuna riga a metà.
// 0 se va così.
int discoPienoNelFiglio(const std::string& cartella, const std::string& file) {
  signal(SIGXFSZ, SIG_IGN);
  FileStorico storico(cartella, inizio, nullptr);
  storico.Aggiungi(prova::PuntoDiProva(inizio));
  const std::string primaRiga = nucleo::RigaStorico(prova::PuntoDiProva(inizio));
  fs::create_directories(file + ".nuovo/dentro");
  rlimit limite{};
  if (getrlimit(RLIMIT_FSIZE, &limite) != 0) return 10;
  // Lo spazio per mezza riga: ogni aggiunta si ferma a metà.
  const rlimit stretto{primaRiga.size() + primaRiga.size() / 2, limite.rlim_max};
  if (setrlimit(RLIMIT_FSIZE, &stretto) != 0) return 11;
  for (std::int64_t k = 1; k <= 3; ++k)
    storico.Aggiungi(prova::PuntoDiProva(inizio + 60 * k));
  if (leggiTutto(file) != primaRiga) return 1;
  if (storico.Punti() != sequenza(inizio, inizio + 180)) return 2;
  if (setrlimit(RLIMIT_FSIZE, &limite) != 0) return 12;
  storico.Aggiungi(prova::PuntoDiProva(inizio + 240));
  // Un a capo prima, per prudenza: la riga tolta avrebbe potuto restarne un pezzo.
  std::string atteso = primaRiga + "\n";
  for (const nucleo::Punto& p : sequenza(inizio + 60, inizio + 240))
    atteso += nucleo::RigaStorico(p);
  if (leggiTutto(file) != atteso) return 3;
  return 0;
}

TEST_F(FileStoricoProva, ADiscoPienoIPuntiAspettanoLaProssimaAggiunta) {
  fs::create_directories(cartella_);
  const pid_t figlio = fork();
  ASSERT_GE(figlio, 0);
  if (figlio == 0) _exit(discoPienoNelFiglio(utf8(cartella_), utf8(file_)));
  int stato = 0;
  ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
  ASSERT_TRUE(WIFEXITED(stato));
  EXPECT_EQ(WEXITSTATUS(stato), 0);
}
#endif

TEST(TogliCartella, TuttoIlContenutoMaiOltreUnCollegamento) {
  const fs::path base =
      fs::temp_directory_path() / ("ticchetto togli " + std::to_string(std::random_device{}()));
  const fs::path cartella = base / "Ticchetto";
  const fs::path fuori = base / "fuori";
  fs::create_directories(cartella / "sotto" / "ancora");
  fs::create_directories(fuori);
  scriviTutto(fuori / "da tenere", "x");
  scriviTutto(cartella / "storico.jsonl", "x");
  scriviTutto(cartella / "storico.jsonl.guasto", "x");
  scriviTutto(cartella / "sotto" / "ancora" / "file", "x");
#ifdef _WIN32
  // Un file in sola lettura si toglie lo stesso.
  SetFileAttributesW((cartella / "storico.jsonl").c_str(), FILE_ATTRIBUTE_READONLY);
#else
  fs::create_directory_symlink(fuori, cartella / "collegamento");
  fs::create_symlink(fuori / "da tenere", cartella / "al file");
#endif
  EXPECT_FALSE(sistema::TogliCartella(utf8(cartella)));
  EXPECT_FALSE(fs::exists(cartella));
  EXPECT_TRUE(fs::exists(fuori / "da tenere"));
  // Una cartella che non c'è è già tolta.
  EXPECT_FALSE(sistema::TogliCartella(utf8(cartella)));
  std::error_code ec;
  fs::remove_all(base, ec);
}

#ifdef _WIN32
// Lo scrittore ha il file aperto (come AggiungiInFondo, con la condivisione piena) mentre la
// disinstallazione toglie la cartella: il file cancellato resta finché non lo chiude, e la
// cartella si toglie dopo.
TEST(TogliCartella, AspettaChiScriveAncoraDentro) {
  const fs::path cartella =
      fs::temp_directory_path() / ("ticchetto aperto " + std::to_string(std::random_device{}()));
  fs::create_directories(cartella);
  const fs::path file = cartella / "storico.jsonl";
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread chiude([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CloseHandle(h);
  });
  const nucleo::ForseErrore errore = sistema::TogliCartella(utf8(cartella));
  chiude.join();
  EXPECT_FALSE(errore) << errore->Testo();
  EXPECT_FALSE(fs::exists(cartella));
  std::error_code ec;
  fs::remove_all(cartella, ec);
}
#endif

// --- Un processo vero ucciso mentre scrive ---

// Lo scrittore, prova_storico, sta nella cartella prova accanto all'eseguibile delle prove.
#ifdef _WIN32
class Scrittore {
 public:
  Scrittore(const std::string& cartella, std::int64_t adesso) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE scrittura = nullptr;
    if (!CreatePipe(&lettura_, &scrittura, &sa, 0)) return;
    SetHandleInformation(lettura_, HANDLE_FLAG_INHERIT, 0);
    const std::wstring programma = prova::ProgrammaDiProva(L"prova_storico");
    std::wstring riga = L"\"" + programma + L"\" \"" + sistema::Utf16DaUtf8(cartella) + L"\" " +
                        std::to_wstring(adesso);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = scrittura;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(programma.c_str(), riga.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &si, &pi)) {
      processo_ = pi.hProcess;
      CloseHandle(pi.hThread);
    }
    CloseHandle(scrittura);
  }
  ~Scrittore() {
    Uccidi();
    if (lettura_ != nullptr) CloseHandle(lettura_);
  }
  bool Partito() const { return processo_ != nullptr; }

  // Legge quel che c'è finché non ha visto `quante` righe in tutto; falso se il figlio è finito.
  bool AspettaRighe(std::size_t quante) {
    while (righe_ < quante) {
      char blocco[4096];
      DWORD letti = 0;
      if (!ReadFile(lettura_, blocco, sizeof blocco, &letti, nullptr) || letti == 0) return false;
      accoda(blocco, letti);
    }
    return true;
  }
  void Uccidi() {
    if (processo_ == nullptr) return;
    TerminateProcess(processo_, 9);
    WaitForSingleObject(processo_, INFINITE);
    CloseHandle(processo_);
    processo_ = nullptr;
    // Ciò che il figlio aveva già scritto nella pipe resta da leggere.
    char blocco[4096];
    DWORD letti = 0;
    while (ReadFile(lettura_, blocco, sizeof blocco, &letti, nullptr) && letti > 0)
      accoda(blocco, letti);
  }
  // L'ultima ora che il figlio ha detto al sicuro, o 0.
  std::int64_t UltimaConfermata() const { return ultima_; }

 private:
  void accoda(const char* byte, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (byte[i] != '\n') {
        riga_ += byte[i];
        continue;
      }
      ultima_ = std::stoll(riga_);
      riga_.clear();
      ++righe_;
    }
  }
  HANDLE processo_ = nullptr;
  HANDLE lettura_ = nullptr;
  std::string riga_;
  std::size_t righe_ = 0;
  std::int64_t ultima_ = 0;
};
constexpr int giriUccisi = 12;
#else
class Scrittore {
 public:
  Scrittore(const std::string& cartella, std::int64_t adesso) {
    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) return;
    lettura_ = tubo[0];
    const std::string programma =
        (fs::read_symlink("/proc/self/exe").parent_path() / "prova" / "prova_storico").string();
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_adddup2(&azioni, tubo[1], 1);
    std::vector<std::string> parole{"prova_storico", cartella, std::to_string(adesso)};
    std::vector<char*> argv;
    for (std::string& p : parole)
      argv.push_back(p.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, programma.c_str(), &azioni, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&azioni);
    close(tubo[1]);
  }
  ~Scrittore() {
    Uccidi();
    if (lettura_ >= 0) close(lettura_);
  }
  bool Partito() const { return pid_ > 0; }

  bool AspettaRighe(std::size_t quante) {
    while (righe_ < quante) {
      char blocco[4096];
      const ssize_t n = read(lettura_, blocco, sizeof blocco);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      accoda(blocco, static_cast<std::size_t>(n));
    }
    return true;
  }
  void Uccidi() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    char blocco[4096];
    ssize_t n = 0;
    while ((n = read(lettura_, blocco, sizeof blocco)) > 0)
      accoda(blocco, static_cast<std::size_t>(n));
  }
  std::int64_t UltimaConfermata() const { return ultima_; }

 private:
  void accoda(const char* byte, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (byte[i] != '\n') {
        riga_ += byte[i];
        continue;
      }
      ultima_ = std::stoll(riga_);
      riga_.clear();
      ++righe_;
    }
  }
  pid_t pid_ = -1;
  int lettura_ = -1;
  std::string riga_;
  std::size_t righe_ = 0;
  std::int64_t ultima_ = 0;
};
constexpr int giriUccisi = 40;
#endif

// Quale aggiunta dello scrittore, ripartito sul file con la storia fino a `ultima`, riscriverà
// il file: la prima è la numero 1. Rifà i conti di FileStorico sulla storia del file.
std::size_t aggiuntaCheCompatta(const fs::path& file, std::int64_t ultima) {
  const nucleo::StoriaLetta letta = nucleo::LeggiStoria(leggiTutto(file));
  std::size_t righe = letta.punti.size() + letta.scartate;
  nucleo::Storia punti = nucleo::Compatta(letta.punti, ultima);
  if (righe >= punti.size() + RigheInPiuDaCompattare) righe = punti.size();
  std::int64_t ora = punti.empty() ? ultima : punti.back().Ora;
  for (std::size_t k = 1;; ++k) {
    ora += 60;
    punti.push_back(prova::PuntoDiProva(ora));
    punti = nucleo::Compatta(std::move(punti), ora);
    if (++righe >= punti.size() + RigheInPiuDaCompattare) return k;
  }
}

TEST_F(FileStoricoProva, UccisoDiColpoPerdeAlPiuLUltimoPunto) {
  // Ogni giro fa partire lo scrittore sulla storia lasciata dal giro prima e lo uccide dopo un
  // numero a caso di punti confermati, più un attimo a caso: a volte a metà di una riga; un giro
  // su due subito prima dell'aggiunta che riscrive il file, così da prenderlo spesso a metà di
  // una compattazione. Poi la storia si rilegge come alla ripartenza del programma:
  // ci sono tutti i punti confermati, al più uno in più (quello in volo), nessuno rotto, e
  // nessun buco.
  fs::create_directories(cartella_);
  std::mt19937 caso(std::random_device{}());
  std::int64_t ultima = inizio;  // il punto più recente nel file
  std::size_t uccisiInCompattazione = 0;
  for (int giro = 0; giro < giriUccisi; ++giro) {
    SCOPED_TRACE("giro " + std::to_string(giro));
    std::int64_t confermata = 0;
    {
      Scrittore scrittore(utf8(cartella_), ultima);
      ASSERT_TRUE(scrittore.Partito());
      std::size_t quante = std::uniform_int_distribution<std::size_t>(1, 150)(caso);
      if (giro % 2 == 1) {
        const std::size_t compatta = aggiuntaCheCompatta(file_, ultima);
        if (compatta > 1 && compatta < 500) quante = compatta - 1;
      }
      ASSERT_TRUE(scrittore.AspettaRighe(quante));
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(caso)));
      scrittore.Uccidi();
      confermata = scrittore.UltimaConfermata();
    }
    if (fs::exists(accanto(file_, ".nuovo"))) ++uccisiInCompattazione;
    std::vector<std::string> registro;
    const FileStorico riletto(utf8(cartella_), confermata,
                              [&](const std::string& r) { registro.push_back(r); });
    EXPECT_TRUE(registro.empty()) << registro.front();
    ASSERT_FALSE(riletto.Punti().empty());
    const std::int64_t fine = riletto.Punti().back().Ora;
    ASSERT_TRUE(fine == confermata || fine == confermata + 60)
        << "confermato fino a " << confermata << ", nel file fino a " << fine;
    // Il punto in volo, se è arrivato, può aver già compattato il file alla sua ora.
    const nucleo::Storia tutti = sequenza(inizio + 60, fine);
    ASSERT_TRUE(riletto.Punti() == nucleo::Compatta(tutti, confermata) ||
                riletto.Punti() == nucleo::Compatta(tutti, fine))
        << "confermato fino a " << confermata << ", nel file fino a " << fine << ": "
        << riletto.Punti().size() << " punti";
    ultima = fine;
  }
  // Quanti punti sono passati, e quante volte l'uccisione ha trovato a metà la riscrittura.
  std::cout << "[ scritti ] " << (ultima - inizio) / 60 << " punti in " << giriUccisi
            << " giri uccisi, " << uccisiInCompattazione << " a metà di una compattazione\n";
}

}  // namespace
}  // namespace programma
