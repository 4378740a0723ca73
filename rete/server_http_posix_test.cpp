#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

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

}  // namespace
}  // namespace rete
