#include "rete/protocollo.h"

#include <algorithm>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/verb.hpp>
#include <exception>
#include <memory>
#include <new>

#include "rete/server_http.h"

namespace rete {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// La richiesta per il router si riempie in un oggetto che il filo tiene: le sue stringhe e la
// lista delle intestazioni tengono la capienza da una richiesta all'altra. Dopo una testa
// grande si torna a un oggetto nuovo, perché il filo non tenga quella memoria.
constexpr std::size_t richiestaDaTenere = 4096;

nucleo::RichiestaLocale& richiestaDelFilo() {
  thread_local nucleo::RichiestaLocale r;
  return r;
}

}  // namespace

// L'analizzatore di Beast, con i richiami che scrivono la richiesta direttamente in quella del
// filo: nessuna lista d'intestazioni di Beast in mezzo. Finché una richiesta arriva intera in
// una lettura, i suoi richiami e il router si susseguono senza che altre connessioni dello
// stesso filo tocchino quell'oggetto. Se la richiesta resta a metà (Beast consegna la riga di
// richiesta e le intestazioni complete man mano che arrivano, e il corpo può farsi aspettare),
// se ne fa una copia sua (`Trattieni`) e da lì scrive in quella.
class Analizzatore final : public http::basic_parser<true> {
 public:
  Analizzatore() {
    header_limit(static_cast<std::uint32_t>(LimiteIntestazioni));
    body_limit(LimiteCorpoRichiesta);
    eager(true);
  }

  nucleo::RichiestaLocale& Richiesta() { return propria_ ? *propria_ : richiestaDelFilo(); }
  void Trattieni() {
    if (iniziata_ && !propria_) {
      propria_ = std::make_unique<nucleo::RichiestaLocale>(richiestaDelFilo());
    }
  }

  http::verb Metodo() const { return metodo_; }
  // Come la vede Beast in un messaggio: dalla prima intestazione Connection e dalla versione.
  bool Vivo() const { return versione_ >= 11 ? !connessioneClose_ : connessioneKeepAlive_; }
  bool ConTransferEncoding() const { return transferEncoding_; }
  // "Expect: 100-continue" a HTTP/1.1: il client aspetta il via prima di mandare il corpo.
  bool ChiedeContinua() const { return versione_ >= 11 && continua_; }

