// banco-documento: quanto tarda in loopback un documento della misura di /storico.json dopo 8
// giorni (circa 125 KB) col server vero e i suoi buffer di presa: ogni volta una connessione
// nuova, una GET, la risposta intera. Stampa cifre; non è una prova.
//
//   banco-documento [byte] [volte]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/documenti.h"
#include "nucleo/mux.h"
#include "rete/boost.h"
#include "rete/server_http.h"

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  const std::size_t byte = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 125 * 1024;
  const int volte = argc > 2 ? std::atoi(argv[2]) : 200;
  auto esito = rete::ServerHTTP::Ascolta(0);
  if (std::get_if<nucleo::Errore>(&esito) != nullptr) return 1;
  auto& server = *std::get<0>(esito);
  const auto documento = nucleo::Condividi(std::string(byte, 'x'));
  std::thread filo([&] {
    server.Servi([&](const nucleo::RichiestaLocale&) {
      nucleo::RispostaLocale r;
      r.tipo = "application/json";
      r.corpo = documento;
      return r;
    });
  });
  asio::io_context contesto;
  std::vector<double> tempi;
  std::string risposta;
  for (int i = 0; i < volte; ++i) {
    const auto inizio = std::chrono::steady_clock::now();
    tcp::socket presa(contesto);
    presa.connect({asio::ip::make_address("127.0.0.1"), server.Porta()});
    asio::write(presa, asio::buffer(std::string_view(
                           "GET /storico.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    boost::system::error_code ec;
    risposta.clear();
    asio::read(presa, asio::dynamic_buffer(risposta), ec);
    tempi.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inizio)
            .count());
    if (risposta.size() < byte) return 1;
  }
  server.Ferma();
  filo.join();
  std::sort(tempi.begin(), tempi.end());
  std::printf("documento di %zu byte, %d volte: mediana %.2f ms, p99 %.2f ms, massimo %.2f ms\n",
              byte, volte, tempi[tempi.size() / 2], tempi[tempi.size() * 99 / 100], tempi.back());
  return 0;
}
