// Il pavimento del banco di prova: il server più semplice che si possa misurare su questa
// macchina. Un filo, epoll, nessuna analisi: per ogni "\r\n\r\n" che arriva su una connessione
// rimanda gli stessi byte di risposta, letti da un file. Quello che costa a lui è il costo del
// sistema (prese, copie, risvegli); quello che il servente spende in più è del server.
//
// banco-pavimento --porta N --risposta FILE
// Stampa "pronto <porta>" quando ascolta. Solo 127.0.0.1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Quanto della sequenza "\r\n\r\n" si è già visto alla fine dei byte letti, e le risposte non
// ancora scritte del tutto.
struct Connessione {
  int visti = 0;
  std::string inSospeso;
};

// Conta le fini di testa nei byte, riprendendo la sequenza dove l'aveva lasciata.
std::size_t contaFini(std::string_view byte, int& visti) {
  static constexpr char fine[] = "\r\n\r\n";
  std::size_t quante = 0;
  for (char c : byte) {
    if (c == fine[visti]) {
      if (++visti == 4) {
        ++quante;
        visti = 0;
      }
    } else {
      visti = c == '\r' ? 1 : 0;
    }
  }
  return quante;
}

void nonBloccante(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int uso() {
  std::fputs("uso: banco-pavimento --porta N --risposta FILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned porta = 0;
  const char* file = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--porta") {
      const char* v = argv[i + 1];
      auto [p, e] = std::from_chars(v, v + std::strlen(v), porta);
      if (e != std::errc() || porta > 65535) return uso();
    } else if (a == "--risposta") {
      file = argv[i + 1];
    } else {
      return uso();
    }
  }
  if (file == nullptr) return uso();
  std::ifstream f(file, std::ios::binary);
  const std::string risposta{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  if (risposta.empty()) {
    std::fprintf(stderr, "risposta vuota in %s\n", file);
    return 1;
  }

  const int ascolto = socket(AF_INET, SOCK_STREAM, 0);
  const int uno = 1;
  setsockopt(ascolto, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
  sockaddr_in dove{};
  dove.sin_family = AF_INET;
  dove.sin_port = htons(static_cast<std::uint16_t>(porta));
  dove.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t misura = sizeof dove;
  if (bind(ascolto, reinterpret_cast<sockaddr*>(&dove), sizeof dove) != 0 ||
      listen(ascolto, 4096) != 0 ||
      getsockname(ascolto, reinterpret_cast<sockaddr*>(&dove), &misura) != 0) {
    std::perror("ascolto");
    return 1;
  }
  nonBloccante(ascolto);

  const int ep = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = ascolto;
  epoll_ctl(ep, EPOLL_CTL_ADD, ascolto, &ev);
  std::printf("pronto %u\n", static_cast<unsigned>(ntohs(dove.sin_port)));
  std::fflush(stdout);

  std::unordered_map<int, Connessione> connessioni;
  epoll_event pronti[256];
  char buffer[16384];
  auto chiudi = [&](int fd) {
    close(fd);
    connessioni.erase(fd);
  };
  // Scrive quel che resta; falso se la connessione va chiusa.
  auto scrivi = [&](int fd, Connessione& c) {
    while (!c.inSospeso.empty()) {
      const ssize_t n = send(fd, c.inSospeso.data(), c.inSospeso.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return false;
      c.inSospeso.erase(0, static_cast<std::size_t>(n));
    }
    epoll_event e{};
    e.events = EPOLLIN | (c.inSospeso.empty() ? 0u : static_cast<unsigned>(EPOLLOUT));
    e.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_MOD, fd, &e);
    return true;
  };

  for (;;) {
    const int n = epoll_wait(ep, pronti, 256, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = pronti[i].data.fd;
      if (fd == ascolto) {
        for (;;) {
          const int nuova = accept4(ascolto, nullptr, nullptr, SOCK_NONBLOCK);
          if (nuova < 0) break;
          setsockopt(nuova, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
          connessioni[nuova] = Connessione{};
          epoll_event e{};
          e.events = EPOLLIN;
          e.data.fd = nuova;
          epoll_ctl(ep, EPOLL_CTL_ADD, nuova, &e);
        }
        continue;
      }
      Connessione& c = connessioni[fd];
      if (pronti[i].events & EPOLLOUT) {
        if (!scrivi(fd, c)) {
          chiudi(fd);
          continue;
        }
      }
      if (!(pronti[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
      const ssize_t letti = read(fd, buffer, sizeof buffer);
      if (letti < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (letti <= 0) {
        chiudi(fd);
        continue;
      }
      const std::size_t quante =
          contaFini(std::string_view(buffer, static_cast<std::size_t>(letti)), c.visti);
      if (quante == 0) continue;
      if (c.inSospeso.empty() && quante == 1) {
        // Il caso di ogni richiesta: una risposta intera in una scrittura, senza copie.
        const ssize_t scritti = send(fd, risposta.data(), risposta.size(), MSG_NOSIGNAL);
        if (scritti == static_cast<ssize_t>(risposta.size())) continue;
        if (scritti < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          chiudi(fd);
          continue;
        }
        c.inSospeso.assign(risposta, scritti > 0 ? static_cast<std::size_t>(scritti) : 0);
      } else {
        for (std::size_t k = 0; k < quante; ++k)
          c.inSospeso += risposta;
      }
      if (!scrivi(fd, c)) chiudi(fd);
    }
  }
}
