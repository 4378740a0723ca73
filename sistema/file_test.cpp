#include "sistema/file.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// Dopo windows.h.
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "nucleo/endpoint.h"
#include "nucleo/json_lettore.h"

namespace sistema {
namespace {

namespace fs = std::filesystem;

// --- LeggiChiave con LeggiFile, su file veri in una cartella temporanea ---

class LeggiChiaveSuFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Una lettera accentata nel nome: il percorso UTF-8 deve arrivare intatto anche su Windows.
    const std::string nome = "ticchetto prova è " + std::to_string(std::random_device{}());
    cartella_ = fs::temp_directory_path() / fs::path(std::u8string(nome.begin(), nome.end()));
    fs::create_directories(cartella_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(cartella_, ec);
  }

  static std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
  }
  // Il token del file al percorso, letto da LeggiFile come fa il ciclo.
  static nucleo::Esito<std::string> leggi(const fs::path& p) {
    return nucleo::LeggiChiave(utf8(p), LeggiFile);
  }

  fs::path cartella_;
};

const std::string nonTrovato = "file credenziali di Claude Code non trovato";
const std::string assente = "accessToken assente nel file credenziali";

// Il testo dell'errore, o "" se l'esito è riuscito.
template <class T>
std::string testoErrore(const nucleo::Esito<T>& e) {
  const nucleo::Errore* errore = nucleo::ErroreDi(e);
  return errore ? errore->Testo() : "";
}

TEST_F(LeggiChiaveSuFile, FileMancanti) {
  const fs::path claude = cartella_ / ".claude";
  EXPECT_EQ(testoErrore(leggi(claude / ".credentials.json")), nonTrovato)
      << "senza la cartella .claude";

  fs::create_directory(claude);
  EXPECT_EQ(testoErrore(leggi(claude / ".credentials.json")), nonTrovato) << "senza il file";
}

// Il picco di memoria del processo in byte.
std::uint64_t piccoDiMemoria() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS contatori{};
  contatori.cb = sizeof contatori;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &contatori, sizeof contatori)) return 0;
  return contatori.PeakWorkingSetSize;
#else
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return static_cast<std::uint64_t>(uso.ru_maxrss) * 1024;  // Linux lo dà in KiB
#endif
}

// Al posto del file credenziali qualcosa che non si legge: ognuno dà subito il suo guasto, senza
// bloccare e senza riempire la memoria (il picco del processo cresce meno di 16 MiB), e un file
// vero rimesso al suo posto dopo si legge di nuovo.
TEST_F(LeggiChiaveSuFile, AlPostoDelFileCoseCheNonSiLeggono) {
  struct Caso {
    const char* nome;
    std::function<void(const fs::path&)> prepara;
    std::string causa;
  };
  const auto grande = [](std::uintmax_t byte) {
    return [byte](const fs::path& p) {
      std::ofstream(p, std::ios::binary).put('{');
      fs::resize_file(p, byte);  // sparso: niente da scrivere davvero
    };
  };
  const std::string troppoGrande = "il file supera 1 MiB: non lo leggo";
  const std::vector<Caso> casi = {
      {"una cartella", [](const fs::path& p) { fs::create_directory(p); },
       "al suo posto c'è una cartella, non un file"},
      {"200 MB", grande(200u << 20), troppoGrande},
      {"1 MiB e un byte", grande(MassimoFile + 1), troppoGrande},
#ifndef _WIN32
      {"una FIFO senza scrittore", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "al suo posto c'è una pipe, non un file: non la leggo"},
      {"un link a /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "al suo posto c'è un dispositivo, non un file: non lo leggo"},
      {"un link a un socket",
       [](const fs::path& p) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(s, 0);
         sockaddr_un indirizzo{};
         indirizzo.sun_family = AF_UNIX;
         const std::string nome = (p.parent_path() / "presa").string();
         ASSERT_LT(nome.size(), sizeof indirizzo.sun_path);
         nome.copy(indirizzo.sun_path, nome.size());
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo), 0);
         close(s);
         fs::create_symlink(nome, p);
       },
       "non è un file normale: non lo leggo"},
#endif
  };
  const fs::path p = cartella_ / ".credentials.json";
  const std::uint64_t piccoPrima = piccoDiMemoria();
  ASSERT_GT(piccoPrima, 0u);
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    c.prepara(p);
    EXPECT_EQ(testoErrore(leggi(p)), "lettura di " + utf8(p) + ": " + c.causa);
    EXPECT_LT(piccoDiMemoria(), piccoPrima + (16u << 20));

    fs::remove(p);
    std::ofstream(p, std::ios::binary) << R"({"claudeAiOauth":{"accessToken":"rimesso"}})";
    const nucleo::Esito<std::string> rimesso = leggi(p);
    ASSERT_EQ(testoErrore(rimesso), "");
    EXPECT_EQ(std::get<std::string>(rimesso), "rimesso");
    fs::remove(p);
  }
}

