// Byte qualsiasi attraverso il cammino di una connessione del server (le stesse chiamate al
// protocollo, nello stesso ordine: ServiByte), il router vero e l'incorniciatura, senza prese.
// Oltre ai sanitizer controlla che ogni risposta sia un messaggio HTTP/1.1 intero e ben
// incorniciato, con la sua data, e che dopo una risposta che chiude non ne venga un'altra.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nucleo/documenti.h"
#include "nucleo/mux.h"
#include "nucleo/pagine.h"
#include "rete/boost.h"
#include "rete/limiti_server.h"
#include "rete/protocollo.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

void verifica(bool condizione) {
  if (!condizione) std::abort();
}

const nucleo::Mux& router() {
  static const nucleo::Documento uso = [] {
    nucleo::Uso u = nucleo::UsoIniziale();
    u.Sessione5h = {42, "2025-06-01T15:00:00Z<&>"};
    u.Settimana = {-3, "\xff\xfe"};
    u.Aggiornato = "2025-06-01T12:00:00+02:00";
    u.Stato = "ok";
    return nucleo::Condividi(nucleo::DocumentoUso(u));
  }();
  static const nucleo::Documento diagnostica = [] {
    nucleo::Diagnostica d;
    d.IP = "192.168.1.5";
    d.URLGadget = "http://192.168.1.5:8787/uso.json";
    return nucleo::Condividi(nucleo::DocumentoDiagnostica(d));
  }();
  static const nucleo::Documento limiti =
      nucleo::Condividi(R"({"limiti":[],"extra":null,"aggiornato":null,"stato":"avvio"})"
                        "\n");
  static const nucleo::Documento metriche =
      nucleo::Condividi("# TYPE ticchetto_stato gauge\nticchetto_stato{stato=\"avvio\"} 1\n");
  static const nucleo::Mux mux = nucleo::NuovoMux({
      .Uso = [] { return uso; },
      .Diagnostica = [] { return diagnostica; },
      .Limiti = [] { return limiti; },
      .Metriche = [] { return metriche; },
      .Disinstalla = []() -> nucleo::ForseErrore {
        return nucleo::Errore("l'<errore> & \"altro\"");
      },
      .Pagine = nucleo::ComponiPagine(nucleo::ParoleWindows()),
  });
  return mux;
}

void controlla(const rete::RispostaSulFilo& r) {
  http::response_parser<http::string_body> p;
  p.body_limit(1 << 20);
  p.header_limit(1 << 16);
  p.eager(true);
  if (r.head) p.skip(true);
  beast::error_code ec;
  const std::size_t usati = p.put(boost::asio::buffer(r.byte), ec);
  verifica(!ec || ec == http::error::need_more);
  verifica(usati == r.byte.size());
  if (!p.is_done()) {
    // Solo un corpo senza lunghezza, che finisce con la connessione, può restare aperto.
    verifica(r.chiudi && !r.head);
    p.put_eof(ec);
    verifica(!ec && p.is_done());
  }
  const auto& m = p.get();
  verifica(m.version() == 11);
  verifica(m.count(http::field::date) == 1);
  const bool lunghezza = m.count(http::field::content_length) == 1;
  const bool chunked = m.count(http::field::transfer_encoding) == 1;
  verifica(!(lunghezza && chunked));
  if (!r.head) {
    verifica(lunghezza == (m.body().size() <= rete::BufferUscita));
    verifica(lunghezza || chunked || r.chiudi);
  } else {
    verifica(!chunked);
  }
  verifica(r.chiudi == (m[http::field::connection] == "close"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t quanti) {
  static constexpr std::string_view remoti[] = {"[::1]:5000", "127.0.0.1:5000",
                                                "[::ffff:127.0.0.1]:5000", "192.168.1.9:5000", ""};
  if (quanti == 0) return 0;
  const std::string_view remoto = remoti[dati[0] % std::size(remoti)];
  const std::string_view entrata(reinterpret_cast<const char*>(dati) + 1, quanti - 1);

  const auto risposte = rete::ServiByte(entrata, router(), remoto);
  for (std::size_t i = 0; i < risposte.size(); ++i) {
    verifica(!risposte[i].chiudi || i + 1 == risposte.size());
    // Il via di "Expect: 100-continue": solo la riga di stato, poi la risposta vera.
    if (risposte[i].provvisoria) {
      verifica(risposte[i].byte == "HTTP/1.1 100 Continue\r\n\r\n" && !risposte[i].chiudi);
      verifica(i == 0 || !risposte[i - 1].provvisoria);
      continue;
    }
    controlla(risposte[i]);
  }
  return 0;
}
