#include "rete/protocollo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rete {
namespace {

std::string corpoDi(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// "/<n>" risponde n byte; tiene gli indirizzi remoti che ha visto.
struct RouterFinto {
  std::vector<std::string> remoti;
  nucleo::Mux Mux() {
    return [this](const nucleo::RichiestaLocale& r) {
      remoti.push_back(r.indirizzoRemoto);
      std::size_t n = 0;
      for (char c : r.target.substr(1))
        n = n * 10 + static_cast<std::size_t>(c - '0');
      nucleo::RispostaLocale risposta;
      risposta.corpo = nucleo::Condividi(corpoDi(n));
      return risposta;
    };
  }
};

// Il cammino senza prese che usa il fuzzing: le stesse risposte, fino a quella che chiude.
TEST(ServiByte, RispondeFinoAllaChiusura) {
  RouterFinto router;
  const auto risposte = ServiByte(
      "GET /2 HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /3000 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /3000 HTTP/1.0\r\n\r\n"
      "GET /4 HTTP/1.1\r\nHost: x\r\n\r\n",
      router.Mux(), "[::1]:5");
  ASSERT_EQ(risposte.size(), 3u);
  EXPECT_NE(risposte[0].byte.find("Content-Length: 2\r\n"), std::string::npos);
  EXPECT_EQ(risposte[0].byte.substr(risposte[0].byte.size() - 6), "\r\n\r\nab");
  EXPECT_TRUE(risposte[1].head);
  EXPECT_EQ(risposte[1].byte.substr(risposte[1].byte.size() - 4), "\r\n\r\n");
  EXPECT_TRUE(risposte[2].chiudi);
  EXPECT_EQ(risposte[2].byte.substr(risposte[2].byte.size() - 3000), corpoDi(3000));
  EXPECT_EQ(router.remoti[0], "[::1]:5");

  // Una richiesta a metà resta senza risposta; un errore chiude subito.
  EXPECT_TRUE(ServiByte("GET /2 HTTP/1.1\r\nHost:", router.Mux(), "").empty());
  const auto errore = ServiByte("BOH\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", router.Mux(), "");
  ASSERT_EQ(errore.size(), 1u);
  EXPECT_EQ(errore[0].byte.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
}

}  // namespace
}  // namespace rete
