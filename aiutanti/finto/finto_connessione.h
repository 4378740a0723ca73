// Dentro il finto endpoint: il servizio condiviso e una sessione HTTP/1.1 su un flusso
// qualunque, TCP in chiaro o TLS. Solo per finto_endpoint.cpp e la sua parte TLS.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "aiutanti/finto/finto_endpoint.h"
#include "rete/boost.h"

namespace finto::dentro {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

bool Uguali(std::string_view a, std::string_view b);
// Accept-Encoding permette gzip? Un q=0 lo vieta anche se c'è "*".
bool AccettaGzip(std::string_view valori);
// Falls back to the generic word "Stato" for codes without a known phrase, so the status line is
// never left without one.
std::string Frase(int stato);

// Quel che le sessioni condividono: il copione e il registro delle richieste.
struct Servizio {
  mutable std::mutex mu;
  std::function<RispostaFinta(const RichiestaRicevuta&)> copione;
  std::vector<RichiestaRicevuta> ricevute;
  std::size_t connessioni = 0;

  // The number is taken when a Connessione is built, before any request is read, so the first one
  // gets 1.
  std::size_t NuovaConnessione() {
    std::lock_guard<std::mutex> l(mu);
    return ++connessioni;
  }

  // The request is recorded before the script runs, so a client that holds its reply already finds
  // the request in ricevute. The script is copied under the lock but called outside it: mu is not
  // recursive, and a script that asked the endpoint for Ricevute() would otherwise deadlock.
  RispostaFinta Recita(const RichiestaRicevuta& richiesta) {
    std::function<RispostaFinta(const RichiestaRicevuta&)> c;
    {
      std::lock_guard<std::mutex> l(mu);
      ricevute.push_back(richiesta);
      c = copione;
    }
    if (!c) return RispostaUsoValida();
    // A script that throws a std::exception becomes a 500 carrying its text, so the client sees
    // the reason instead of a dropped connection.
    try {
      return c(richiesta);
    } catch (const std::exception& e) {
      RispostaFinta r;
      r.codice = 500;
      r.corpo = std::string("il copione ha lanciato: ") + e.what() + "\n";
      return r;
    }
  }
};

// Chi accoglie una connessione appena accettata: in chiaro la serve subito, in TLS dopo
// l'handshake.
using Accoglienza = std::function<void(tcp::socket)>;

// One session runs as a chain: Leggi, rispondi, scriviTesta, goccia when the body drips, fine,
// then Leggi again. Each pending operation holds a shared_ptr to the session, which therefore
// lives until a handler starts nothing new. It must already be owned by a shared_ptr when Leggi is
// called, or shared_from_this throws.
template <typename TipoFlusso>
class Connessione : public std::enable_shared_from_this<Connessione<TipoFlusso>> {
 public:
  Connessione(TipoFlusso s, Servizio& servizio)
      : flusso_(std::move(s)),
        timer_(flusso_.get_executor()),
        servizio_(servizio),
        numero_(servizio.NuovaConnessione()) {}

  TipoFlusso& Flusso() { return flusso_; }

  void Leggi() {
    // A Beast parser serves a single message, hence a new one per request. buffer_ is kept
    // instead, because it may already hold the next request of a client that did not wait.
    parser_.emplace();
    // A body above 64 MiB ends the read with an error, so the connection closes and the request is
    // not recorded.
    parser_->body_limit(64 * 1024 * 1024);
    http::async_read(flusso_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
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
    // Repeated headers are joined into one list: "deflate" and "x-gzip" become "deflate,x-gzip,".
    // AccettaGzip simply stops at the trailing comma.
    std::string codifiche;
    for (const auto& campo : req) {
      r.intestazioni.emplace_back(std::string(campo.name_string()), std::string(campo.value()));
      if (Uguali(campo.name_string(), "Accept-Encoding"))
        codifiche.append(campo.value()).push_back(',');
    }
    r.corpo = std::move(req.body());
    r.connessione = numero_;
    mantieni_ = req.keep_alive();
    bool senzaCorpo = req.method() == http::verb::head;

    RispostaFinta risposta = servizio_.Recita(r);
    chiudiSubito_ = risposta.chiudiSenzaRispondere;
    attesaTraByte_ = risposta.attesaTraByte;

    bool statoSenzaCorpo =
        risposta.codice < 200 || risposta.codice == 204 || risposta.codice == 304;
    corpo_ = std::move(risposta.corpo);
    bool compresso = risposta.gzip && AccettaGzip(codifiche);
    if (compresso) corpo_ = Gzip(corpo_);

    testa_ = "HTTP/1.1 " + std::to_string(risposta.codice) + " " + Frase(risposta.codice) + "\r\n";
    bool lunghezzaData = false;
    for (const auto& [nome, valore] : risposta.intestazioni) {
      testa_ += nome + ": " + valore + "\r\n";
      if (Uguali(nome, "Content-Length") || Uguali(nome, "Transfer-Encoding")) lunghezzaData = true;
    }
    if (compresso) testa_ += "Content-Encoding: gzip\r\n";
    // The length is taken after compression and before the body is cleared, so a HEAD for "corpo"
    // announces 5 and sends nothing.
    if (!lunghezzaData && !statoSenzaCorpo)
      testa_ += "Content-Length: " + std::to_string(corpo_.size()) + "\r\n";
    if (!mantieni_) testa_ += "Connection: close\r\n";
    testa_ += "\r\n";
    if (senzaCorpo || statoSenzaCorpo) corpo_.clear();

    // The wait is a timer, not a sleep, because one thread serves all the sessions.
    if (risposta.attesaPrimaDellaTesta.count() > 0) {
      timer_.expires_after(risposta.attesaPrimaDellaTesta);
      timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->chiudi();
        self->scriviTesta();
      });
    } else {
      scriviTesta();
    }
  }

  void scriviTesta() {
    // Checked after the initial wait, so attesaPrimaDellaTesta delays a bare close too.
    if (chiudiSubito_) return chiudi();
    if (attesaTraByte_.count() <= 0) testa_ += corpo_;
    // async_write only refers to the bytes, so the text has to be a member that outlives this
    // call.
    asio::async_write(flusso_, asio::buffer(testa_),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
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
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->chiudi();
      asio::async_write(self->flusso_, asio::buffer(&self->corpo_[self->inviati_], 1),
                        [self](beast::error_code ec2, std::size_t) {
                          if (ec2) return self->chiudi();
                          ++self->inviati_;
                          self->goccia();
                        });
    });
  }

  // With keep-alive the session goes back to reading; otherwise the sending side is shut down
  // before closing, so the client gets an orderly end of stream.
  void fine() {
    if (!mantieni_) {
      beast::error_code ignora;
      beast::get_lowest_layer(flusso_).shutdown(tcp::socket::shutdown_send, ignora);
      return chiudi();
    }
    Leggi();
  }

  void chiudi() {
    beast::error_code ignora;
    beast::get_lowest_layer(flusso_).close(ignora);
  }

  // Must stay declared before timer_, which is built from this stream's executor.
  TipoFlusso flusso_;
  asio::steady_timer timer_;
  Servizio& servizio_;
  std::size_t numero_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string testa_, corpo_;
  std::size_t inviati_ = 0;
  bool mantieni_ = true;
  bool chiudiSubito_ = false;
  std::chrono::milliseconds attesaTraByte_{0};
};

// L'accoglienza TLS con certificato e chiave di `tls`; lancia se non li carica o se questa
// build non sa il TLS.
Accoglienza AccoglienzaTLS(asio::io_context& io, Servizio& servizio, const TLSFinto& tls);

}  // namespace finto::dentro
