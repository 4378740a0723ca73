/*
 * Runs a small HTTP server on loopback, on one thread of its own, and answers each request with
 * what the test's script returns. The constructor opens the listening sockets, arms the accept
 * loop and only then starts the thread; from there each accepted socket goes to accogli, which
 * starts a Connessione in clear or a TLS handshake. The script and the record of requests sit in
 * Servizio, shared between the server thread and the test's thread under its mutex. Destruction
 * goes the other way: stop the io_context, join the thread, then free the sessions still pending.
 * The helpers choose gzip from Accept-Encoding and build the gzip bytes without a compression
 * library.
 */
#include "aiutanti/finto/finto_endpoint.h"

#include "aiutanti/finto/finto_connessione.h"
#include "nucleo/ascii.h"

#include <array>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace finto {
namespace dentro {

bool Uguali(std::string_view a, std::string_view b) {
  return beast::iequals(a, b);
}

namespace {}  // namespace

// An explicit gzip or x-gzip entry decides at once, while "*" is only remembered and counts if
// neither is named. With "gzip; q=0.000, *" the first entry has a weight made only of zeros and
// dots, so the result is false and the "*" is never reached. An empty list gives false.
bool AccettaGzip(std::string_view valori) {
  std::optional<bool> stella;
  while (!valori.empty()) {
    auto virgola = valori.find(',');
    std::string_view voce = valori.substr(0, virgola);
    valori = virgola == std::string_view::npos ? std::string_view{} : valori.substr(virgola + 1);
    auto puntoevirgola = voce.find(';');
    std::string_view codifica = nucleo::RifilaSpaziHTTP(voce.substr(0, puntoevirgola));
    bool ammessa = true;
    if (puntoevirgola != std::string_view::npos) {
      std::string_view parametri = voce.substr(puntoevirgola + 1);
      auto q = parametri.find_first_of("qQ");
      if (q != std::string_view::npos) {
        std::string_view dopo = nucleo::RifilaSpaziHTTP(parametri.substr(q + 1));
        if (!dopo.empty() && dopo.front() == '=') {
          std::string_view numero = nucleo::RifilaSpaziHTTP(dopo.substr(1));
          // Any character other than 0 and the dot means a weight above zero: "0.5" is allowed by
          // its 5, "0" and "0.000" are not.
          ammessa = numero.find_first_not_of("0.") != std::string_view::npos;
        }
      }
    }
    if (Uguali(codifica, "gzip") || Uguali(codifica, "x-gzip")) return ammessa;
    if (codifica == "*") stella = ammessa;
  }
  return stella.value_or(false);
}

std::string Frase(int stato) {
  if (stato < 100 || stato > 999) return "Stato";
  auto f = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(stato)));
  // Beast gives unlisted codes a placeholder in angle brackets, which must not end up in the
  // status line.
  if (f.empty() || f.front() == '<') return "Stato";
  return std::string(f);
}

}  // namespace dentro

using namespace dentro;

namespace {

constexpr std::string_view corpoUsoValido =
    R"({"five_hour":{"utilization":42,"resets_at":"2025-06-01T15:00:00.000000+00:00"},)"
    R"("seven_day":{"utilization":17.5,"resets_at":"2025-06-05T09:00:00.000000+00:00"},)"
    R"("seven_day_opus":null})";

// Su Windows SO_REUSEADDR lascerebbe un secondo processo ascoltare sulla stessa porta.
#ifdef _WIN32
using esclusivo = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
void opzioniDiAscolto(tcp::acceptor& a, beast::error_code& ec) {
  a.set_option(esclusivo(true), ec);
}
#else
// On Linux this lets a fixed port be reopened while old connections linger in TIME_WAIT, yet a
// second listener on the same address still fails.
void opzioniDiAscolto(tcp::acceptor& a, beast::error_code& ec) {
  a.set_option(tcp::acceptor::reuse_address(true), ec);
}
#endif

// Each step runs only if the previous one succeeded, so ec keeps the first failure; the cleanup
// uses another error code in order not to overwrite it. The options go before bind, where they
// take effect.
void apri(tcp::acceptor& a, const tcp::endpoint& dove, beast::error_code& ec) {
  a.open(dove.protocol(), ec);
  if (!ec) opzioniDiAscolto(a, ec);
  if (!ec && dove.protocol() == tcp::v6()) a.set_option(asio::ip::v6_only(true), ec);
  if (!ec) a.bind(dove, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignora;
    a.close(ignora);
  }
}

// Queste vogliono dire che ::1 non c'è: si resta solo su IPv4.
bool senzaIPv6(const beast::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::address_family_not_supported || ec == errc::address_not_available ||
         ec == errc::protocol_not_supported;
}

}  // namespace

std::optional<std::string> RichiestaRicevuta::Intestazione(std::string_view nome) const {
  for (const auto& [n, v] : intestazioni)
    if (Uguali(n, nome)) return v;
  return std::nullopt;
}

RispostaFinta RispostaUsoValida() {
  RispostaFinta r;
  r.intestazioni = {{"Content-Type", "application/json"}};
  r.corpo = std::string(corpoUsoValido);
  return r;
}

