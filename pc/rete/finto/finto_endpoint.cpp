#include "rete/finto/finto_endpoint.h"

// <utility> prima di Boost: awaitable.hpp di Boost 1.74 lo dimentica.
#include <utility>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace finto {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view corpoUsoValido =
    R"({"five_hour":{"utilization":42,"resets_at":"2025-06-01T15:00:00.000000+00:00"},)"
    R"("seven_day":{"utilization":17.5,"resets_at":"2025-06-05T09:00:00.000000+00:00"},)"
    R"("seven_day_opus":null})";

bool uguali(std::string_view a, std::string_view b) {
  return beast::iequals(a, b);
}

std::string_view rifila(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Accept-Encoding permette gzip? Un q=0 lo vieta anche se c'è "*".
bool accettaGzip(std::string_view valori) {
  std::optional<bool> stella;
  while (!valori.empty()) {
    auto virgola = valori.find(',');
    std::string_view voce = valori.substr(0, virgola);
    valori = virgola == std::string_view::npos ? std::string_view{} : valori.substr(virgola + 1);
    auto puntoevirgola = voce.find(';');
    std::string_view codifica = rifila(voce.substr(0, puntoevirgola));
    bool ammessa = true;
    if (puntoevirgola != std::string_view::npos) {
      std::string_view parametri = voce.substr(puntoevirgola + 1);
      auto q = parametri.find_first_of("qQ");
      if (q != std::string_view::npos) {
        std::string_view dopo = rifila(parametri.substr(q + 1));
        if (!dopo.empty() && dopo.front() == '=') {
          std::string_view numero = rifila(dopo.substr(1));
          ammessa = numero.find_first_not_of("0.") != std::string_view::npos;
        }
      }
    }
    if (uguali(codifica, "gzip") || uguali(codifica, "x-gzip")) return ammessa;
    if (codifica == "*") stella = ammessa;
  }
  return stella.value_or(false);
}

std::string frase(int stato) {
  if (stato < 100 || stato > 999) return "Stato";
  auto f = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(stato)));
  if (f.empty() || f.front() == '<') return "Stato";
  return std::string(f);
}

// Su Windows SO_REUSEADDR lascerebbe un secondo processo ascoltare sulla stessa porta.
#ifdef _WIN32
using esclusivo = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
void opzioniDiAscolto(tcp::acceptor& a, beast::error_code& ec) {
  a.set_option(esclusivo(true), ec);
}
#else
void opzioniDiAscolto(tcp::acceptor& a, beast::error_code& ec) {
  a.set_option(tcp::acceptor::reuse_address(true), ec);
}
#endif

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
    if (uguali(n, nome)) return v;
  return std::nullopt;
}

RispostaFinta RispostaUsoValida() {
  RispostaFinta r;
  r.intestazioni = {{"Content-Type", "application/json"}};
  r.corpo = std::string(corpoUsoValido);
  return r;
}

