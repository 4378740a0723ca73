#include "programma/avvio_automatico_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nucleo/percorsi.h"
#include "nucleo/servizio.h"
#include "programma/avvio_automatico.h"
#include "programma/del_processo.h"
#include "programma/storico_file.h"
#include "sistema/errore_sistema.h"
#include "sistema/file.h"

namespace programma {

using sistema::ErroreDiSistema;

namespace {

constexpr char nomeUnita[] = "ticchetto.service";
// systemctl --user show-environment risponde subito se il gestore dell'utente c'è: se tace oltre
// questo, per noi non c'è.
constexpr std::chrono::milliseconds attesaSondaSystemd{3000};
// enable, disable e daemon-reload passano dal gestore, che può metterci un momento.
constexpr std::chrono::milliseconds attesaSystemctl{10000};

// Né l'unità né la voce XDG tengono un a capo o un altro carattere di controllo in un valore.
bool scrivibile(std::string_view percorso) {
  if (!nucleo::AssolutoPosix(percorso)) return false;
  for (const char c : percorso) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// Per ExecStart: systemd legge ogni % come specificatore, anche fra virgolette. Il $ resta: il
// programma da eseguire non passa dalle variabili.
std::string virgoletteSystemd(std::string_view percorso) {
  std::string testo = "\"";
  for (const char c : percorso) {
    if (c == '%') testo += '%';
    testo += c;
  }
  testo += '"';
  return testo;
}

// CLAUDE_CONFIG_DIR si porta solo se il programma stesso la userebbe (assoluta) e senza
// caratteri di controllo: un a capo chiuderebbe la riga e ne aprirebbe un'altra a nome nostro.
bool cartellaDaPortare(std::string_view cartellaClaude) {
  return scrivibile(cartellaClaude);
}

// Per Environment: fra virgolette systemd toglie le barre rovesce come in C, quindi " e \ ne
// vogliono una davanti; il % è uno specificatore anche qui. Il $ resta: Environment non espande.
std::string assegnazioneSystemd(std::string_view cartellaClaude) {
  std::string testo = "\"CLAUDE_CONFIG_DIR=";
  for (const char c : cartellaClaude) {
    if (c == '%') testo += '%';
    if (c == '"' || c == '\\') testo += '\\';
    testo += c;
  }
  testo += '"';
  return testo;
}

// Per Exec di una voce desktop: fra virgolette si proteggono con una barra rovescia ", `, $ e la
// barra stessa; poi il valore intero è una stringa, dove ogni barra rovescia va raddoppiata. Il %
// da solo aprirebbe un codice di campo.
std::string virgoletteDesktop(std::string_view percorso) {
  std::string testo = "\"";
  for (const char c : percorso) {
    switch (c) {
      case '%':
        testo += "%%";
        break;
      case '\\':
        testo += "\\\\\\\\";
        break;
      case '"':
      case '`':
      case '$':
        testo += "\\\\";
        testo += c;
        break;
      default:
        testo += c;
    }
  }
  testo += '"';
  return testo;
}

// Dopo ExecStart: ripartire dopo un guasto, e le protezioni che il lavoro del programma regge. I
// figli (claude --version, xdg-open col browser, systemctl) le ereditano: niente privilegi nuovi
// né setuid, nessuna memoria in tempo reale, solo la personalità e l'architettura di casa. Le
// famiglie di socket: AF_UNIX per systemctl e il bus, AF_INET e AF_INET6 per la porta e
// l'endpoint, AF_NETLINK per le schede di rete e i loro cambi. I file nuovi (la cartella di
// stato) sono dell'utente soltanto; l'unità e la voce si scrivono coi loro permessi espliciti.
// MemoryDenyWriteExecute no: claude è Node, il cui JIT vuole memoria scrivibile ed eseguibile,
// e con quella regola la versione non si saprebbe più.
constexpr char restoDelServizio[] =
    "Restart=on-failure\n"
    "NoNewPrivileges=yes\n"
    "UMask=0077\n"
    "LockPersonality=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "SystemCallArchitectures=native\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";

std::string descrizione() {
  std::string testo = "Ticchetto, l'uso di Claude Code per il gadget sulla porta ";
  testo.append(nucleo::TestoPorta);
  return testo;
}

// Crea `base` e le sue sottocartelle una dopo l'altra; quelle che ci sono già vanno bene.
nucleo::ForseErrore creaCartelle(std::string cartella, std::initializer_list<const char*> sotto) {
  if (mkdir(cartella.c_str(), 0700) != 0 && errno != EEXIST) return ErroreDiSistema(errno);
  for (const char* nome : sotto) {
    cartella.append("/").append(nome);
    if (mkdir(cartella.c_str(), 0700) != 0 && errno != EEXIST) return ErroreDiSistema(errno);
  }
  return std::nullopt;
}

// Scrive `testo` in un file nuovo accanto a `percorso` e lo rinomina al suo posto: chi legge
// trova il file di prima o quello nuovo, mai uno a metà.
nucleo::ForseErrore scriviAlPosto(const std::string& percorso, std::string_view testo) {
  std::string temporaneo = percorso + ".XXXXXX";
  const int fd = mkostemp(temporaneo.data(), O_CLOEXEC);
  if (fd < 0) return ErroreDiSistema(errno);
  int errore = 0;
  for (std::size_t scritti = 0; errore == 0 && scritti < testo.size();) {
    const ssize_t n = write(fd, testo.data() + scritti, testo.size() - scritti);
    if (n > 0) {
      scritti += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      errore = errno;
    }
  }
  if (errore == 0 && fchmod(fd, 0644) != 0) errore = errno;
  if (errore == 0 && fsync(fd) != 0) errore = errno;
  if (close(fd) != 0 && errore == 0) errore = errno;
  if (errore == 0 && rename(temporaneo.c_str(), percorso.c_str()) != 0) errore = errno;
  if (errore != 0) {
    unlink(temporaneo.c_str());
    return ErroreDiSistema(errore);
  }
  return std::nullopt;
}

// Toglie un file nostro; che non ci sia già va bene.
nucleo::ForseErrore togli(const std::string& percorso) {
  if (unlink(percorso.c_str()) != 0 && errno != ENOENT) return ErroreDiSistema(errno);
  return std::nullopt;
}

std::vector<std::string> systemctl(const char* comando, bool conUnita) {
  std::vector<std::string> argomenti{"systemctl", "--user", comando};
  if (conUnita) argomenti.emplace_back(nomeUnita);
  return argomenti;
}

// Il comando è finito con stato 0; altrimenti il perché, a nome del comando.
nucleo::ForseErrore riuscito(const std::vector<std::string>& argomenti,
                             const sistema::EsitoEsecuzione& esito) {
  std::string comando;
  for (const std::string& a : argomenti)
    comando.append(comando.empty() ? "" : " ").append(a);
  if (const nucleo::Errore* e = nucleo::ErroreDi(esito)) return nucleo::Errore(comando, *e);
  const int stato = std::get<int>(esito);
  if (stato == 0) return std::nullopt;
  return nucleo::Errore(comando, nucleo::Errore("è finito con lo stato " + std::to_string(stato)));
}

bool systemdRisponde(const AmbienteAvvio& ambiente) {
  const sistema::EsitoEsecuzione esito =
      ambiente.Esegui(systemctl("show-environment", false), attesaSondaSystemd);
  const int* stato = std::get_if<int>(&esito);
  return stato != nullptr && *stato == 0;
}

void registraUnita(const AmbienteAvvio& ambiente, std::string_view eseguibile) {
  const std::optional<std::string> testo = TestoUnita(eseguibile, ambiente.CartellaClaude);
  if (!testo) return;
  const std::string percorso = PercorsoUnita(ambiente.Configurazioni);
  const nucleo::Esito<std::optional<std::string>> prima = sistema::LeggiFile(percorso);
  const auto* vecchio = std::get_if<std::optional<std::string>>(&prima);
  const bool cambiata = vecchio == nullptr || *vecchio != testo;
  if (creaCartelle(ambiente.Configurazioni, {"systemd", "user"})) return;
  if (scriviAlPosto(percorso, *testo)) return;
  // Un'unità nuova o cambiata (l'eseguibile spostato) la legge il gestore solo dopo il reload.
  if (cambiata) ambiente.Esegui(systemctl("daemon-reload", false), attesaSystemctl);
  const std::vector<std::string> abilita = systemctl("enable", true);
  if (riuscito(abilita, ambiente.Esegui(abilita, attesaSystemctl))) return;
  // La voce XDG di una partenza senza systemd farebbe partire all'accesso una seconda copia.
  togli(PercorsoVoceAutostart(ambiente.Configurazioni));
}

void registraVoceAutostart(const AmbienteAvvio& ambiente, std::string_view eseguibile) {
  const std::optional<std::string> testo = TestoVoceAutostart(eseguibile, ambiente.CartellaClaude);
  if (!testo) return;
  if (creaCartelle(ambiente.Configurazioni, {"autostart"})) return;
  scriviAlPosto(PercorsoVoceAutostart(ambiente.Configurazioni), *testo);
}

}  // namespace

PercorsoEseguibile TrovaEseguibileDa(std::string_view collegamento) {
  const std::string daLeggere(collegamento);
  std::string percorso(256, '\0');
  for (;;) {
    const ssize_t n = readlink(daLeggere.c_str(), percorso.data(), percorso.size());
    if (n < 0) return ErroreDiSistema(errno);
    if (static_cast<std::size_t>(n) < percorso.size()) {
      percorso.resize(static_cast<std::size_t>(n));
      break;
    }
    // Forse troncato: si riprova con più spazio.
    if (percorso.size() >= 65536) return ErroreDiSistema(ENAMETOOLONG);
    percorso.resize(percorso.size() * 2);
  }
  if (!nucleo::AssolutoPosix(percorso)) {
    return nucleo::Errore(percorso, nucleo::Errore("non è un percorso assoluto"));
  }
  // Per un eseguibile cancellato il collegamento dice "percorso (deleted)": quel nome non c'è, o
  // è un altro file.
  struct stat nome {};
  struct stat aperto {};
  if (stat(percorso.c_str(), &nome) != 0) return nucleo::Errore(percorso, ErroreDiSistema(errno));
  if (stat(daLeggere.c_str(), &aperto) != 0) return ErroreDiSistema(errno);
  if (nome.st_dev != aperto.st_dev || nome.st_ino != aperto.st_ino) {
    return nucleo::Errore(percorso, nucleo::Errore("è un altro file, non quello che gira"));
  }
  return percorso;
}

PercorsoEseguibile TrovaEseguibileDelProcesso() {
  return TrovaEseguibileDa("/proc/self/exe");
}

bool InstallatoDalSistema(std::string_view eseguibile) {
  const std::size_t barra = eseguibile.rfind('/');
  if (barra == std::string_view::npos) return false;
  const std::string cartella(barra == 0 ? "/" : eseguibile.substr(0, barra));
  if (faccessat(AT_FDCWD, cartella.c_str(), W_OK, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

std::string CartellaConfigurazioni(std::string_view xdgConfigHome, std::string_view home) {
  if (nucleo::AssolutoPosix(xdgConfigHome))
    return std::string(nucleo::SenzaBarreFinali(xdgConfigHome));
  if (!nucleo::AssolutoPosix(home)) return {};
  const std::string_view radice = nucleo::SenzaBarreFinali(home);
  return std::string(radice == "/" ? "" : radice) + "/.config";
}

std::string PercorsoUnita(std::string_view configurazioni) {
  return std::string(configurazioni) + "/systemd/user/" + nomeUnita;
}

std::string PercorsoVoceAutostart(std::string_view configurazioni) {
  return std::string(configurazioni) + "/autostart/ticchetto.desktop";
}

std::optional<std::string> TestoUnita(std::string_view percorso, std::string_view cartellaClaude) {
  // systemd rifiuta un eseguibile con virgolette, apici o barre rovesce nel nome, comunque scritto.
  if (!scrivibile(percorso) || percorso.find_first_of("\"'\\") != std::string_view::npos) {
    return std::nullopt;
  }
  return "[Unit]\n"
         "Description=" +
         descrizione() +
         "\n"
         "\n"
         "[Service]\n" +
         (cartellaDaPortare(cartellaClaude)
              ? "Environment=" + assegnazioneSystemd(cartellaClaude) + "\n"
              : std::string()) +
         "ExecStart=" + virgoletteSystemd(percorso) + "\n" + restoDelServizio +
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

std::optional<std::string> TestoVoceAutostart(std::string_view percorso,
                                              std::string_view cartellaClaude) {
  if (!scrivibile(percorso)) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ticchetto\n"
         "Comment=" +
         descrizione() +
         "\n"
         "Exec=" +
         (cartellaDaPortare(cartellaClaude)
              ? "env " + virgoletteDesktop("CLAUDE_CONFIG_DIR=" + std::string(cartellaClaude)) + " "
              : std::string()) +
         virgoletteDesktop(percorso) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AmbienteAvvio AmbienteDelProcesso() {
  auto variabile = [](const char* nome) -> std::string_view {
    const char* valore = std::getenv(nome);
    return valore != nullptr ? valore : "";
  };
  AmbienteAvvio ambiente;
  ambiente.Eseguibile = TrovaEseguibileDelProcesso;
  ambiente.DelSistema = InstallatoDalSistema;
  ambiente.Configurazioni = CartellaConfigurazioni(variabile("XDG_CONFIG_HOME"), variabile("HOME"));
  ambiente.CartellaStato = CartellaStatoDelProcesso();
  ambiente.CartellaClaude = variabile("CLAUDE_CONFIG_DIR");
  ambiente.Esegui = sistema::EseguiEAspetta;
  // Come su Windows il processo finisce e basta: niente distruttori statici mentre gli altri
  // thread lavorano ancora.
  ambiente.Fine = [] { _exit(0); };
  return ambiente;
}

void RegistraAvvioIn(const AmbienteAvvio& ambiente) {
  const PercorsoEseguibile eseguibile = ambiente.Eseguibile();
  if (nucleo::ErroreDi(eseguibile) || ambiente.Configurazioni.empty()) return;
  const std::string& percorso = std::get<std::string>(eseguibile);
  // Il pacchetto ha già la sua unità: una nostra la coprirebbe.
  if (ambiente.DelSistema && ambiente.DelSistema(percorso)) return;
  // Un percorso che l'unità non può tenere va nella voce XDG, come senza systemd.
  if (TestoUnita(percorso, ambiente.CartellaClaude) && systemdRisponde(ambiente)) {
    registraUnita(ambiente, percorso);
  } else {
    registraVoceAutostart(ambiente, percorso);
  }
}

nucleo::ForseErrore DisinstallaIn(const AmbienteAvvio& ambiente) {
  if (ambiente.Configurazioni.empty()) {
    return nucleo::Errore("non riesco ad aprire le impostazioni di avvio",
                          nucleo::Errore("mancano sia XDG_CONFIG_HOME sia HOME"));
  }
  // Dove sta il file lo si chiede subito, perché decide che cosa togliere; che non si trovi
  // lo si dice dopo aver tolto l'avvio automatico, come sempre.
  const PercorsoEseguibile trovato = ambiente.Eseguibile();
  const std::string* percorsoTrovato = std::get_if<std::string>(&trovato);
  const bool delSistema =
      percorsoTrovato != nullptr && ambiente.DelSistema && ambiente.DelSistema(*percorsoTrovato);

  const std::string unita = PercorsoUnita(ambiente.Configurazioni);
  struct stat st {};
  if (lstat(unita.c_str(), &st) == 0) {
    const std::vector<std::string> disabilita = systemctl("disable", true);
    if (nucleo::ForseErrore e =
            riuscito(disabilita, ambiente.Esegui(disabilita, attesaSystemctl))) {
      return nucleo::Errore("non riesco a togliere l'avvio automatico", *e);
    }
    if (nucleo::ForseErrore e = togli(unita)) {
      return nucleo::Errore("non riesco a togliere l'avvio automatico", *e);
    }
    // Che il gestore dimentichi l'unità tolta; se non risponde la dimentica al prossimo accesso.
    ambiente.Esegui(systemctl("daemon-reload", false), attesaSystemctl);
  } else if (errno != ENOENT) {
    return nucleo::Errore("non riesco ad aprire le impostazioni di avvio", ErroreDiSistema(errno));
  } else if (delSistema && systemdRisponde(ambiente)) {
    // L'unità è quella del pacchetto: la si disabilita per questo utente, e basta.
    const std::vector<std::string> disabilita = systemctl("disable", true);
    if (nucleo::ForseErrore e =
            riuscito(disabilita, ambiente.Esegui(disabilita, attesaSystemctl))) {
      return nucleo::Errore("non riesco a togliere l'avvio automatico", *e);
    }
  }
  if (nucleo::ForseErrore e = togli(PercorsoVoceAutostart(ambiente.Configurazioni))) {
    return nucleo::Errore("non riesco a togliere l'avvio automatico", *e);
  }
  if (nucleo::ForseErrore e = TogliStorico(ambiente.CartellaStato)) return e;

  if (delSistema) {
    // Il file è del pacchetto, e lo toglie il gestore dei pacchetti. Il servizio si ferma dopo
    // la risposta: fermato adesso, la pagina non la vedrebbe nessuno. Se il processo non è il
    // servizio, lo stop non trova nulla da fermare.
    FineDopo(
        [esegui = ambiente.Esegui, fine = ambiente.Fine] {
          esegui({"systemctl", "--user", "stop", "--no-block", nomeUnita}, attesaSondaSystemd);
          fine();
        },
        ambiente.Ritardo);
    return std::nullopt;
  }
  if (const nucleo::Errore* e = nucleo::ErroreDi(trovato)) {
    return nucleo::Errore("non trovo il file del programma da cancellare", *e);
  }
  const std::string& percorso = std::get<std::string>(trovato);
  if (!nucleo::AssolutoPosix(percorso)) {
    return nucleo::Errore("non trovo il file del programma da cancellare",
                          nucleo::Errore(percorso + ": non è un percorso assoluto"));
  }
  // Su Linux il file di un programma che gira si può togliere subito: il processo tiene il suo.
  if (nucleo::ForseErrore e = togli(percorso)) {
    return nucleo::Errore("non riesco a cancellare il file del programma", *e);
  }

  // Da qui nulla può più fallire: il compito d'uscita termina sempre il processo.
  FineDopo(ambiente.Fine, ambiente.Ritardo);
  return std::nullopt;
}

void RegistraAvvioAutomaticoDelProcesso() {
  RegistraAvvioIn(AmbienteDelProcesso());
}

nucleo::ForseErrore DisinstallaDelProcesso() {
  return DisinstallaIn(AmbienteDelProcesso());
}

}  // namespace programma
