#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "sistema/errore_sistema.h"
#include "sistema/file.h"

namespace sistema {

namespace {

TipoFile tipoDi(mode_t modo) {
  if (S_ISREG(modo)) return TipoFile::normale;
  if (S_ISDIR(modo)) return TipoFile::cartella;
  if (S_ISLNK(modo)) return TipoFile::collegamento;
  if (S_ISFIFO(modo)) return TipoFile::pipe;
  if (S_ISCHR(modo) || S_ISBLK(modo)) return TipoFile::dispositivo;
  return TipoFile::altro;
}

// Scrive tutto `testo` su `fd`; 0 o l'errno. Su un file normale una scrittura breve si ferma
// solo per disco pieno o quota: il resto si riprova, e l'errore arriva alla seconda.
int scriviTutto(int fd, std::string_view testo) {
  while (!testo.empty()) {
    const ssize_t n = write(fd, testo.data(), testo.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    testo.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

nucleo::ForseErrore errore(int codice) {
  if (codice == 0) return std::nullopt;
  return sistema::ErroreDiSistema(static_cast<unsigned long>(codice));
}

// Toglie `nome` dentro la cartella aperta `genitore`: un file o un collegamento direttamente,
// una cartella dopo il suo contenuto. Aperta con O_NOFOLLOW, una cartella al posto della quale
// arriva un collegamento non porta fuori. 0 o l'errno.
int togliAlbero(int genitore, const char* nome) {
  if (unlinkat(genitore, nome, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  const int fd = openat(genitore, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  DIR* cartella = fdopendir(fd);
  if (cartella == nullptr) {
    const int codice = errno;
    close(fd);
    return codice;
  }
  int codice = 0;
  errno = 0;
  while (const dirent* voce = readdir(cartella)) {
    const std::string_view n = voce->d_name;
    if (n == "." || n == "..") continue;
    codice = togliAlbero(fd, voce->d_name);
    if (codice != 0) break;
    errno = 0;
  }
  if (codice == 0) codice = errno;
  closedir(cartella);
  if (codice != 0) return codice;
  if (unlinkat(genitore, nome, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace

LettoDalSistema LeggiDalSistema(std::string_view percorso, std::size_t massimo,
                                bool seguiCollegamenti) {
  LettoDalSistema letto;
  const std::string p(percorso);
  // Il primo sguardo evita di aprire ciò che non si leggerà: aprire un dispositivo può già fare
  // qualcosa.
  struct stat st;
  if ((seguiCollegamenti ? stat(p.c_str(), &st) : lstat(p.c_str(), &st)) != 0) {
    letto.guasto = errno;
    return letto;
  }
  letto.tipo = tipoDi(st.st_mode);
  if (letto.tipo != TipoFile::normale) return letto;

  // Senza blocco: se fra stat e open al posto del file è arrivata una pipe senza scrittore,
  // open torna subito invece di aspettarlo per sempre. Un collegamento arrivato nel frattempo dà
  // ELOOP.
  const int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                     (seguiCollegamenti ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ELOOP && !seguiCollegamenti) {
      letto.tipo = TipoFile::collegamento;
    } else {
      letto.guasto = errno;
    }
    return letto;
  }
  struct Chiudi {
    int fd;
    ~Chiudi() { close(fd); }
  } chiudi{fd};
  if (fstat(fd, &st) != 0) {
    letto.guasto = errno;
    return letto;
  }
  letto.tipo = tipoDi(st.st_mode);
  if (letto.tipo != TipoFile::normale) return letto;
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > massimo) {
    letto.troppoGrande = true;
    return letto;
  }

  // La dimensione può mentire (i file di /proc dicono 0) o cambiare durante la lettura: il
  // limite vale anche qui, con un byte in più per accorgersi di averlo passato.
  char blocco[16384];
  for (;;) {
    const std::size_t posto = std::min(sizeof blocco, massimo + 1 - letto.testo.size());
    const ssize_t n = read(fd, blocco, posto);
    if (n < 0) {
      if (errno == EINTR) continue;
      letto.guasto = errno;
      letto.testo.clear();
      return letto;
    }
    if (n == 0) break;
    letto.testo.append(blocco, static_cast<std::size_t>(n));
    if (letto.testo.size() > massimo) {
      letto.troppoGrande = true;
      letto.testo.clear();
      break;
    }
  }
  return letto;
}

bool Esiste(std::string_view percorso) {
  struct stat st;
  return stat(std::string(percorso).c_str(), &st) == 0;
}

bool Collegamento(std::string_view percorso) {
  struct stat st;
  return lstat(std::string(percorso).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

nucleo::ForseErrore CreaCartelle(std::string_view percorso) {
  const std::string p(percorso);
  if (p.empty()) return errore(ENOENT);
  if (mkdir(p.c_str(), 0700) != 0) {
    if (errno == ENOENT) {
      // Manca una cartella sopra: prima quella, poi si riprova.
      const std::size_t barra = p.find_last_of('/', p.find_last_not_of('/'));
      if (barra == std::string::npos || barra == 0) return errore(ENOENT);
      if (nucleo::ForseErrore e = CreaCartelle(p.substr(0, barra))) return e;
      if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return errore(errno);
    } else if (errno != EEXIST) {
      return errore(errno);
    }
  }
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return errore(errno);
  if (!S_ISDIR(st.st_mode)) return errore(ENOTDIR);
  return std::nullopt;
}

nucleo::ForseErrore AggiungiInFondo(std::string_view percorso, std::string_view testo) {
  const int fd =
      open(std::string(percorso).c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errore(errno);
  struct stat st {};
  int codice = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  // Nessun fdatasync: ciò che è scritto sopravvive a un processo ucciso, e una riga al minuto
  // portata sul disco terrebbe sveglio il disco di un portatile per salvare al più gli ultimi
  // minuti di storia contro un'interruzione della corrente.
  if (codice == 0) codice = scriviTutto(fd, testo);
  // Una scrittura rimasta a metà (disco pieno, quota) si toglie: al file resta ciò che aveva.
  if (codice != 0 && S_ISREG(st.st_mode)) static_cast<void>(ftruncate(fd, st.st_size));
  if (close(fd) != 0 && codice == 0) codice = errno;
  return errore(codice);
}

nucleo::ForseErrore SostituisciFile(std::string_view percorso, std::string_view testo) {
  const std::string finale(percorso);
  const std::string nuovo = finale + ".nuovo";
  // Quel che resta di una riscrittura interrotta si toglie (un collegamento si toglie, non ciò a
  // cui punta); il file nuovo lo crea questa apertura, o nulla.
  if (unlink(nuovo.c_str()) != 0 && errno != ENOENT) return errore(errno);
  const int fd =
      open(nuovo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return errore(errno);
  int codice = scriviTutto(fd, testo);
  if (codice == 0 && fsync(fd) != 0) codice = errno;
  if (close(fd) != 0 && codice == 0) codice = errno;
  if (codice == 0 && rename(nuovo.c_str(), finale.c_str()) != 0) codice = errno;
  if (codice != 0) {
    unlink(nuovo.c_str());
    return errore(codice);
  }
  // Anche il nome nuovo va sul disco: senza, dopo un crollo la cartella potrebbe ancora indicare
  // il file di prima (che c'è ancora, intero: non si perde nulla, ma si rifarà).
  const std::size_t barra = finale.find_last_of('/');
  const std::string cartella = barra == std::string::npos ? "." : finale.substr(0, barra + 1);
  const int fdCartella = open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdCartella >= 0) {
    fsync(fdCartella);
    close(fdCartella);
  }
  return std::nullopt;
}

nucleo::ForseErrore Rinomina(std::string_view da, std::string_view a) {
  if (rename(std::string(da).c_str(), std::string(a).c_str()) != 0) return errore(errno);
  return std::nullopt;
}

nucleo::ForseErrore TogliCartella(std::string_view percorso) {
  const std::string p(percorso);
  // Chi scrive lì dentro mentre si toglie (il ciclo che aggiunge un punto) fa trovare la
  // cartella non vuota: si ripassa. Poi non scrive più, perché la cartella non la ricrea.
  int codice = 0;
  for (int volta = 0; volta < 3; ++volta) {
    codice = togliAlbero(AT_FDCWD, p.c_str());
    if (codice != ENOTEMPTY && codice != EEXIST) break;
  }
  return errore(codice);
}

}  // namespace sistema