std::string Gzip(std::string_view dati) {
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

namespace {

// Quel che le sessioni condividono: il copione e il registro delle richieste.
struct Servizio {
  mutable std::mutex mu;
  std::function<RispostaFinta(const RichiestaRicevuta&)> copione;
  std::vector<RichiestaRicevuta> ricevute;

  RispostaFinta Recita(RichiestaRicevuta richiesta) {
    std::function<RispostaFinta(const RichiestaRicevuta&)> c;
    {
      std::lock_guard<std::mutex> l(mu);
      ricevute.push_back(richiesta);
      c = copione;
    }
    if (!c) return RispostaUsoValida();
    try {
      return c(richiesta);
    } catch (const std::exception& e) {
      RispostaFinta r;
      r.stato = 500;
      r.corpo = std::string("il copione ha lanciato: ") + e.what() + "\n";
      return r;
    }
  }
};

class Sessione : public std::enable_shared_from_this<Sessione> {
 public:
  Sessione(tcp::socket s, Servizio& stato)
      : socket_(std::move(s)), timer_(socket_.get_executor()), stato_(stato) {}

  void Leggi() {
    parser_.emplace();
    parser_->body_limit(64 * 1024 * 1024);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->chiudi();
                       self->rispondi();
                     });
  }

 private:
  void rispondi() {
    http::request<http::string_body> req = parser_->release();
    parser_.reset();
    RichiestaRicevuta r;
    r.metodo = std::string(req.method_string());
    r.target = std::string(req.target());
    r.versione =
        "HTTP/" + std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
    std::string codifiche;
    for (const auto& campo : req) {
      r.intestazioni.emplace_back(std::string(campo.name_string()), std::string(campo.value()));
      if (uguali(campo.name_string(), "Accept-Encoding"))
        codifiche.append(campo.value()).push_back(',');
    }
    r.corpo = std::move(req.body());
    mantieni_ = req.keep_alive();
    bool senzaCorpo = req.method() == http::verb::head;

    RispostaFinta risposta = stato_.Recita(std::move(r));
    chiudiSubito_ = risposta.chiudiSenzaRispondere;
    attesaTraByte_ = risposta.attesaTraByte;

    bool statoSenzaCorpo = risposta.stato < 200 || risposta.stato == 204 || risposta.stato == 304;
    corpo_ = std::move(risposta.corpo);
    bool compresso = risposta.gzip && accettaGzip(codifiche);
    if (compresso) corpo_ = Gzip(corpo_);

    testa_ = "HTTP/1.1 " + std::to_string(risposta.stato) + " " + frase(risposta.stato) + "\r\n";
    bool lunghezzaData = false;
    for (const auto& [nome, valore] : risposta.intestazioni) {
      testa_ += nome + ": " + valore + "\r\n";
      if (uguali(nome, "Content-Length") || uguali(nome, "Transfer-Encoding")) lunghezzaData = true;
    }
    if (compresso) testa_ += "Content-Encoding: gzip\r\n";
    if (!lunghezzaData && !statoSenzaCorpo)
      testa_ += "Content-Length: " + std::to_string(corpo_.size()) + "\r\n";
    if (!mantieni_) testa_ += "Connection: close\r\n";
    testa_ += "\r\n";
    if (senzaCorpo || statoSenzaCorpo) corpo_.clear();

    if (risposta.attesaPrimaDellaTesta.count() > 0) {
      timer_.expires_after(risposta.attesaPrimaDellaTesta);
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->chiudi();
        self->scriviTesta();
      });
    } else {
      scriviTesta();
    }
  }

  void scriviTesta() {
    if (chiudiSubito_) return chiudi();
    if (attesaTraByte_.count() <= 0) testa_ += corpo_;
    asio::async_write(socket_, asio::buffer(testa_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->chiudi();
                        if (self->attesaTraByte_.count() <= 0) return self->fine();
                        self->inviati_ = 0;
                        self->goccia();
                      });
  }

  // Il corpo un byte alla volta: ogni byte dopo una pausa.
  void goccia() {
    if (inviati_ >= corpo_.size()) return fine();
    timer_.expires_after(attesaTraByte_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->chiudi();
      asio::async_write(self->socket_, asio::buffer(&self->corpo_[self->inviati_], 1),
                        [self](beast::error_code ec2, std::size_t) {
                          if (ec2) return self->chiudi();
                          ++self->inviati_;
                          self->goccia();
                        });
    });
  }

  void fine() {
    if (!mantieni_) {
      beast::error_code ignora;
      socket_.shutdown(tcp::socket::shutdown_send, ignora);
      return chiudi();
    }
    Leggi();
  }

  void chiudi() {
    beast::error_code ignora;
    socket_.close(ignora);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Servizio& stato_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string testa_, corpo_;
  std::size_t inviati_ = 0;
  bool mantieni_ = true;
  bool chiudiSubito_ = false;
  std::chrono::milliseconds attesaTraByte_{0};
};

}  // namespace

struct FintoEndpoint::Stato {
  // Il servizio vive più a lungo di io: i distruttori delle sessioni corrono dentro ~io.
  Servizio servizio;
  std::uint16_t porta = 0;
  asio::io_context io{1};
  std::vector<tcp::acceptor> accettatori;
  std::thread filo;

  void Accetta(tcp::acceptor& a);
};

void FintoEndpoint::Stato::Accetta(tcp::acceptor& a) {
  a.async_accept([this, &a](beast::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) std::make_shared<Sessione>(std::move(s), servizio)->Leggi();
    Accetta(a);
  });
}

FintoEndpoint::FintoEndpoint(std::uint16_t porta) : stato_(std::make_unique<Stato>()) {
  const auto v4 = asio::ip::address_v4::loopback();
  const auto v6 = asio::ip::address_v6::loopback();
  beast::error_code ec;
  // Con la porta 0 quella scelta per 127.0.0.1 può essere occupata su ::1: si riprova.
  for (int tentativo = 0; tentativo < 50; ++tentativo) {
    stato_->accettatori.clear();
    tcp::acceptor a4(stato_->io);
    apri(a4, {v4, porta}, ec);
    if (ec) throw beast::system_error(ec, "ascolto su 127.0.0.1");
    std::uint16_t scelta = a4.local_endpoint().port();
    tcp::acceptor a6(stato_->io);
    apri(a6, {v6, scelta}, ec);
    if (ec && porta == 0 && ec == asio::error::address_in_use) continue;
    if (ec && !senzaIPv6(ec)) throw beast::system_error(ec, "ascolto su ::1");
    stato_->porta = scelta;
    stato_->accettatori.push_back(std::move(a4));
    if (!ec) stato_->accettatori.push_back(std::move(a6));
    break;
  }
  if (stato_->porta == 0) throw beast::system_error(ec, "nessuna porta libera su ::1");
  for (auto& a : stato_->accettatori)
    stato_->Accetta(a);
  stato_->filo = std::thread([s = stato_.get()] {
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
  stato_->io.stop();
  if (stato_->filo.joinable()) stato_->filo.join();
}

std::uint16_t FintoEndpoint::Porta() const {
  return stato_->porta;
}

void FintoEndpoint::Rispondi(std::function<RispostaFinta(const RichiestaRicevuta&)> copione) {
  std::lock_guard<std::mutex> l(stato_->servizio.mu);
  stato_->servizio.copione = std::move(copione);
}

std::vector<RichiestaRicevuta> FintoEndpoint::Ricevute() const {
  std::lock_guard<std::mutex> l(stato_->servizio.mu);
  return stato_->servizio.ricevute;
}

}  // namespace finto