std::string Gzip(std::string_view dati) {
  // Built once, on the first call; C++ guarantees that concurrent first calls wait for it.
  static const auto tabella = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : dati)
    crc = tabella[(crc ^ c) & 0xFF] ^ (crc >> 8);
  crc ^= 0xFFFFFFFFu;

  // The explicit length 10 is needed because the text contains zero bytes, at which a plain C
  // string would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  auto le16 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto le32 = [&](std::uint32_t v) {
    le16(v & 0xFFFF);
    le16(v >> 16);
  };
  // Blocchi "stored" da al più 65535 byte; anche un corpo vuoto ha il suo blocco finale.
  std::size_t pos = 0;
  // 70000 bytes become a block of 65535 and a final one of 4465. Each has five bytes in front: the
  // final flag, the length and its complement, low byte first. With the 10 bytes of header and 8
  // of trailer the total is 70028.
  do {
    std::size_t n = std::min<std::size_t>(dati.size() - pos, 0xFFFF);
    bool ultimo = pos + n == dati.size();
    out.push_back(ultimo ? '\x01' : '\x00');
    le16(static_cast<std::uint32_t>(n));
    le16(static_cast<std::uint32_t>(~n & 0xFFFF));
    out.append(dati.substr(pos, n));
    pos += n;
  } while (pos < dati.size());
  le32(crc);
  le32(static_cast<std::uint32_t>(dati.size() & 0xFFFFFFFFu));
  return out;
}

// Member order matters: the acceptors are declared after io, so they are destroyed before the
// context they depend on.
struct FintoEndpoint::Interno {
  // Il servizio vive più a lungo di io: i distruttori delle sessioni corrono dentro ~io.
  Servizio servizio;
  std::uint16_t porta = 0;
  asio::io_context io{1};
  Accoglienza accogli;
  std::vector<tcp::acceptor> accettatori;
  std::thread filo;

  void Accetta(tcp::acceptor& a);
};

// Accepts one connection and arms itself again, until the acceptor is cancelled. The handler keeps
// a reference to the acceptor, so accettatori must not grow or move once this has been called.
void FintoEndpoint::Interno::Accetta(tcp::acceptor& a) {
  a.async_accept([this, &a](beast::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) accogli(std::move(s));
    Accetta(a);
  });
}

FintoEndpoint::FintoEndpoint(std::uint16_t porta, std::optional<TLSFinto> tls)
    : interno_(std::make_unique<Interno>()) {
  if (tls) {
    interno_->accogli = AccoglienzaTLS(interno_->io, interno_->servizio, *tls);
  } else {
    interno_->accogli = [s = interno_.get()](tcp::socket socket) {
      std::make_shared<Connessione<tcp::socket>>(std::move(socket), s->servizio)->Leggi();
    };
  }
  const auto v4 = asio::ip::address_v4::loopback();
  const auto v6 = asio::ip::address_v6::loopback();
  beast::error_code ec;
  // Con la porta 0 quella scelta per 127.0.0.1 può essere occupata su ::1: si riprova.
  for (int tentativo = 0; tentativo < 50; ++tentativo) {
    interno_->accettatori.clear();
    tcp::acceptor a4(interno_->io);
    apri(a4, {v4, porta}, ec);
    if (ec) throw beast::system_error(ec, "ascolto su 127.0.0.1");
    std::uint16_t scelta = a4.local_endpoint().port();
    tcp::acceptor a6(interno_->io);
    apri(a6, {v6, scelta}, ec);
    // Leaving this round destroys both acceptors and frees the IPv4 port, so the next one asks for
    // another. A port requested by number is not retried: if it is taken on ::1, the constructor
    // throws.
    if (ec && porta == 0 && ec == asio::error::address_in_use) continue;
    if (ec && !senzaIPv6(ec)) throw beast::system_error(ec, "ascolto su ::1");
    interno_->porta = scelta;
    interno_->accettatori.push_back(std::move(a4));
    if (!ec) interno_->accettatori.push_back(std::move(a6));
    break;
  }
  // Still 0 only when all 50 rounds found the port taken on ::1; ec holds the last of those
  // errors.
  if (interno_->porta == 0) throw beast::system_error(ec, "nessuna porta libera su ::1");
  for (auto& a : interno_->accettatori)
    interno_->Accetta(a);
  // After a handler throws, run() can be called again without a restart. It returns normally once
  // the destructor stops io, and that ends the thread.
  interno_->filo = std::thread([s = interno_.get()] {
    for (;;) {
      try {
        s->io.run();
        return;
      } catch (const std::exception&) {
        // Un gestore ha lanciato: si continua a servire gli altri.
      }
    }
  });
}

FintoEndpoint::~FintoEndpoint() {
  // stop() non aspetta nessuno: le connessioni ferme muoiono con io.
  interno_->io.stop();
  // The thread uses interno_, so it has to finish before the members are destroyed.
  if (interno_->filo.joinable()) interno_->filo.join();
}

std::uint16_t FintoEndpoint::Porta() const {
  return interno_->porta;
}

// Applies from the next request on; one already being answered keeps the copy it took in Recita.
void FintoEndpoint::Rispondi(std::function<RispostaFinta(const RichiestaRicevuta&)> copione) {
  std::lock_guard<std::mutex> l(interno_->servizio.mu);
  interno_->servizio.copione = std::move(copione);
}

std::vector<RichiestaRicevuta> FintoEndpoint::Ricevute() const {
  std::lock_guard<std::mutex> l(interno_->servizio.mu);
  return interno_->servizio.ricevute;
}

std::size_t FintoEndpoint::Connessioni() const {
  std::lock_guard<std::mutex> l(interno_->servizio.mu);
  return interno_->servizio.connessioni;
}

}  // namespace finto
