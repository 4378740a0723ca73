#include "rete/connessione.h"

#include <algorithm>
#include <array>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "nucleo/indirizzo_ip.h"

namespace rete {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

IndirizzoRemoto indirizzoDi(const tcp::endpoint& punto) {
  const asio::ip::address a = punto.address();
  if (a.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes();
  return a.to_v6().to_bytes();
}

// "1.2.3.4:5678" o "[::1]:5678"; vuoto se non si può scrivere (e il router
// lo prende per un altro host). Gli IPv4, anche mappati (come arrivano sulla presa doppia),
// senza passare dal testo del sistema.
std::string scriviIndirizzo(const tcp::endpoint& punto) {
  std::string s;
  try {
    const asio::ip::address a = punto.address();
    if (a.is_v4()) {
      s += nucleo::DecimalePuntato(a.to_v4().to_bytes());
      s += ':';
    } else if (a.to_v6().is_v4_mapped()) {
      const auto byte = a.to_v6().to_bytes();
      s += "[::ffff:";
      s += nucleo::DecimalePuntato(std::span<const std::uint8_t>(byte).subspan(12));
      s += "]:";
    } else {
      s += '[';
      s += a.to_string();
      s += "]:";
    }
    AggiungiNumero(s, punto.port());
  } catch (const std::exception&) {
    s.clear();
  }
  return s;
}

// Dove la connessione è arrivata; un punto vuoto se la presa non lo sa più.
tcp::endpoint puntoLocale(const Connessione::Presa& presa) {
  beast::error_code ec;
  const tcp::endpoint punto = presa.local_endpoint(ec);
  return ec ? tcp::endpoint() : punto;
}

// Il testo dell'indirizzo locale per il router. È quasi sempre lo stesso (l'indirizzo del PC):
// il filo tiene l'ultimo scritto, e una connessione non ne porta una copia sua.
std::string_view testoLocale(const tcp::endpoint& punto) {
  struct Ultimo {
    tcp::endpoint punto;
    std::string testo;
  };
  thread_local Ultimo ultimo;
  if (punto == tcp::endpoint()) return {};
  if (ultimo.testo.empty() || !(ultimo.punto == punto)) {
    ultimo.testo = scriviIndirizzo(punto);
    ultimo.punto = punto;
  }
  return ultimo.testo;
}

std::array<asio::const_buffer, 3> pezziDi(const Uscita& u) {
  const std::string_view corpo = u.corpo ? std::string_view(*u.corpo) : "";
  return {asio::buffer(u.testa), asio::buffer(corpo),
          asio::buffer(u.chunked ? CodaChunked : std::string_view{})};
}

}  // namespace

// Il testo dell'indirizzo si scrive una volta: le richieste di una connessione lo ricopiano.
Connessione::Connessione(Presa presa, const tcp::endpoint& remoto, const nucleo::Mux& mux,
                         RegistroConnessioni& registro, const OpzioniServer& opzioni)
    : Iscritta(indirizzoDi(remoto)),
      presa_(std::move(presa)),
      nativa_(static_cast<std::uintptr_t>(presa_.native_handle())),
      mux_(mux),
      registro_(registro),
      opzioni_(opzioni),
      remoto_(scriviIndirizzo(remoto)),
      locale_(puntoLocale(presa_)),
      entrata_(LimiteIntestazioni),
      scadenza_(presa_.get_executor()) {
  beast::error_code ec;
  presa_.set_option(tcp::no_delay(true), ec);
  // Le letture e le scritture fuori dai gestori asincroni non devono mai fermare il filo.
  presa_.non_blocking(true, ec);
}

Connessione::~Connessione() {
  if (registro_.Finita(*this)) RestituisciMemoriaLibera();
}

void Connessione::Avvia() {
  asio::post(presa_.get_executor(), [io = shared_from_this()] { io->continua(); });
}

void Connessione::Aspetta() {
  tieniti_ = shared_from_this();
}

void Connessione::Interrompi(std::function<void()> poi) {
  asio::post(presa_.get_executor(), [io = shared_from_this(), poi = std::move(poi)] {
    io->interrompiQui();
    io->tieniti_.reset();
    poi();
  });
}

void Connessione::interrompiQui() {
  beast::error_code ec;
  presa_.set_option(asio::socket_base::linger(true, 0), ec);
  presa_.close(ec);
  disarma();
}

// Il registro chiama mentre un'altra connessione (o l'ascolto) fa il suo passo: si accoda.
void Connessione::congeda() {
  asio::post(presa_.get_executor(), [io = shared_from_this()] {
    io->tieniti_.reset();
    io->chiudi();
  });
}

void Connessione::entra() {
  asio::post(presa_.get_executor(), [io = shared_from_this()] {
    io->tieniti_.reset();
    io->continua();
  });
}

bool Connessione::haByteInArrivo() const {
  return primi_[0] != '\0' || ByteInArrivo(nativa_) > 0;
}

// Prima le richieste già nel buffer, in fila, ciascuna scritta prima di leggere la
// successiva; poi si aspetta che arrivino altri byte. Le risposte che la presa prende subito
// non passano dal contesto.
void Connessione::continua() {
  for (;;) {
    auto u = protocollo_.Analizza(entrata_, mux_, remoto_, testoLocale(locale_));
    if (!u) break;
    // Una richiesta finita chiude la sua scadenza; "100 Continue" no, il corpo deve ancora
    // venire.
    if (!u->provvisoria) {
      disarma();
      servita_ = true;
    }
    if (!scriviSubito(std::move(*u))) return;
  }
  if (protocollo_.ARiposo() && entrata_.size() == 0) {
    // Ferma tra una richiesta e l'altra, la connessione non tiene niente di quel che ha letto:
    // né il buffer né l'analizzatore. Costa la presa e poco più, anche dopo una testa grande.
    // E nessuna scadenza: il gadget può tenerla aperta quanto vuole. Per il registro si ferma
    // solo dopo una richiesta: prima resta tra le nuove, le prime a lasciare il posto.
    disarma();
    riposa();
    if (servita_ && !registro_.Ferma(*this)) return chiudi();
    aspettaNuova_ = true;
  } else {
    arma(protocollo_.TestaFinita() ? Fase::Corpo : Fase::Testa);
  }
  aspetta();
}

void Connessione::riposa() {
  entrata_.shrink_to_fit();
  protocollo_.Riposa();
}

// A metà di una richiesta si aspetta che la presa abbia byte senza darle un buffer: il buffer
// nasce solo quando c'è qualcosa da leggere.
void Connessione::aspetta() {
  if (aspettaNuova_) return aspettaPrimi();
  presa_.async_wait(Presa::wait_read, [io = shared_from_this()](beast::error_code ec) {
    if (io->scaduta_) return io->rispondiScaduta();
    if (ec) return io->chiudi();
    io->leggi();
  });
}

// A riposo si legge nei pochi byte della connessione stessa, non nel buffer: la richiesta di
// un client keep-alive ci sta intera. Asio 1.74 comincia ogni lettura con una recv subito (a
// presa vuota torna EAGAIN: smette di provarci solo dopo una lettura che trova la fine del
// flusso), e un'attesa senza buffer la rimetterebbe in epoll con un epoll_ctl: una chiamata in
// più per richiesta in ogni caso, ma la lettura prende nella stessa chiamata una richiesta che
// è già arrivata. Finché non arriva niente il primo byte resta '\0': così il registro sa se
// una connessione ferma ha già letto la sua prossima richiesta.
void Connessione::aspettaPrimi() {
  primi_[0] = '\0';
  presa_.async_read_some(
      asio::buffer(primi_),
      [io = shared_from_this()](beast::error_code ec, std::size_t n) { io->primiArrivati(ec, n); });
}

void Connessione::primiArrivati(beast::error_code ec, std::size_t n) {
  if (ec || n == 0) return chiudi();
  aspettaNuova_ = false;
  if (!registro_.Occupata(*this)) return chiudi();
  Metti(entrata_, std::string_view(primi_.data(), n));
  primi_[0] = '\0';
  // Pieni: altri byte possono essere già nella presa. Una fine del flusso si vedrà alla
  // prossima attesa, dopo aver risposto a quel che è arrivato.
  if (n == primi_.size()) {
    const std::size_t quanto = beast::read_size(entrata_, LetturaMassima);
    const std::size_t altri = presa_.read_some(entrata_.prepare(quanto), ec);
    if (!ec) {
      entrata_.commit(altri);
    } else if (ec != asio::error::would_block && ec != asio::error::try_again &&
               ec != asio::error::eof) {
      return chiudi();
    }
  }
  continua();
}

// Legge quel che è già arrivato, senza bloccare (la presa è in modo non bloccante).
void Connessione::leggi() {
  const std::size_t quanto = beast::read_size(entrata_, LetturaMassima);
  if (quanto == 0) {
    if (scriviSubito(protocollo_.BufferPieno())) continua();
    return;
  }
  beast::error_code ec;
  const std::size_t n = presa_.read_some(entrata_.prepare(quanto), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    // Un risveglio senza byte: si torna ad aspettare com'era, a riposo senza buffer.
    if (aspettaNuova_) riposa();
    return aspetta();
  }
  if (ec) return chiudi();
  if (aspettaNuova_) {
    aspettaNuova_ = false;
    if (!registro_.Occupata(*this)) return chiudi();
  }
  entrata_.commit(n);
  continua();
}

// Scrive la risposta; vero se la presa l'ha presa tutta subito e la connessione va avanti.
// Altrimenti il resto parte in asincrono (e poi si continua da lì), o la connessione si
// chiude.
bool Connessione::scriviSubito(Uscita u) {
  const auto pezzi = pezziDi(u);
  const std::size_t totale = asio::buffer_size(pezzi);
  beast::error_code ec;
  const std::size_t scritti = presa_.write_some(pezzi, ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    chiudi();
    return false;
  }
  if (!ec && scritti == totale) {
    const bool chiude = u.chiudi;
    if (chiude) {
      chiudiDolcemente();
      return false;
    }
    return true;
  }
  scriviResto(std::move(u), ec ? 0 : scritti);
  return false;
}

// La risposta resta alla connessione solo finché la presa non l'ha presa tutta. Una scrittura
// alla volta, e ognuna che muove byte rinnova la scadenza: conta il client che non legge, non
// quello lento. Se una scadenza della richiesta corre già ("100 Continue"), decide lei.
void Connessione::scriviResto(Uscita u, std::size_t giaScritti) {
  uscita_ = std::make_unique<Uscita>(std::move(u));
  scrittiUscita_ = giaScritti;
  if (fase_ == Fase::Nessuna) arma(Fase::Scrittura);
  scriviAncora();
}

void Connessione::scriviAncora() {
  beast::buffers_suffix<std::array<asio::const_buffer, 3>> resto(pezziDi(*uscita_));
  resto.consume(scrittiUscita_);
  // Un pezzo alla volta: su Windows una scrittura asincrona finisce solo quando il sistema ha
  // preso tutto quel che le si dà, e la scadenza si rinnoverebbe solo alla fine.
  presa_.async_write_some(
      beast::buffers_prefix(PezzoScrittura, resto),
      [io = shared_from_this()](beast::error_code ec, std::size_t n) { io->scrittiAncora(ec, n); });
}

void Connessione::scrittiAncora(beast::error_code ec, std::size_t n) {
  if (ec || scaduta_ || !presa_.is_open()) {
    uscita_.reset();
    return chiudi();
  }
  scrittiUscita_ += n;
  if (scrittiUscita_ < asio::buffer_size(pezziDi(*uscita_))) {
    if (fase_ == Fase::Scrittura && n > 0) rimetti(opzioni_.scadenzaScrittura);
    return scriviAncora();
  }
  // La risposta scritta si lascia tutta, testa compresa: una connessione ferma non la tiene.
  const std::unique_ptr<Uscita> scritta = std::move(uscita_);
  if (fase_ == Fase::Scrittura) disarma();
  if (scritta->chiudi) return chiudiDolcemente();
  continua();
}

// Fine della risposta per il client, poi si butta quel che manda ancora fino a che chiude, o
// per al più `AttesaScarico`. Intanto la connessione conta come ferma: serve solo ad
// aspettare il client.
void Connessione::chiudiDolcemente() {
  beast::error_code ec;
  presa_.shutdown(Presa::shutdown_send, ec);
  if (ec || !registro_.Ferma(*this)) return chiudi();
  arma(Fase::Scarico);
  scarta();
}

void Connessione::scarta() {
  entrata_.clear();
  if (scartati_ >= LimiteScarico) return chiudi();
  presa_.async_read_some(entrata_.prepare(512),
                         [io = shared_from_this()](beast::error_code ec, std::size_t n) {
                           if (ec) return io->chiudi();
                           io->scartati_ += n;
                           io->scarta();
                         });
}

void Connessione::chiudi() {
  beast::error_code ec;
  presa_.close(ec);
  disarma();
}

// Una scadenza per fase, rimessa solo quando la fase cambia: i byte che arrivano a poco a poco
// non la spostano. Vicino al tetto testa e corpo hanno meno tempo.
void Connessione::arma(Fase fase) {
  if (fase_ == fase) return;
  fase_ = fase;
  std::chrono::milliseconds durata = fase == Fase::Testa   ? opzioni_.scadenzaTesta
                                     : fase == Fase::Corpo ? opzioni_.scadenzaCorpo
                                     : fase == Fase::Scrittura
                                         ? opzioni_.scadenzaScrittura
                                         : std::min(opzioni_.scadenzaTesta, AttesaScarico);
  if ((fase == Fase::Testa || fase == Fase::Corpo) && registro_.SottoPressione()) {
    durata = std::min(durata, opzioni_.scadenzaSottoPressione);
  }
  rimetti(durata);
}

void Connessione::rimetti(std::chrono::milliseconds durata) {
  scadenza_.expires_after(durata);
  scadenza_.async_wait([io = shared_from_this(), giro = ++giro_](beast::error_code ec) {
    if (!ec && giro == io->giro_) io->scade();
  });
}

void Connessione::disarma() {
  if (fase_ == Fase::Nessuna) return;
  fase_ = Fase::Nessuna;
  ++giro_;
  scadenza_.cancel();
}

// A metà di una richiesta l'attesa in corso (di byte, o che la presa prenda "100 Continue")
// si interrompe e risponde il suo gestore; dopo una risposta che chiude si chiude e basta.
void Connessione::scade() {
  const Fase fase = fase_;
  fase_ = Fase::Nessuna;
  if (fase == Fase::Scarico) return chiudi();
  // Chi non legge non avrà il resto: un RST libera subito anche i byte già nel sistema, che
  // una chiusura normale terrebbe a riprovare verso una finestra chiusa.
  if (fase == Fase::Scrittura) return interrompiQui();
  scaduta_ = true;
  beast::error_code ec;
  presa_.cancel(ec);
}

void Connessione::rispondiScaduta() {
  scaduta_ = false;
  protocollo_.Riposa();
  entrata_.clear();
  scriviSubito(Rifiuto(408));
}

}  // namespace rete