#ifdef _WIN32
// Una pipe con nome di Windows, servita e senza nessuno che scriva: si riconosce dal tipo del
// file aperto e non si aspetta nulla.
TEST_F(LeggiChiaveSuFile, PipeConNomeDiWindows) {
  const std::wstring nome =
      LR"(\\.\pipe\ticchetto-prova-)" + std::to_wstring(std::random_device{}());
  const HANDLE pipe = CreateNamedPipeW(nome.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  const std::string percorso(nome.begin(), nome.end());
  EXPECT_EQ(testoErrore(nucleo::LeggiChiave(percorso, LeggiFile)),
            "lettura di " + percorso + ": al suo posto c'è una pipe, non un file: non la leggo");
  CloseHandle(pipe);
}
#endif

// Il limite è compreso: un file di esattamente 1 MiB si legge tutto.
TEST_F(LeggiChiaveSuFile, UnMiBSiLegge) {
  const fs::path p = cartella_ / ".credentials.json";
  std::string testo = R"({"claudeAiOauth":{"accessToken":"al limite"}})";
  testo.resize(MassimoFile, ' ');
  std::ofstream(p, std::ios::binary) << testo;
  ASSERT_EQ(fs::file_size(p), MassimoFile);
  const nucleo::Esito<std::string> e = leggi(p);
  ASSERT_EQ(testoErrore(e), "");
  EXPECT_EQ(std::get<std::string>(e), "al limite");
}

struct CasoFile {
  const char* nome;
  std::string contenuto;
  std::string chiave;  // il token atteso; vuoto se deve fallire
  std::string errore;  // il testo atteso; "=json" per l'errore del lettore JSON tale e quale
};

TEST_F(LeggiChiaveSuFile, Contenuti) {
  const std::vector<CasoFile> casi = {
      {"buono", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-x","expiresAt":1}})",
       "sk-ant-oat01-x", ""},
      {"chiavi in maiuscolo", "{\"CLAUDEAIOAUTH\":{\"ACCESSTOKEN\":\"T\"}}\r\n", "T", ""},
      {"vuoto", "", "", "=json"},
      {"BOM", "\xEF\xBB\xBF{\"claudeAiOauth\":{\"accessToken\":\"t\"}}", "", "=json"},
      {"testo dopo", R"({"claudeAiOauth":{"accessToken":"t"}},)", "", "=json"},
      {"troncato", R"({"claudeAiOauth":{"accessToken":"t)", "", "=json"},
      {"token numero", R"({"claudeAiOauth":{"accessToken":42}})", "", "=json"},
      {"oggetto vuoto", "{}", "", assente},
      {"senza accessToken", R"({"claudeAiOauth":{}})", "", assente},
      {"claudeAiOauth null", R"({"claudeAiOauth":null})", "", assente},
      {"token null", R"({"claudeAiOauth":{"accessToken":null}})", "", assente},
      {"token vuoto", R"({"claudeAiOauth":{"accessToken":""}})", "", assente},
  };
  const fs::path p = cartella_ / ".credentials.json";
  for (const CasoFile& c : casi) {
    SCOPED_TRACE(c.nome);
    {
      std::ofstream f(p, std::ios::binary | std::ios::trunc);
      f << c.contenuto;
    }
    const nucleo::Esito<std::string> e = leggi(p);
    if (c.errore.empty()) {
      ASSERT_EQ(testoErrore(e), "");
      EXPECT_EQ(std::get<std::string>(e), c.chiave);
      continue;
    }
    if (c.errore == "=json") {
      const std::string atteso = testoErrore(nucleo::DecodificaCredenziali(c.contenuto));
      ASSERT_NE(atteso, "");
      EXPECT_EQ(testoErrore(e), atteso);
    } else {
      EXPECT_EQ(testoErrore(e), c.errore);
    }
  }
}

#ifdef __linux__
// In un figlio, fsync e fdatasync rifiutati dal sistema: l'aggiunta in fondo non deve
// chiederli (il disco si sveglierebbe a ogni giro), la sostituzione sì, o un'interruzione della
// corrente lascerebbe un file a metà al posto di quello di prima. 0 se tutto va come deve.
int senzaFlushNelFiglio(const std::string& cartella) {
  sock_filter filtro[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  const sock_fprog programma{static_cast<unsigned short>(std::size(filtro)), filtro};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 10;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programma) != 0) return 11;
  if (fsync(STDOUT_FILENO) == 0 || errno != EIO) return 12;  // il filtro c'è davvero
  const std::string storia = cartella + "/storia";
  if (AggiungiInFondo(storia, "uno\n")) return 1;
  if (AggiungiInFondo(storia, "due\n")) return 2;
  const auto letto = LeggiFile(storia);
  const auto* testo = std::get_if<std::optional<std::string>>(&letto);
  if (testo == nullptr || *testo != "uno\ndue\n") return 3;
  if (!SostituisciFile(storia, "tre\n")) return 4;
  const auto dopo = LeggiFile(storia);
  testo = std::get_if<std::optional<std::string>>(&dopo);
  if (testo == nullptr || *testo != "uno\ndue\n") return 5;  // il file di prima, intero
  if (Esiste(storia + ".nuovo")) return 6;
  return 0;
}

