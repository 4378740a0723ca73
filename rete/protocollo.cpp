#include "rete/protocollo.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "rete/limiti_server.h"

namespace rete {

namespace beast = boost::beast;
namespace http = beast::http;

// L'analizzatore di Beast, con i richiami che scrivono la richiesta nella sua, per il router:
// nessuna lista d'intestazioni di Beast in mezzo. Richiesta e analizzatore sono della
// connessione e vivono quanto la richiesta in corso.
class Analizzatore final : public http::basic_parser<true> {
 public:
  Analizzatore() {
    header_limit(static_cast<std::uint32_t>(LimiteIntestazioni));
    body_limit(LimiteCorpoRichiesta);
    eager(true);
  }

  nucleo::RichiestaLocale& Richiesta() { return richiesta_; }

  http::verb Metodo() const { return metodo_; }
  // Come la vede Beast in un messaggio: dalla prima intestazione Connection e dalla versione.
  // A HTTP/1.0 un Transfer-Encoding rende dubbia l'incorniciatura: si risponde e si chiude.
  bool Vivo() const {
    if (versione_ >= 11) return !connessioneClose_;
    return connessioneKeepAlive_ && !transferEncoding_;
  }
  bool ConTransferEncoding() const { return transferEncoding_; }
  // "Expect: 100-continue" a HTTP/1.1: il client aspetta il via prima di mandare il corpo.
  bool ChiedeContinua() const { return versione_ >= 11 && continua_; }

 private:
  void on_request_impl(http::verb metodo, beast::string_view testoMetodo, beast::string_view target,
                       int versione, beast::error_code&) override {
    metodo_ = metodo;
    versione_ = versione;
    richiesta_.metodo.assign(testoMetodo);
    richiesta_.target.assign(target);
    richiesta_.versione = static_cast<unsigned>(versione);
  }

  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}

  void on_field_impl(http::field campo, beast::string_view nome, beast::string_view valore,
                     beast::error_code& ec) override {
    if (++campi_ > MassimoCampi) {
      ec = http::error::header_limit;
      return;
    }
    richiesta_.intestazioni.push_back({std::string(nome), std::string(valore)});
    switch (campo) {
      case http::field::connection:
        if (!connessioneVista_) {
          connessioneVista_ = true;
          http::token_list parole{valore};
          connessioneClose_ = parole.exists("close");
          connessioneKeepAlive_ = parole.exists("keep-alive");
        }
        break;
      case http::field::transfer_encoding:
        transferEncoding_ = true;
        break;
      case http::field::expect:
        continua_ = continua_ || beast::iequals(valore, "100-continue");
        break;
      default:
        break;
    }
  }

  void on_header_impl(beast::error_code&) override {}

  // Il corpo si conta e si butta.
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view corpo, beast::error_code&) override {
    return corpo.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view corpo,
                                 beast::error_code&) override {
    return corpo.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  nucleo::RichiestaLocale richiesta_;
  std::size_t campi_ = 0;
  http::verb metodo_ = http::verb::unknown;
  int versione_ = 11;
  bool connessioneVista_ = false;
  bool connessioneClose_ = false;
  bool connessioneKeepAlive_ = false;
  bool transferEncoding_ = false;
  bool continua_ = false;
};

namespace {

Analizzatore* nuovoAnalizzatore() {
  void* posto = Riserva::DelFilo().Prendi(sizeof(Analizzatore));
  try {
    return new (posto) Analizzatore();
  } catch (...) {
    Riserva::DelFilo().Rendi(posto, sizeof(Analizzatore));
    throw;
  }
}

Uscita rifiutoPer(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return Rifiuto(431);
  if (ec == http::error::body_limit) return Rifiuto(413);
  return Rifiuto(400);
}

// Le righe vuote prima della riga di richiesta si ignorano (RFC 9112, 2.2). Vero se resta
// solo un CR, che potrebbe essere l'inizio di un'altra riga vuota.
bool saltaRigheVuote(BufferEntrata& entrata) {
  for (;;) {
    if (entrata.size() == 0) return false;
    const char primo = *static_cast<const char*>(entrata.data().data());
    if (primo != '\r' && primo != '\n') return false;
    const std::string_view d(static_cast<const char*>(entrata.data().data()), entrata.size());
    if (d.substr(0, 2) == "\r\n") {
      entrata.consume(2);
    } else if (d.substr(0, 1) == "\n") {
      entrata.consume(1);
    } else {
      return d == "\r";
    }
  }
}

Uscita rispondi(Analizzatore& a, const nucleo::Mux& mux, std::string_view remoto,
                std::string_view locale) {
  // CONNECT non ha un percorso come bersaglio: nessuna strada lo riceve.
  if (a.Metodo() == http::verb::connect) return Rifiuto(400);
  nucleo::RichiestaLocale& richiesta = a.Richiesta();
  richiesta.indirizzoRemoto.assign(remoto);
  richiesta.indirizzoLocale = locale;
  try {
    return Incornicia(mux(richiesta), richiesta.versione, a.Metodo() == http::verb::head, a.Vivo());
  } catch (const std::exception&) {
    return Rifiuto(500);
  }
}

}  // namespace

