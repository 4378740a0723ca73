#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "sistema/proprietario.h"

namespace sistema {
namespace {

// "ip:porta" o "[ip]:porta" di un capo, come lo scrive il server.
std::string testoDi(const sockaddr_storage& s) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (s.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(s);
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
  }
  const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
  inet_ntop(AF_INET6, &a.sin6_addr, ip, sizeof ip);
  return "[" + std::string(ip) + "]:" + std::to_string(ntohs(a.sin6_port));
}

// Un ascoltatore su una porta libera di loopback: IPv4, IPv6 su ::1, o IPv6 doppio su
// ::ffff:127.0.0.1 che riceve l'IPv4 mappato.
struct Ascolto {
  int fd = -1;
  sockaddr_storage dove{};
  socklen_t lunghezza = 0;

  explicit Ascolto(int famiglia, bool mappato = false) {
    fd = socket(famiglia, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (famiglia == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(dove);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      lunghezza = sizeof a;
    } else {
      const int no = 0;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      auto& a = reinterpret_cast<sockaddr_in6&>(dove);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      if (mappato) inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
      lunghezza = sizeof a;
    }
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&dove), lunghezza), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd, 4), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&dove), &lunghezza);
  }
  Ascolto(const Ascolto&) = delete;
  Ascolto& operator=(const Ascolto&) = delete;
  ~Ascolto() { close(fd); }

  // La richiesta come la vede il server per la connessione accettata ora; il testo
  // dell'indirizzo locale lo tiene l'ascolto, come il server lo tiene per la sua chiamata.
  nucleo::RichiestaLocale accetta(int* connessione) {
    sockaddr_storage remoto{}, locale{};
    socklen_t l1 = sizeof remoto, l2 = sizeof locale;
    *connessione = accept(fd, reinterpret_cast<sockaddr*>(&remoto), &l1);
    getsockname(*connessione, reinterpret_cast<sockaddr*>(&locale), &l2);
    nucleo::RichiestaLocale r;
    r.indirizzoRemoto = testoDi(remoto);
    locale_ = testoDi(locale);
    r.indirizzoLocale = locale_;
    return r;
  }

 private:
  std::string locale_;

 public:
};

// Un cliente verso `dove`, da `famiglia`: IPv4 verso un ascoltatore doppio arriva mappato.
int connetti(const Ascolto& a, int famiglia) {
  const int fd = socket(famiglia, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage verso = a.dove;
  socklen_t lunghezza = a.lunghezza;
  if (famiglia == AF_INET && a.dove.ss_family == AF_INET6) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(verso);
    const in_port_t porta = reinterpret_cast<const sockaddr_in6&>(a.dove).sin6_port;
    verso = {};
    v4.sin_family = AF_INET;
    v4.sin_port = porta;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    lunghezza = sizeof v4;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&verso), lunghezza) == 0) return fd;
  ADD_FAILURE() << std::strerror(errno);
  close(fd);
  return -1;
}

TEST(ProprietaDelProcesso, IlNostroCapoENostro) {
  struct Caso {
    int ascolto, cliente;
    bool mappato;
  };
  for (const Caso c : {Caso{AF_INET, AF_INET, false}, Caso{AF_INET6, AF_INET6, false},
                       Caso{AF_INET6, AF_INET, true}}) {
    SCOPED_TRACE(std::to_string(c.ascolto) + " da " + std::to_string(c.cliente));
    Ascolto a(c.ascolto, c.mappato);
    const int cliente = connetti(a, c.cliente);
    ASSERT_GE(cliente, 0);
    int connessione = -1;
    const nucleo::RichiestaLocale r = a.accetta(&connessione);
    SCOPED_TRACE(r.indirizzoRemoto + " > " + std::string(r.indirizzoLocale));
    EXPECT_EQ(ProprietaDelProcesso(r), nucleo::Proprieta::StessoUtente);
    // Un cliente sparito non si sa di chi fosse: rifiutato.
    const linger subito{1, 0};
    setsockopt(cliente, SOL_SOCKET, SO_LINGER, &subito, sizeof subito);
    close(cliente);
    EXPECT_EQ(ProprietaDelProcesso(r), nucleo::Proprieta::AltroUtente);
    close(connessione);
  }
  nucleo::RichiestaLocale illeggibile;
  illeggibile.indirizzoRemoto = "127.0.0.1:1";
  EXPECT_EQ(ProprietaDelProcesso(illeggibile), nucleo::Proprieta::AltroUtente);
}

// Un altro utente, se le prove girano da root: il figlio diventa nobody e si connette.
TEST(ProprietaDelProcesso, UnAltroUtenteNo) {
  if (geteuid() != 0) GTEST_SKIP() << "serve root per connettersi da un altro utente";
  Ascolto a(AF_INET6, true);
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  const pid_t figlio = fork();
  if (figlio == 0) {
    close(tubo[1]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    if (connetti(a, AF_INET) < 0) _exit(3);
    char c;
    (void)!read(tubo[0], &c, 1);  // tiene aperto finché il padre ha guardato
    _exit(0);
  }
  close(tubo[0]);
  int connessione = -1;
  const nucleo::RichiestaLocale r = a.accetta(&connessione);
  EXPECT_EQ(ProprietaDelProcesso(r), nucleo::Proprieta::AltroUtente);
  close(tubo[1]);
  int stato = 0;
  waitpid(figlio, &stato, 0);
  EXPECT_EQ(stato, 0);
  close(connessione);
}

}  // namespace
}  // namespace sistema