 private:
  void on_request_impl(http::verb metodo, beast::string_view testoMetodo, beast::string_view target,
                       int versione, beast::error_code&) override {
    metodo_ = metodo;
    versione_ = versione;
    // Il primo richiamo: la richiesta è ancora quella del filo.
    nucleo::RichiestaLocale& r = richiestaDelFilo();
    if (tenuti_() > richiestaDaTenere) r = nucleo::RichiestaLocale{};
    r.metodo.assign(testoMetodo);
    r.target.assign(target);
    r.versione = static_cast<unsigned>(versione);
    tenuti_() = r.target.size();
    campi_ = 0;
    iniziata_ = true;
  }

  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}

  void on_field_impl(http::field campo, beast::string_view nome, beast::string_view valore,
                     beast::error_code&) override {
    nucleo::RichiestaLocale& r = Richiesta();
    if (campi_ == r.intestazioni.size()) r.intestazioni.emplace_back();
    auto& i = r.intestazioni[campi_++];
    i.nome.assign(nome);
    i.valore.assign(valore);
    if (!propria_) tenuti_() += i.nome.size() + i.valore.size();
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

  void on_header_impl(beast::error_code&) override { Richiesta().intestazioni.resize(campi_); }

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

  // I byte che la richiesta del filo tiene in stringhe, per sapere quando lasciarla.
  static std::size_t& tenuti_() {
    thread_local std::size_t n = 0;
    return n;
  }

  std::unique_ptr<nucleo::RichiestaLocale> propria_;
  std::size_t campi_ = 0;
  bool iniziata_ = false;  // la riga di richiesta è arrivata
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
template <class Byte>
bool saltaRigheVuote(Byte& entrata) {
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

// L'ultima richiesta che il filo ha analizzato da capo e intera in una lettura sola: i suoi
// byte e quel che l'analisi ne ha tratto. Chi interroga il servizio (il gadget, ogni tanto il
// suo /uso.json) rimanda ogni volta gli stessi byte, e gli stessi byte analizzati da capo danno
// la stessa richiesta: allora l'analisi si salta. Le risposte di `rispondi` lasciano qui di che
// ricordare la richiesta appena servita; `Analizza` sui byte la ricorda se erano tutti suoi.
struct Ricordata {
  std::string byte;
  nucleo::RichiestaLocale richiesta;
  http::verb metodo = http::verb::unknown;
  bool vivo = false;
  bool vale = false;
  // Dall'ultima risposta di `rispondi`.
  http::verb metodoServito = http::verb::unknown;
  bool vivoServito = false;
  bool servita = false;
};

Ricordata& ricordataDelFilo() {
  thread_local Ricordata r;
  return r;
}

Uscita rispondiA(nucleo::RichiestaLocale& richiesta, http::verb metodo, bool vivo,
                 const nucleo::Mux& mux, std::string_view remoto) {
  const bool head = metodo == http::verb::head;
  richiesta.indirizzoRemoto.assign(remoto);
  try {
    return Incornicia(mux(richiesta), richiesta.versione, head, vivo);
  } catch (const std::exception&) {
    return Rifiuto(500);
  }
}

Uscita rispondi(Analizzatore& a, const nucleo::Mux& mux, std::string_view remoto) {
  // CONNECT non ha un percorso come bersaglio: nessuna strada lo riceve.
  if (a.Metodo() == http::verb::connect) return Rifiuto(400);
  Ricordata& r = ricordataDelFilo();
  r.metodoServito = a.Metodo();
  r.vivoServito = a.Vivo();
  r.servita = true;
  return rispondiA(a.Richiesta(), a.Metodo(), a.Vivo(), mux, remoto);
}

}  // namespace

void Protocollo::RendiAnalizzatore::operator()(Analizzatore* a) const noexcept {
  a->~Analizzatore();
  Riserva::DelFilo().Rendi(a, sizeof(Analizzatore));
}

namespace {

// Dei byte fuori dal buffer, visti come il buffer: dall'inizio, consumati man mano.
struct Vista {
  std::string_view& byte;
  std::size_t size() const { return byte.size(); }
  asio::const_buffer data() const { return {byte.data(), byte.size()}; }
  void consume(std::size_t n) { byte.remove_prefix(n); }
};

}  // namespace

std::optional<Uscita> Protocollo::Analizza(BufferEntrata& entrata, const nucleo::Mux& mux,
                                           std::string_view remoto) {
  return analizza(entrata, mux, remoto);
}

std::optional<Uscita> Protocollo::Analizza(std::string_view& byte, const nucleo::Mux& mux,
                                           std::string_view remoto) {
  Ricordata& r = ricordataDelFilo();
  const bool daCapo = !analizzatore_;
  if (daCapo && r.vale && byte == r.byte) {
    byte = {};
    return rispondiA(r.richiesta, r.metodo, r.vivo, mux, remoto);
  }
  const std::string_view letti = byte;
  r.servita = false;
  Vista vista{byte};
  std::optional<Uscita> u = analizza(vista, mux, remoto);
  // Una richiesta intera, da capo, servita dal router, e nient'altro nei byte.
  if (daCapo && r.servita && byte.empty() && !analizzatore_) {
    r.vale = false;  // resta così se la copia non finisce
    r.byte.assign(letti);
    r.richiesta = richiestaDelFilo();
    r.metodo = r.metodoServito;
    r.vivo = r.vivoServito;
    r.vale = true;
  }
  return u;
}

template <class Byte>
std::optional<Uscita> Protocollo::analizza(Byte& entrata, const nucleo::Mux& mux,
                                           std::string_view remoto) {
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
    // Il resto arriverà con un'altra lettura: intanto il filo servirà altre connessioni.
    analizzatore_->Trattieni();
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
  Uscita u = rispondi(*analizzatore_, mux, remoto);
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
                                       std::string_view indirizzoRemoto) {
  std::vector<RispostaSulFilo> risposte;
  auto aggiungi = [&](Uscita u) {
    RispostaSulFilo r{std::move(u.testa), u.head, u.chiudi, u.provvisoria};
    if (u.corpo) r.byte += *u.corpo;
    if (u.chunked) r.byte += CodaChunked;
    risposte.push_back(std::move(r));
    return risposte.back().chiudi;
  };
  try {
    Protocollo protocollo;
    BufferEntrata buffer(LimiteIntestazioni);
    // Gli stessi passi della connessione, con letture prese dal testo invece che dalla presa.
    for (;;) {
      if (auto u = protocollo.Analizza(buffer, mux, indirizzoRemoto)) {
        if (aggiungi(std::move(*u))) break;
        continue;
      }
      if (entrata.empty()) break;
      const std::size_t quanto = std::min(beast::read_size(buffer, LetturaMassima), entrata.size());
      if (quanto == 0) {
        aggiungi(protocollo.BufferPieno());
        break;
      }
      auto spazio = buffer.prepare(quanto);
      std::copy_n(entrata.data(), quanto, static_cast<char*>(spazio.data()));
      buffer.commit(quanto);
      entrata.remove_prefix(quanto);
    }
  } catch (const std::exception&) {
    // Solo la memoria può mancare: si tiene quel che si è risposto fin qui.
  }
  return risposte;
}

}  // namespace rete