TEST_F(LeggiChiaveSuFile, AggiuntaSenzaFlushSostituzioneConFlush) {
  const pid_t figlio = fork();
  ASSERT_GE(figlio, 0);
  if (figlio == 0) _exit(senzaFlushNelFiglio(utf8(cartella_)));
  int stato = 0;
  ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
  ASSERT_TRUE(WIFEXITED(stato));
  EXPECT_EQ(WEXITSTATUS(stato), 0);
}

// In un figlio, i file limitati a 10 byte: la scrittura che passa il limite si ferma a metà
// come su un disco pieno. 0 se il file resta com'era e si riprende quando c'è posto.
int discoPienoNelFiglio(const std::string& cartella) {
  const std::string storia = cartella + "/storia";
  if (AggiungiInFondo(storia, "uno\n")) return 1;
  signal(SIGXFSZ, SIG_IGN);
  rlimit limite{};
  if (getrlimit(RLIMIT_FSIZE, &limite) != 0) return 10;
  const rlimit stretto{10, limite.rlim_max};
  if (setrlimit(RLIMIT_FSIZE, &stretto) != 0) return 11;
  const nucleo::ForseErrore e = AggiungiInFondo(storia, "duetrequattro\n");
  if (!e) return 2;
  const auto letto = LeggiFile(storia);
  const auto* testo = std::get_if<std::optional<std::string>>(&letto);
  if (testo == nullptr || *testo != "uno\n") return 3;  // nessun pezzo della riga
  if (setrlimit(RLIMIT_FSIZE, &limite) != 0) return 12;
  if (AggiungiInFondo(storia, "due\n")) return 4;
  const auto dopo = LeggiFile(storia);
  testo = std::get_if<std::optional<std::string>>(&dopo);
  if (testo == nullptr || *testo != "uno\ndue\n") return 5;
  return 0;
}

TEST_F(LeggiChiaveSuFile, AggiuntaADiscoPienoONiente) {
  const pid_t figlio = fork();
  ASSERT_GE(figlio, 0);
  if (figlio == 0) _exit(discoPienoNelFiglio(utf8(cartella_)));
  int stato = 0;
  ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
  ASSERT_TRUE(WIFEXITED(stato));
  EXPECT_EQ(WEXITSTATUS(stato), 0);
}
#endif

#ifndef _WIN32
// Un collegamento al posto del file o del file nuovo della sostituzione: chi scrive non lo
// segue mai, e ciò a cui punta (che ci sia o no) resta com'era.
TEST_F(LeggiChiaveSuFile, LeScrittureNonSeguonoCollegamenti) {
  const fs::path bersaglio = cartella_ / "bersaglio";
  { std::ofstream(bersaglio, std::ios::binary) << "mio\n"; }
  const fs::path mancante = cartella_ / "mancante";
  const auto contenuto = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };

  const fs::path storia = cartella_ / "storia";
  fs::create_symlink(bersaglio, storia);
  EXPECT_TRUE(Collegamento(utf8(storia)));
  EXPECT_FALSE(Collegamento(utf8(bersaglio)));
  EXPECT_TRUE(AggiungiInFondo(utf8(storia), "altro\n"));
  EXPECT_EQ(LeggiDalSistema(utf8(storia), MassimoFile, false).tipo, TipoFile::collegamento);
  EXPECT_EQ(LeggiDalSistema(utf8(storia), MassimoFile).testo, "mio\n");

  const fs::path sospeso = cartella_ / "sospeso";
  fs::create_symlink(mancante, sospeso);
  EXPECT_TRUE(AggiungiInFondo(utf8(sospeso), "altro\n"));

  for (const fs::path& dove : {bersaglio, mancante}) {
    SCOPED_TRACE(dove.filename().string());
    const fs::path finale = cartella_ / "finale";
    fs::remove(finale);
    fs::create_symlink(dove, cartella_ / "finale.nuovo");
    ASSERT_FALSE(SostituisciFile(utf8(finale), "nuovo\n"));
    EXPECT_EQ(contenuto(finale), "nuovo\n");
    EXPECT_FALSE(fs::is_symlink(finale));
    EXPECT_FALSE(fs::exists(fs::symlink_status(cartella_ / "finale.nuovo")));
  }
  EXPECT_EQ(contenuto(bersaglio), "mio\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(mancante)));
}
#endif

}  // namespace
}  // namespace sistema
