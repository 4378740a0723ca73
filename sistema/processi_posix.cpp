#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "sistema/errore_sistema.h"
#include "sistema/processi.h"
#include "sistema/processi_posix.h"

extern char** environ;

namespace sistema {

namespace {

// Dopo la fine del figlio si raccoglie ciò che è già nel tubo, ma non all'infinito: un nipote
// rimasto vivo potrebbe continuare a scriverci.
constexpr int lettureFinali = 16;
// Ogni quanto, al più, si guarda se il figlio è finito mentre il tubo tace: la sua fine non
// sveglia poll se un nipote tiene aperto il tubo.
constexpr int passoAttesaMs = 20;

// Un descrittore chiuso all'uscita da ogni strada.
class Descrittore {
 public:
  Descrittore() = default;
  explicit Descrittore(int fd) : fd_(fd) {}
  ~Descrittore() { Chiudi(); }
  Descrittore(const Descrittore&) = delete;
  Descrittore& operator=(const Descrittore&) = delete;

  int Get() const { return fd_; }
  bool Valido() const { return fd_ >= 0; }
  void Chiudi() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool eEseguibile(const std::string& percorso) {
  struct stat info {};
  return stat(percorso.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(percorso.c_str(), X_OK) == 0;
}

std::string variabile(const char* nome) {
  const char* valore = std::getenv(nome);
  return valore == nullptr ? std::string() : std::string(valore);
}

// Legge ciò che il tubo offre adesso, senza aspettare. Falso quando il tubo è chiuso da tutti
// gli scrittori o rotto.
bool leggiDisponibile(int fd, std::string& dove) {
  char buffer[16 * 1024];
  for (int i = 0; i < lettureFinali; ++i) {
    const ssize_t letti = read(fd, buffer, sizeof(buffer));
    if (letti > 0) {
      dove.append(buffer, static_cast<std::size_t>(letti));
      continue;
    }
    if (letti < 0 && errno == EINTR) continue;
    if (letti < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

int millisecondiFino(std::chrono::steady_clock::time_point limite) {
  const auto resto =
      std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(resto.count(), 0, 60'000));
}

// Vero se il figlio è finito, e in tal caso è già stato raccolto.
bool raccolto(pid_t figlio) {
  for (;;) {
    int stato = 0;
    const pid_t r = waitpid(figlio, &stato, WNOHANG);
    if (r == figlio) return true;
    if (r < 0 && errno == EINTR) continue;
    // Un errore vuol dire che non c'è più nulla da raccogliere.
    return r < 0;
  }
}

// Avvia il figlio nel suo gruppo di processi, con ingresso ed errore su /dev/null e l'uscita
// sul tubo (o anch'essa su /dev/null se `scrittura` è -1); i segnali tornano quelli predefiniti
// e nessuno è bloccato, qualunque cosa facciamo noi. Il pid del figlio, o l'errore che lo ha
// impedito.
nucleo::Esito<pid_t> avviaFiglio(const std::string& percorso, std::string_view programma,
                                 const std::vector<std::string>& argomenti, int scrittura) {
  std::vector<std::string> parole;
  parole.emplace_back(programma);
  parole.insert(parole.end(), argomenti.begin(), argomenti.end());
  std::vector<char*> argv;
  for (std::string& p : parole)
    argv.push_back(p.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t azioni;
  if (const int e = posix_spawn_file_actions_init(&azioni); e != 0) return ErroreDiSistema(e);
  posix_spawnattr_t attributi;
  if (const int e = posix_spawnattr_init(&attributi); e != 0) {
    posix_spawn_file_actions_destroy(&azioni);
    return ErroreDiSistema(e);
  }
  sigset_t nessuno;
  sigemptyset(&nessuno);
  sigset_t predefiniti;
  sigemptyset(&predefiniti);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
    sigaddset(&predefiniti, s);
  const bool pronto =
      posix_spawn_file_actions_addopen(&azioni, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      (scrittura >= 0 ? posix_spawn_file_actions_adddup2(&azioni, scrittura, STDOUT_FILENO)
                      : posix_spawn_file_actions_addopen(&azioni, STDOUT_FILENO, "/dev/null",
                                                         O_WRONLY, 0)) == 0 &&
      posix_spawn_file_actions_addopen(&azioni, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      // Nessun altro descrittore passa al figlio, anche senza FD_CLOEXEC: l'ascolto sulla
      // porta, le connessioni, le prese di libcurl. Un figlio che ci sopravvive (il browser
      // avviato da xdg-open, un claude appeso) terrebbe altrimenti legata la porta.
      posix_spawn_file_actions_addclosefrom_np(&azioni, STDERR_FILENO + 1) == 0 &&
      posix_spawnattr_setflags(&attributi, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                               POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setpgroup(&attributi, 0) == 0 &&
      posix_spawnattr_setsigmask(&attributi, &nessuno) == 0 &&
      posix_spawnattr_setsigdefault(&attributi, &predefiniti) == 0;
  pid_t pid = -1;
  const int avviato =
      pronto ? posix_spawn(&pid, percorso.c_str(), &azioni, &attributi, argv.data(), environ)
             : EINVAL;
  posix_spawnattr_destroy(&attributi);
  posix_spawn_file_actions_destroy(&azioni);
  if (avviato != 0) return ErroreDiSistema(avviato);
  return pid;
}

// Finisce il gruppo del figlio (che lo guida: il segnale prende anche ciò che ha avviato) e
// raccoglie il figlio.
void finisciGruppo(pid_t figlio) {
  if (kill(-figlio, SIGKILL) != 0) kill(figlio, SIGKILL);
  while (waitpid(figlio, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> CercaProgramma(std::string_view nome, std::string_view percorsi) {
  if (nome.empty()) return std::nullopt;
  // Un nome con una barra l'ha scelto chi chiama: niente ricerca, ma mai relativo.
  if (nome.find('/') != std::string_view::npos) {
    const std::string percorso(nome);
    if (nome.front() == '/' && eEseguibile(percorso)) return percorso;
    return std::nullopt;
  }
  std::size_t inizio = 0;
  while (inizio <= percorsi.size()) {
    std::size_t fine = percorsi.find(':', inizio);
    if (fine == std::string_view::npos) fine = percorsi.size();
    const std::string_view cartella = percorsi.substr(inizio, fine - inizio);
    inizio = fine + 1;
    // Una voce vuota, "." o "bin" vorrebbe dire la cartella corrente: da lì non si avvia nulla.
    if (cartella.empty() || cartella.front() != '/') continue;
    std::string candidato(cartella);
    if (candidato.back() != '/') candidato += '/';
    candidato += nome;
    if (eEseguibile(candidato)) return candidato;
  }
  return std::nullopt;
}

EsitoComando EseguiConScadenza(std::string_view programma,
                               const std::vector<std::string>& argomenti,
                               std::chrono::milliseconds scadenza) {
  const auto limite = std::chrono::steady_clock::now() + scadenza;
  EsitoComando esito;
  const std::optional<std::string> percorso = CercaProgramma(programma, variabile("PATH"));
  if (!percorso) return esito;

  // Entrambe le estremità si chiudono da sole in un altro figlio avviato nel frattempo da un
  // altro filo: se una ci finisse, il tubo non si chiuderebbe più finché quel figlio vive.
  int estremi[2];
  if (pipe2(estremi, O_CLOEXEC) != 0) return esito;
  Descrittore lettura(estremi[0]);
  Descrittore scrittura(estremi[1]);
  if (fcntl(lettura.Get(), F_SETFL, O_NONBLOCK) != 0) return esito;

  const nucleo::Esito<pid_t> avviato =
      avviaFiglio(*percorso, programma, argomenti, scrittura.Get());
  // Da qui l'estremità di scrittura la tiene solo il figlio: quando nessuno scrive più, il tubo
  // dà la fine.
  scrittura.Chiudi();
  if (nucleo::ErroreDi(avviato)) return esito;
  const pid_t figlio = std::get<pid_t>(avviato);

  bool tuboAperto = true;
  bool terminato = false;
  for (;;) {
    if (raccolto(figlio)) {
      terminato = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= limite) {
      esito.scaduto = true;
      break;
    }
    const int attesa = std::min(millisecondiFino(limite), passoAttesaMs);
    if (!tuboAperto) {
      // Il figlio ha chiuso l'uscita ma vive ancora: si aspetta la sua fine a piccoli passi.
      poll(nullptr, 0, attesa);
      continue;
    }
    pollfd p{lettura.Get(), POLLIN, 0};
    const int r = poll(&p, 1, attesa);
    if (r < 0 && errno != EINTR) break;
    if (r > 0) tuboAperto = leggiDisponibile(lettura.Get(), esito.uscita);
  }
  if (!terminato) finisciGruppo(figlio);
  if (tuboAperto) leggiDisponibile(lettura.Get(), esito.uscita);
  return esito;
}

EsitoEsecuzione EseguiEAspetta(const std::vector<std::string>& argomenti,
                               std::chrono::milliseconds scadenza) {
  if (argomenti.empty()) return nucleo::Errore("nessun programma da avviare");
  const auto limite = std::chrono::steady_clock::now() + scadenza;
  const std::optional<std::string> percorso = CercaProgramma(argomenti[0], variabile("PATH"));
  if (!percorso) return ErroreDiSistema(ENOENT);
  const std::vector<std::string> resto(argomenti.begin() + 1, argomenti.end());
  const nucleo::Esito<pid_t> avviato = avviaFiglio(*percorso, argomenti[0], resto, -1);
  if (const nucleo::Errore* e = nucleo::ErroreDi(avviato)) return *e;
  const pid_t figlio = std::get<pid_t>(avviato);

  auto pausa = std::chrono::milliseconds(1);
  int stato = 0;
  for (;;) {
    const pid_t finito = waitpid(figlio, &stato, WNOHANG);
    if (finito == figlio) break;
    if (finito < 0 && errno != EINTR) return ErroreDiSistema(errno);
    if (std::chrono::steady_clock::now() >= limite) {
      finisciGruppo(figlio);
      return nucleo::Errore("non ha finito entro " + std::to_string(scadenza.count()) + " ms");
    }
    std::this_thread::sleep_for(pausa);
    pausa = std::min(pausa * 2, std::chrono::milliseconds(passoAttesaMs));
  }
  if (WIFEXITED(stato)) return WEXITSTATUS(stato);
  if (WIFSIGNALED(stato)) {
    return nucleo::Errore("fermato dal segnale " + std::to_string(WTERMSIG(stato)));
  }
  return nucleo::Errore("finito in un modo che non conosco");
}

bool AvviaSenzaAspettare(const std::vector<std::string>& argomenti) {
  if (argomenti.empty()) return false;
  const std::optional<std::string> percorso = CercaProgramma(argomenti[0], variabile("PATH"));
  if (!percorso) return false;
  const std::vector<std::string> resto(argomenti.begin() + 1, argomenti.end());
  const nucleo::Esito<pid_t> avviato = avviaFiglio(*percorso, argomenti[0], resto, -1);
  if (nucleo::ErroreDi(avviato)) return false;
  const pid_t figlio = std::get<pid_t>(avviato);
  // Nessuno lo aspetta se non questo thread, che lo raccoglie quando finisce: niente zombi.
  auto raccogli = [figlio] {
    while (waitpid(figlio, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(raccogli).detach();
  } catch (const std::system_error&) {
    // Senza thread resta uno zombi fino alla nostra fine: il figlio è partito comunque.
  }
  return true;
}

}  // namespace sistema