void Protocollo::RendiAnalizzatore::operator()(Analizzatore* a) const noexcept {
  a->~Analizzatore();
  Riserva::DelFilo().Rendi(a, sizeof(Analizzatore));
}

void Metti(BufferEntrata& entrata, std::string_view byte) {
  const auto spazio = entrata.prepare(byte.size());
  std::copy_n(byte.data(), byte.size(), static_cast<char*>(spazio.data()));
  entrata.commit(byte.size());
}

std::optional<Uscita> Protocollo::Analizza(BufferEntrata& entrata, const nucleo::Mux& mux,
                                           std::string_view remoto, std::string_view locale) {
  // Senza byte non comincia niente: l'analizzatore nasce col primo.
  if (!analizzatore_ && entrata.size() == 0) return std::nullopt;
  if (!analizzatore_) {
    analizzatore_.reset(nuovoAnalizzatore());
    continuaMandato_ = false;
  }
  if (!analizzatore_->got_some() && saltaRigheVuote(entrata)) return std::nullopt;
  beast::error_code ec;
  while (entrata.size() > 0 && !analizzatore_->is_done()) {
    const std::size_t usati = analizzatore_->put(entrata.data(), ec);
    entrata.consume(usati);
    if (ec == http::error::need_more) {
      ec = {};
      break;
    }
    if (ec || usati == 0) break;
  }
  if (ec) {
    analizzatore_.reset();
    return rifiutoPer(ec);
  }
  if (!analizzatore_->is_done()) {
    // Il client aspetta il via prima di mandare il corpo.
    if (analizzatore_->is_header_done() && !continuaMandato_ && analizzatore_->ChiedeContinua()) {
      continuaMandato_ = true;
      Uscita u;
      u.testa = "HTTP/1.1 100 Continue\r\n\r\n";
      u.provvisoria = true;
      return u;
    }
    return std::nullopt;
  }
  // Un Transfer-Encoding che non finisce in chunked non dice dove finisce il corpo: quel che
  // segue non si può leggere come richiesta successiva.
  if (analizzatore_->ConTransferEncoding() && !analizzatore_->chunked()) {
    analizzatore_.reset();
    return Rifiuto(400);
  }
  Uscita u = rispondi(*analizzatore_, mux, remoto, locale);
  analizzatore_.reset();
  return u;
}

bool Protocollo::ARiposo() const {
  return !analizzatore_ || !analizzatore_->got_some();
}

bool Protocollo::TestaFinita() const {
  return analizzatore_ && analizzatore_->is_header_done();
}

Uscita Protocollo::BufferPieno() {
  const bool testaFinita = TestaFinita();
  analizzatore_.reset();
  return Rifiuto(testaFinita ? 400 : 431);
}

std::vector<RispostaSulFilo> ServiByte(std::string_view entrata, const nucleo::Mux& mux,
                                       std::string_view indirizzoRemoto,
                                       std::string_view indirizzoLocale) {
  std::vector<RispostaSulFilo> risposte;
  auto aggiungi = [&](Uscita u) {
    RispostaSulFilo r{std::move(u.testa), u.head, u.chiudi, u.provvisoria};
    if (u.corpo) r.byte += *u.corpo;
    if (u.chunked) r.byte += CodaChunked;
    risposte.push_back(std::move(r));
    return risposte.back().chiudi;
  };
  // La presa: dà quel che c'è, fino a `quanto`.
  auto leggi = [&entrata](std::size_t quanto) {
    const std::string_view letti = entrata.substr(0, quanto);
    entrata.remove_prefix(letti.size());
    return letti;
  };
  try {
    Protocollo protocollo;
    BufferEntrata buffer(LimiteIntestazioni);
    // I passi della connessione (connessione.cpp), con letture prese dal testo invece che
    // dalla presa: prima le richieste già nel buffer, poi a riposo si libera tutto e si legge
    // nei pochi byte della connessione, a metà di una richiesta nel buffer.
    for (;;) {
      while (auto u = protocollo.Analizza(buffer, mux, indirizzoRemoto, indirizzoLocale)) {
        if (aggiungi(std::move(*u))) return risposte;
      }
      if (entrata.empty()) break;
      if (protocollo.ARiposo() && buffer.size() == 0) {
        buffer.shrink_to_fit();
        protocollo.Riposa();
        const std::string_view primi = leggi(LetturaARiposo);
        Metti(buffer, primi);
        if (primi.size() == LetturaARiposo) {
          Metti(buffer, leggi(beast::read_size(buffer, LetturaMassima)));
        }
        continue;
      }
      const std::size_t quanto = beast::read_size(buffer, LetturaMassima);
      if (quanto == 0) {
        aggiungi(protocollo.BufferPieno());
        break;
      }
      Metti(buffer, leggi(quanto));
    }
  } catch (const std::exception&) {
    // Solo la memoria può mancare: si tiene quel che si è risposto fin qui.
  }
  return risposte;
}

}  // namespace rete
