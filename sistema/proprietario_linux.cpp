#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

#include "sistema/proprietario.h"

namespace sistema {

namespace {

// Chiude il socket di netlink comunque si esca.
struct Descrittore {
  explicit Descrittore(int d) : fd(d) {}
  int fd;
  Descrittore(const Descrittore&) = delete;
  Descrittore& operator=(const Descrittore&) = delete;
  ~Descrittore() {
    if (fd >= 0) ::close(fd);
  }
};

void scriviCapo(const CapoTCP& capo, bool ipv4, __be16& porta, __be32 (&indirizzo)[4]) {
  porta = htons(capo.porta);
  // Un IPv4 mappato si cerca come IPv4: il kernel trova così anche un socket IPv6 doppio.
  if (ipv4) {
    std::memcpy(&indirizzo[0], capo.ip.Byte.data() + 12, 4);
  } else {
    std::memcpy(indirizzo, capo.ip.Byte.data(), 16);
  }
}

// L'utente del socket che ha `loro` come capo locale e `nostro` come remoto, dalla ricerca
// esatta di sock_diag; nullopt se il kernel non ne conosce uno vivo.
std::optional<uid_t> utenteDelSocket(const CapoTCP& loro, const CapoTCP& nostro) {
  const bool ipv4 = nucleo::EIPv4(loro.ip) && nucleo::EIPv4(nostro.ip);
  if (nucleo::EIPv4(loro.ip) != nucleo::EIPv4(nostro.ip)) return std::nullopt;

  const Descrittore nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (nl.fd < 0) return std::nullopt;
  const timeval attesa{1, 0};
  ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &attesa, sizeof attesa);

  struct {
    nlmsghdr testa;
    inet_diag_req_v2 domanda;
  } messaggio{};
  messaggio.testa.nlmsg_len = sizeof messaggio;
  messaggio.testa.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  messaggio.testa.nlmsg_flags = NLM_F_REQUEST;
  messaggio.testa.nlmsg_seq = 1;
  messaggio.domanda.sdiag_family = ipv4 ? AF_INET : AF_INET6;
  messaggio.domanda.sdiag_protocol = IPPROTO_TCP;
  messaggio.domanda.idiag_states = ~0U;
  scriviCapo(loro, ipv4, messaggio.domanda.id.idiag_sport, messaggio.domanda.id.idiag_src);
  scriviCapo(nostro, ipv4, messaggio.domanda.id.idiag_dport, messaggio.domanda.id.idiag_dst);
  messaggio.domanda.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  messaggio.domanda.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &messaggio, sizeof messaggio, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof messaggio)) {
    return std::nullopt;
  }

  alignas(nlmsghdr) std::array<char, 8192> risposta{};
  const ssize_t letti = ::recv(nl.fd, risposta.data(), risposta.size(), 0);
  if (letti < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
  const auto* testa = reinterpret_cast<const nlmsghdr*>(risposta.data());
  if (!NLMSG_OK(testa, static_cast<unsigned>(letti)) || testa->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      testa->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  const auto* trovato = static_cast<const inet_diag_msg*>(NLMSG_DATA(testa));
  // Un socket in TIME_WAIT, una richiesta a metà o un ascoltatore trovato al posto della
  // connessione non hanno un utente vero (il kernel dice 0).
  if (trovato->idiag_state == TCP_TIME_WAIT || trovato->idiag_state == TCP_LISTEN ||
      trovato->idiag_state == TCP_SYN_RECV || trovato->idiag_state > TCP_CLOSING) {
    return std::nullopt;
  }
  if (trovato->id.idiag_sport != messaggio.domanda.id.idiag_sport ||
      trovato->id.idiag_dport != messaggio.domanda.id.idiag_dport) {
    return std::nullopt;
  }
  return trovato->idiag_uid;
}

}  // namespace

nucleo::Proprieta ProprietaDelProcesso(const nucleo::RichiestaLocale& richiesta) {
  const std::optional<CapoTCP> loro = LeggiCapoTCP(richiesta.indirizzoRemoto);
  const std::optional<CapoTCP> nostro = LeggiCapoTCP(richiesta.indirizzoLocale);
  if (!loro || !nostro) return nucleo::Proprieta::AltroUtente;
  const std::optional<uid_t> utente = utenteDelSocket(*loro, *nostro);
  return utente == ::geteuid() ? nucleo::Proprieta::StessoUtente : nucleo::Proprieta::AltroUtente;
}

}  // namespace sistema
