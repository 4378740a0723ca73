#include "programma/sonde_linux.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "nucleo/indirizzo_ip.h"
#include "nucleo/percorsi.h"
#include "nucleo/riconoscitori.h"
#include "nucleo/schede.h"
#include "programma/sonde.h"
#include "sistema/file.h"
#include "sistema/processi.h"

namespace programma {

namespace {

class Presa {
 public:
  explicit Presa(int s) : s_(s) {}
  ~Presa() {
    if (s_ >= 0) close(s_);
  }
  Presa(const Presa&) = delete;
  Presa& operator=(const Presa&) = delete;
  int Get() const { return s_; }

 private:
  int s_;
};

bool soloCifre(std::string_view testo) {
  if (testo.empty()) return false;
  for (char c : testo) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Tutto il contenuto di `fd` all'inizio di `spazio`, che cresce se serve: quanti byte, o niente
// se la lettura non riesce o passa sistema::MassimoFile. Una lettura più corta dello spazio è la
// fine: così fanno i file di /proc e i file normali, e per un processo basta una lettura sola.
std::optional<std::size_t> leggiRiga(int fd, std::vector<char>& spazio) {
  std::size_t letti = 0;
  for (;;) {
    const ssize_t n = read(fd, spazio.data() + letti, spazio.size() - letti);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    letti += static_cast<std::size_t>(n);
    if (n == 0 || letti < spazio.size()) return letti;
    if (letti > sistema::MassimoFile) return std::nullopt;
    spazio.resize(std::min(spazio.size() * 2, sistema::MassimoFile + 1));
  }
}

std::string testoIPv4(const in_addr& indirizzo) {
  return nucleo::DecimalePuntato(
      std::span(reinterpret_cast<const std::uint8_t*>(&indirizzo), sizeof(indirizzo)));
}

}  // namespace

std::string VersioneClaudeEntro(std::chrono::milliseconds scadenza) {
  // Né l'avvio, né il codice d'uscita, né la scadenza contano: solo ciò che è stato scritto.
  return nucleo::EstraiVersione(
      sistema::EseguiConScadenza("claude", {"--version"}, scadenza).uscita);
}

std::vector<std::string> RigheDeiProcessiIn(const std::string& radice) {
  std::vector<std::string> righe;
  const std::unique_ptr<DIR, int (*)(DIR*)> cartella(opendir(radice.c_str()), closedir);
  if (!cartella) return righe;
  const int fdRadice = dirfd(cartella.get());
  // Un giro guarda ogni processo: per ciascuno un'apertura relativa alla cartella, una lettura
  // in questo spazio che resta da un processo all'altro, una chiusura, e nient'altro.
  std::vector<char> spazio(std::size_t{1} << 14);
  std::string percorso;
  // I processi nascono e muoiono mentre si scorre: ogni errore lascia fuori solo quel processo.
  while (const dirent* voce = readdir(cartella.get())) {
    const std::string_view pid = voce->d_name;
    if (!soloCifre(pid)) continue;
    percorso.assign(pid).append("/cmdline");
    // Senza blocco: una pipe messa al posto del file non ferma il giro.
    const int fd = openat(fdRadice, percorso.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    const std::optional<std::size_t> letti = leggiRiga(fd, spazio);
    close(fd);
    if (!letti) continue;
    std::string_view argomenti(spazio.data(), *letti);
    // Ogni argomento finisce con un NUL; un processo che ha riscritto la sua riga può non averlo.
    if (argomenti.ends_with('\0')) argomenti.remove_suffix(1);
    if (argomenti.empty()) continue;
    std::string riga;
    riga.reserve(pid.size() + 1 + argomenti.size());
    riga.append(pid).push_back('|');
    for (const char c : argomenti) {
      riga.push_back(c == '\0' ? ' ' : c);
    }
    righe.push_back(std::move(riga));
  }
  return righe;
}

bool LavorandoLinuxIn(const std::string& radice, std::int64_t pidProprio) {
  return nucleo::FiltraProcessi(RigheDeiProcessiIn(radice), pidProprio);
}

bool LavorandoLinuxDelProcesso() {
  return LavorandoLinuxIn("/proc", static_cast<std::int64_t>(getpid()));
}

std::vector<nucleo::Scheda> SchedeLocaliDelProcesso() {
  ifaddrs* elenco = nullptr;
  if (getifaddrs(&elenco) != 0) return {};
  std::vector<nucleo::Scheda> schede;
  for (const ifaddrs* a = elenco; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    const unsigned int flag = a->ifa_flags;
    if ((flag & IFF_UP) == 0 || (flag & IFF_RUNNING) == 0 || (flag & IFF_LOOPBACK) != 0) continue;
    const std::string_view nome(a->ifa_name);
    // Gli indirizzi di un'interfaccia arrivano uno per voce: si uniscono sotto il suo nome, al
    // posto della prima volta che il nome compare.
    nucleo::Scheda* scheda = nullptr;
    for (nucleo::Scheda& s : schede) {
      if (s.Nome == nome) scheda = &s;
    }
    if (scheda == nullptr) {
      schede.push_back(nucleo::Scheda{std::string(nome), {}});
      scheda = &schede.back();
    }
    scheda->Indirizzi.push_back(
        testoIPv4(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr));
  }
  freeifaddrs(elenco);
  return schede;
}

std::string IpDiUscitaVerso(std::string_view ipv4) {
  sockaddr_in destinazione{};
  destinazione.sin_family = AF_INET;
  destinazione.sin_port = htons(80);
  if (inet_pton(AF_INET, std::string(ipv4).c_str(), &destinazione.sin_addr) != 1) return {};
  const Presa presa(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (presa.Get() < 0) return {};
  // Collegare una presa UDP non spedisce nulla: fa solo scegliere al sistema la strada.
  if (connect(presa.Get(), reinterpret_cast<const sockaddr*>(&destinazione),
              sizeof(destinazione)) != 0) {
    return {};
  }
  sockaddr_storage locale{};
  socklen_t lunghezza = sizeof(locale);
  if (getsockname(presa.Get(), reinterpret_cast<sockaddr*>(&locale), &lunghezza) != 0) return {};
  if (locale.ss_family != AF_INET || lunghezza < sizeof(sockaddr_in)) return {};
  return testoIPv4(reinterpret_cast<const sockaddr_in*>(&locale)->sin_addr);
}

bool SembraVirtualeDelProcesso(std::string_view nome) {
  return nucleo::SembraVirtualeSuLinux(nome);
}

}  // namespace programma
