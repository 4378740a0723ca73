#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rete/descrittori.h"
#include "rete/registro_connessioni.h"
#include "rete/server_http.h"

namespace rete {
namespace {

// Qui SO_REUSEADDR serve solo a ripartire subito: non fa ascoltare due prese sulla porta.
TEST(ServerHTTP, OpzioniDiAscoltoPOSIX) {
  auto esito = ServerHTTP::Ascolta(0);
  ASSERT_FALSE(nucleo::ErroreDi(esito)) << nucleo::ErroreDi(esito)->Testo();
  const OpzioniAscolto o = std::get<0>(esito)->Opzioni();
  EXPECT_TRUE(o.riusaIndirizzo);
  EXPECT_FALSE(o.indirizzoEsclusivo);
}

// Interrompi chiude le connessioni aperte con un RST, non con un FIN: chi chiude con un FIN
// per primo resta in TIME_WAIT, e su Windows la porta esclusiva non si rilega finché ce n'è.
TEST(ServerHTTP, InterromperloAzzeraLeConnessioni) {
  auto esito = ServerHTTP::Ascolta(0);
  ASSERT_FALSE(nucleo::ErroreDi(esito)) << nucleo::ErroreDi(esito)->Testo();
  ServerHTTP& server = *std::get<0>(esito);
  std::thread filo([&] {
    server.Servi([](const nucleo::RichiestaLocale&) {
      nucleo::RispostaLocale r;
      r.corpo = nucleo::Condividi("x");
      return r;
    });
  });

  const int presa = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(presa, 0);
  sockaddr_in dove{};
  dove.sin_family = AF_INET;
  dove.sin_port = htons(server.Porta());
  dove.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(presa, reinterpret_cast<const sockaddr*>(&dove), sizeof dove), 0);
  const timeval limite{20, 0};  // una prova rotta non resta appesa
  setsockopt(presa, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  const std::string_view richiesta = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(presa, richiesta.data(), richiesta.size(), 0),
            static_cast<ssize_t>(richiesta.size()));
  char risposta[4096];
  ASSERT_GT(recv(presa, risposta, sizeof risposta, 0), 0);

  server.Interrompi(std::chrono::seconds(10));
  const ssize_t n = recv(presa, risposta, sizeof risposta, 0);
  const int errore = errno;
  EXPECT_EQ(n, -1) << "chiusa con un FIN, non con un RST";
  EXPECT_EQ(errore, ECONNRESET);
  close(presa);
  server.Ferma();
  filo.join();
}

// Una presa connessa al server su loopback, con un limite alle letture perché una prova rotta
// non resti appesa; -1 se non si può.
int connetti(std::uint16_t porta) {
  const int presa = socket(AF_INET, SOCK_STREAM, 0);
  if (presa < 0) return -1;
  sockaddr_in dove{};
  dove.sin_family = AF_INET;
  dove.sin_port = htons(porta);
  dove.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(presa, reinterpret_cast<const sockaddr*>(&dove), sizeof dove) != 0) {
    close(presa);
    return -1;
  }
  const timeval limite{10, 0};
  setsockopt(presa, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  return presa;
}

// Manda una richiesta e legge l'inizio della risposta.
std::string chiedi(int presa) {
  const std::string_view richiesta = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  if (send(presa, richiesta.data(), richiesta.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(richiesta.size())) {
    return "";
  }
  char risposta[512];
  const ssize_t n = recv(presa, risposta, sizeof risposta, 0);
  return n > 0 ? std::string(risposta, static_cast<std::size_t>(n)) : "";
}

// Il processo ha finito i descrittori prima del tetto del server: l'accept fallisce con
// EMFILE. Il server lo prende per il tetto: chiude la connessione ferma da più tempo e
// riaccetta, invece di girare a vuoto o lasciare la nuova nella coda di listen.
TEST(ServerHTTP, SenzaDescrittoriChiudeUnaFermaERiaccetta) {
  auto esito = ServerHTTP::Ascolta(0);
  ASSERT_FALSE(nucleo::ErroreDi(esito)) << nucleo::ErroreDi(esito)->Testo();
  ServerHTTP& server = *std::get<0>(esito);
  std::thread filo([&] {
    server.Servi([](const nucleo::RichiestaLocale&) {
      nucleo::RispostaLocale r;
      r.corpo = nucleo::Condividi("x");
      return r;
    });
  });

  std::vector<int> ferme;
  for (int i = 0; i < 3; ++i) {
    ferme.push_back(connetti(server.Porta()));
    ASSERT_GE(ferme.back(), 0);
    ASSERT_EQ(chiedi(ferme.back()).rfind("HTTP/1.1 200", 0), 0u);
  }
  // Tutti i descrittori presi, meno uno per la presa del client.
  std::vector<int> riempitivi;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    riempitivi.push_back(fd);
  }
  ASSERT_EQ(errno, EMFILE);
  ASSERT_FALSE(riempitivi.empty());
  close(riempitivi.back());
  riempitivi.pop_back();
  const int nuova = connetti(server.Porta());
  ASSERT_GE(nuova, 0);
  const std::string risposta = chiedi(nuova);
  for (int fd : riempitivi)
    close(fd);
  EXPECT_EQ(risposta.rfind("HTTP/1.1 200", 0), 0u);
  char byte;
  EXPECT_EQ(recv(ferme[0], &byte, 1, 0), 0) << "la ferma da più tempo resta aperta";
  // Le altre restano: la prossima richiesta dopo l'accept fallito non chiude niente.
  for (std::size_t i = 1; i < ferme.size(); ++i) {
    EXPECT_EQ(chiedi(ferme[i]).rfind("HTTP/1.1 200", 0), 0u) << i;
  }
  for (int fd : ferme)
    close(fd);
  close(nuova);
  server.Ferma();
  filo.join();
}

// Il limite morbido sale fino al rigido, e il server ne tiene conto quando ascolta.
TEST(Descrittori, IlLimiteMorbidoSaleAlRigido) {
  rlimit prima{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &prima), 0);
  if (prima.rlim_max <= 512) GTEST_SKIP() << "il limite rigido è già basso";
  rlimit basso = prima;
  basso.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &basso), 0);
  EXPECT_EQ(LimiteDeiFileDelProcesso(), 256u);
  {
    auto esito = ServerHTTP::Ascolta(0);
    ASSERT_FALSE(nucleo::ErroreDi(esito)) << nucleo::ErroreDi(esito)->Testo();
    EXPECT_EQ(std::get<0>(esito)->Capienza(), 256 - DescrittoriRiservati);
  }
  AlzaLimiteDeiFileDelProcesso();
  rlimit dopo{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &dopo), 0);
  EXPECT_EQ(dopo.rlim_cur, prima.rlim_max);
  EXPECT_EQ(dopo.rlim_max, prima.rlim_max);
  setrlimit(RLIMIT_NOFILE, &prima);
}

}  // namespace
}  // namespace rete
