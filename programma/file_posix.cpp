#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "programma/file.h"

namespace programma {

namespace {

TipoFile tipoDi(mode_t modo) {
  if (S_ISREG(modo)) return TipoFile::normale;
  if (S_ISDIR(modo)) return TipoFile::cartella;
  if (S_ISFIFO(modo)) return TipoFile::pipe;
  if (S_ISCHR(modo) || S_ISBLK(modo)) return TipoFile::dispositivo;
  return TipoFile::altro;
}

}  // namespace

LettoDalSistema LeggiDalSistema(std::string_view percorso, std::size_t massimo) {
  LettoDalSistema letto;
  const std::string p(percorso);
  // Il primo sguardo evita di aprire ciò che non si leggerà: aprire un dispositivo può già fare
  // qualcosa.
  struct stat st;
  if (stat(p.c_str(), &st) != 0) {
    letto.guasto = errno;
    return letto;
  }
  letto.tipo = tipoDi(st.st_mode);
  if (letto.tipo != TipoFile::normale) return letto;

  // Senza blocco: se fra stat e open al posto del file è arrivata una pipe senza scrittore,
  // open torna subito invece di aspettarlo per sempre.
  const int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    letto.guasto = errno;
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

}  // namespace programma
