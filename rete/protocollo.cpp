#include "rete/protocollo.h"

#include <algorithm>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <exception>
#include <new>

#include "rete/server_http.h"

namespace rete {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using Richiesta = http::request<CorpoScartato, http::basic_fields<Riciclatore<char>>>;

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

// La richiesta per il router si riempie in un oggetto che il filo tiene: le sue stringhe e la
// lista delle intestazioni tengono la capienza da una richiesta all'altra. Dopo una testa
// grande si torna a un oggetto nuovo, perché il filo non tenga quella memoria.
constexpr std::size_t richiestaDaTenere = 4096;

const nucleo::RichiestaLocale& richiestaDa(const Richiesta& m, const Remoto& remoto) {
  thread_local nucleo::RichiestaLocale r;
  thread_local std::size_t tenuti = 0;
  if (tenuti > richiestaDaTenere) r = nucleo::RichiestaLocale{};
  r.metodo.assign(m.method_string());
  r.target.assign(m.target());
  r.versione = m.version();
  remoto.ScriviIn(r.indirizzoRemoto);
  tenuti = r.target.size();
  std::size_t n = 0;
  for (const auto& campo : m) {
    if (n == r.intestazioni.size()) r.intestazioni.emplace_back();
    auto& i = r.intestazioni[n++];
    i.nome.assign(campo.name_string());
    i.valore.assign(campo.value());
    tenuti += i.nome.size() + i.valore.size();
  }
  r.intestazioni.resize(n);
  return r;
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

bool chiedeContinua(const Richiesta& m) {
  if (m.version() < 11) return false;
  const auto [da, a] = m.equal_range(http::field::expect);
  for (auto i = da; i != a; ++i) {
    if (beast::iequals(i->value(), "100-continue")) return true;
  }
  return false;
}

Uscita rispondi(const Richiesta& m, const nucleo::Mux& mux, const Remoto& remoto) {
  // CONNECT non ha un percorso come bersaglio: nessuna strada lo riceve.
  if (m.method() == http::verb::connect) return Rifiuto(400);
  const bool head = m.method() == http::verb::head;
  const bool vivo = m.keep_alive();
  try {
    return Incornicia(mux(richiestaDa(m, remoto)), m.version(), head, vivo);
  } catch (const std::exception&) {
    return Rifiuto(500);
  }
}

}  // namespace

void Protocollo::RendiAnalizzatore::operator()(Analizzatore* a) const noexcept {
  a->~Analizzatore();
  Riserva::DelFilo().Rendi(a, sizeof(Analizzatore));
}

std::optional<Uscita> Protocollo::Analizza(BufferEntrata& entrata, const nucleo::Mux& mux,
                                           const Remoto& remoto) {
  if (!analizzatore_) {
    analizzatore_.reset(nuovoAnalizzatore());
    analizzatore_->header_limit(static_cast<std::uint32_t>(LimiteIntestazioni));
    analizzatore_->body_limit(LimiteCorpoRichiesta);
    analizzatore_->eager(true);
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
    if (analizzatore_->is_header_done() && !continuaMandato_ &&
        chiedeContinua(analizzatore_->get())) {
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
  if (analizzatore_->get().count(http::field::transfer_encoding) > 0 && !analizzatore_->chunked()) {
    analizzatore_.reset();
    return Rifiuto(400);
  }
  Uscita u = rispondi(analizzatore_->get(), mux, remoto);
  analizzatore_.reset();
  return u;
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
  struct Testo : Remoto {
    std::string_view indirizzo;
    void ScriviIn(std::string& testo) const override { testo.assign(indirizzo); }
  } remoto;
  remoto.indirizzo = indirizzoRemoto;
  try {
    Protocollo protocollo;
    BufferEntrata buffer(LimiteIntestazioni);
    // Gli stessi passi della connessione, con letture prese dal testo invece che dalla presa.
    for (;;) {
      if (auto u = protocollo.Analizza(buffer, mux, remoto)) {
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
