/*
 * Picks a per-user directory from the environment, opens a lock file there and tries, without
 * waiting, to take an exclusive flock on it. The descriptor then belongs to a move-only object
 * whose destructor closes it, which frees the lock. A caller must therefore keep the returned
 * object alive for as long as it wants to count as the running copy.
 */
#include "sistema/una_copia_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "nucleo/percorsi.h"
#include "sistema/errore_sistema.h"

namespace sistema {

namespace {

std::string_view variabile(const char* nome) {
  const char* valore = std::getenv(nome);
  // getenv gives null for an unset variable, and a string_view can't be built from null.
  return valore != nullptr ? valore : "";
}

}  // namespace

// -1 marks an object that owns nothing, so the moved-from one closes nothing.
UnaCopia::UnaCopia(UnaCopia&& altra) noexcept : fd_(std::exchange(altra.fd_, -1)) {}

UnaCopia& UnaCopia::operator=(UnaCopia&& altra) noexcept {
  if (this != &altra) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(altra.fd_, -1);
  }
  return *this;
}

// Chiuso il descrittore, il blocco è sciolto.
UnaCopia::~UnaCopia() {
  if (fd_ >= 0) close(fd_);
}

std::string CartellaUnaCopia(std::string_view xdgRuntimeDir, std::string_view xdgCacheHome,
                             std::string_view home) {
  if (nucleo::AssolutoPosix(xdgRuntimeDir))
    return std::string(nucleo::SenzaBarreFinali(xdgRuntimeDir));
  if (nucleo::AssolutoPosix(xdgCacheHome))
    return std::string(nucleo::SenzaBarreFinali(xdgCacheHome));
  if (!nucleo::AssolutoPosix(home)) return {};
  const std::string_view radice = nucleo::SenzaBarreFinali(home);
  // A home of "/" becomes empty first, giving "/.cache" and not "//.cache".
  return std::string(radice == "/" ? "" : radice) + "/.cache";
}

nucleo::Esito<std::optional<UnaCopia>> PrendiUnaCopiaIn(std::string_view cartella) {
  if (!nucleo::AssolutoPosix(cartella)) {
    return nucleo::Errore("non so dove tenere " + std::string(NomeFileUnaCopia),
                          nucleo::Errore("mancano XDG_RUNTIME_DIR, XDG_CACHE_HOME e HOME"));
  }
  const std::string dove(cartella);
  const std::string percorso = dove + "/" + NomeFileUnaCopia;
  // EEXIST also covers a plain file of that name; open then fails with ENOTDIR.
  if (mkdir(dove.c_str(), 0700) != 0 && errno != EEXIST) {
    return nucleo::Errore("non riesco ad aprire " + percorso, ErroreDiSistema(errno));
  }
  // O_CLOEXEC: un figlio che si tenesse il descrittore terrebbe anche il blocco.
  const int fd = open(percorso.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nucleo::Errore("non riesco ad aprire " + percorso, ErroreDiSistema(errno));
  // From here on each return closes fd, unless segno has been moved out.
  UnaCopia segno(fd);
  int preso;
  do {
    preso = flock(fd, LOCK_EX | LOCK_NB);
  } while (preso != 0 && errno == EINTR);
  if (preso == 0) return std::optional<UnaCopia>(std::move(segno));
  if (errno == EWOULDBLOCK) return std::optional<UnaCopia>();
  return nucleo::Errore("non riesco a bloccare " + percorso, ErroreDiSistema(errno));
}

nucleo::Esito<std::optional<UnaCopia>> PrendiUnaCopiaDelProcesso() {
  return PrendiUnaCopiaIn(CartellaUnaCopia(variabile("XDG_RUNTIME_DIR"),
                                           variabile("XDG_CACHE_HOME"), variabile("HOME")));
}

}  // namespace sistema
