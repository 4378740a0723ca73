#include "rete/server_http.h"

// <utility> prima di Boost: awaitable.hpp di Boost 1.74 lo dimentica.
#include <utility>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "nucleo/indirizzo_ip.h"

namespace rete {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nucleo::Errore;
using nucleo::ForseErrore;

namespace {

// Il buffer d'entrata di una connessione non cresce oltre questo: una sezione d'intestazioni
// al limite ci sta intera, e il caso peggiore (ogni connessione con una testa a metà) resta
// MassimoConnessioni volte il limite.
constexpr std::size_t limiteBufferEntrata = LimiteIntestazioni;
constexpr std::size_t letturaMassima = 4096;
// Dopo una risposta che chiude si leggono e si buttano al più tanti byte, perché chiudere con
// dati non letti manderebbe un RST che può cancellare la risposta dal lato del client.
constexpr std::size_t limiteScarico = 256 * 1024;
constexpr std::string_view codaChunked = "\r\n0\r\n\r\n";

// Un corpo di richiesta che si conta e si butta.
struct CorpoScartato {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    explicit reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

// I blocchi piccoli di una richiesta in corso (il buffer d'entrata, l'analizzatore, le sue
// intestazioni) si riciclano nel filo invece di tornare al sistema: una connessione che legge
// una richiesta, risponde e si ferma li rende, e la prossima li riprende senza malloc. Per
// classi di misura a potenze di due, al più `blocchiPerClasse` per classe e per filo; quel
// che è più grande va e viene dal sistema come sempre.
constexpr std::size_t bloccoMinimo = 64;
constexpr std::size_t classiDiBlocchi = 7;  // 64 … 4096 byte
constexpr std::size_t blocchiPerClasse = 32;

class Riserva {
 public:
  static std::size_t Classe(std::size_t byte) {
    std::size_t c = 0;
    for (std::size_t misura = bloccoMinimo; misura < byte; misura *= 2)
      ++c;
    return c;
  }

  void* Prendi(std::size_t byte) {
    const std::size_t c = Classe(byte);
    if (c >= classiDiBlocchi || chiusa_) return ::operator new(byte);
    custode();
    if (classi_[c].testa != nullptr) return estrai(classi_[c]);
    return ::operator new(bloccoMinimo << c);
  }

  void Rendi(void* p, std::size_t byte) noexcept {
    const std::size_t c = Classe(byte);
    if (c >= classiDiBlocchi || chiusa_ || classi_[c].quanti >= blocchiPerClasse) {
      ::operator delete(p);
      return;
    }
    auto* nodo = static_cast<Nodo*>(p);
    nodo->dopo = classi_[c].testa;
    classi_[c].testa = nodo;
    ++classi_[c].quanti;
  }

  // Senza distruttore: resta leggibile anche dopo la fine del filo, quando qualcuno può
  // ancora rendere un blocco; da allora tutto va e viene dal sistema.
  static Riserva& DelFilo() {
    thread_local constinit Riserva riserva;
    return riserva;
  }

 private:
  struct Nodo {
    Nodo* dopo;
  };
  struct Lista {
    Nodo* testa = nullptr;
    std::size_t quanti = 0;
  };
  // Alla fine del filo rende al sistema quel che la riserva tiene.
  struct Custode {
    ~Custode() {
      Riserva& r = DelFilo();
      r.chiusa_ = true;
      for (auto& l : r.classi_) {
        while (l.testa != nullptr)
          ::operator delete(estrai(l));
      }
    }
  };
  static void custode() {
    thread_local Custode c;
    (void)c;
  }
  static void* estrai(Lista& l) {
    Nodo* n = l.testa;
    l.testa = n->dopo;
    --l.quanti;
    return n;
  }
  std::array<Lista, classiDiBlocchi> classi_{};
  bool chiusa_ = false;
};

template <class T>
struct Riciclatore {
  using value_type = T;
  Riciclatore() = default;
  template <class U>
  Riciclatore(const Riciclatore<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(Riserva::DelFilo().Prendi(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { Riserva::DelFilo().Rendi(p, n * sizeof(T)); }
  friend bool operator==(const Riciclatore&, const Riciclatore&) { return true; }
};

using BufferEntrata = beast::basic_flat_buffer<Riciclatore<char>>;
using Richiesta = http::request<CorpoScartato, http::basic_fields<Riciclatore<char>>>;
using Analizzatore = http::request_parser<CorpoScartato, Riciclatore<char>>;

// L'analizzatore vive solo mentre una richiesta è in corso, in un blocco della riserva.
struct RendiAnalizzatore {
  void operator()(Analizzatore* a) const noexcept {
    a->~Analizzatore();
    Riserva::DelFilo().Rendi(a, sizeof(Analizzatore));
  }
};
using AnalizzatoreTenuto = std::unique_ptr<Analizzatore, RendiAnalizzatore>;

AnalizzatoreTenuto nuovoAnalizzatore() {
  void* posto = Riserva::DelFilo().Prendi(sizeof(Analizzatore));
  try {
    return AnalizzatoreTenuto(new (posto) Analizzatore());
  } catch (...) {
    Riserva::DelFilo().Rendi(posto, sizeof(Analizzatore));
    throw;
  }
}

// La riga Date intera, con la data HTTP (IMF-fixdate), riscritta al più una volta al secondo
// per filo.
std::string_view rigaData() {
  using namespace std::chrono;
  thread_local sys_seconds ultimo{};
  thread_local std::array<char, 48> testo{};
  thread_local std::size_t lunghezza = 0;
  const sys_seconds adesso = floor<seconds>(system_clock::now());
  if (lunghezza == 0 || adesso != ultimo) {
    static constexpr const char* giorni[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* mesi[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_days giorno = floor<days>(adesso);
    const year_month_day data{giorno};
    const hh_mm_ss ora{adesso - giorno};
    const int n = std::snprintf(
        testo.data(), testo.size(), "Date: %s, %02u %s %04d %02d:%02d:%02d GMT\r\n",
        giorni[weekday{giorno}.c_encoding()], static_cast<unsigned>(data.day()),
        mesi[static_cast<unsigned>(data.month()) - 1], static_cast<int>(data.year()),
        static_cast<int>(ora.hours().count()), static_cast<int>(ora.minutes().count()),
        static_cast<int>(ora.seconds().count()));
    lunghezza = n > 0 ? std::min(static_cast<std::size_t>(n), testo.size() - 1) : 0;
    ultimo = adesso;
  }
  return {testo.data(), lunghezza};
}

void aggiungiNumero(std::string& s, std::uint64_t n, int base = 10) {
  std::array<char, 24> cifre{};
  const auto fine = std::to_chars(cifre.data(), cifre.data() + cifre.size(), n, base).ptr;
  s.append(cifre.data(), fine);
}

void aggiungiIntestazione(std::string& s, std::string_view nome, std::string_view valore) {
  using namespace std::string_view_literals;
  s.append(nome);
  s.append(": "sv);
  s.append(valore);
  s.append("\r\n"sv);
}

// Queste le decide il server, non il router.
bool diIncorniciatura(std::string_view nome) {
  for (std::string_view n : {"Content-Length", "Transfer-Encoding", "Connection", "Date"}) {
    if (nome.size() == n.size() && beast::iequals(nome, n)) return true;
  }
  return false;
}

// Una risposta pronta da scrivere: la testa (con la misura del pezzo se chunked), il corpo e
// per chunked la coda. Il corpo è quello del router, condiviso: si scrive senza copiarlo.
struct Uscita {
  std::string testa;
  nucleo::Documento corpo;
  bool chunked = false;
  bool head = false;
  bool chiudi = false;
  bool provvisoria = false;
};

// La prima riga della risposta: versione, codice e la sua frase. Le più frequenti sono già
// scritte.
void aggiungiPrimaRiga(std::string& s, int codice) {
  switch (codice) {
    case 200:
      s += "HTTP/1.1 200 OK\r\n";
      return;
    case 404:
      s += "HTTP/1.1 404 Not Found\r\n";
      return;
    default:
      break;
  }
  s += "HTTP/1.1 ";
  aggiungiNumero(s, static_cast<std::uint64_t>(std::clamp(codice, 0, 999)));
  s += ' ';
  const auto frase = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(codice)));
  if (!frase.empty() && frase.front() != '<') s.append(frase.data(), frase.size());
  s += "\r\n";
}

// La testa di una risposta si scrive in una stringa che il filo tiene da una risposta
// all'altra: chi ha finito di scriverla la rende (`rendiTesta`), così una risposta scritta
// subito non chiede memoria. Una sola per filo, e non oltre questa misura.
constexpr std::size_t testaDaTenere = 1024;
thread_local std::string testaRiservata;

std::string prendiTesta() {
  std::string s = std::move(testaRiservata);
  s.clear();
  if (s.capacity() < 256) s.reserve(256);
  return s;
}

void rendiTesta(std::string&& s) {
  if (s.capacity() <= testaDaTenere) testaRiservata = std::move(s);
}

// L'incorniciatura: Date sempre; Content-Length se il corpo sta nel buffer d'uscita; se no
// chunked a HTTP/1.1 e fino alla chiusura a HTTP/1.0; HEAD con la testa di GET e nessun
// corpo, e per un corpo lungo né lunghezza né chunked.
Uscita incornicia(nucleo::RispostaLocale&& risposta, unsigned versione, bool head, bool vivo) {
  Uscita u;
  u.head = head;
  const std::size_t lunghezza = risposta.Corpo().size();
  const bool lungo = lunghezza > BufferUscita;
  u.chunked = lungo && !head && versione >= 11;
  u.chiudi = !vivo || risposta.chiudi || (lungo && !head && versione < 11);

  u.testa = prendiTesta();
  aggiungiPrimaRiga(u.testa, risposta.codice);
  for (const auto& i : risposta.intestazioni) {
    if (!diIncorniciatura(i.nome)) aggiungiIntestazione(u.testa, i.nome, i.valore);
  }
  using namespace std::string_view_literals;
  u.testa.append(rigaData());
  if (!lungo) {
    u.testa.append("Content-Length: "sv);
    aggiungiNumero(u.testa, lunghezza);
    u.testa.append("\r\n"sv);
  } else if (u.chunked) {
    u.testa.append("Transfer-Encoding: chunked\r\n"sv);
  }
  if (u.chiudi) {
    u.testa.append("Connection: close\r\n"sv);
  } else if (versione < 11) {
    u.testa.append("Connection: keep-alive\r\n"sv);
  }
  u.testa.append("\r\n"sv);
  if (head) return u;
  if (u.chunked) {
    aggiungiNumero(u.testa, lunghezza, 16);
    u.testa += "\r\n";
  }
  u.corpo = std::move(risposta.corpo);
  return u;
}

// Una risposta del server prima di ogni strada, vuota, e la connessione si chiude.
Uscita rifiuto(int codice) {
  nucleo::RispostaLocale r;
  r.codice = codice;
  r.chiudi = true;
  return incornicia(std::move(r), 11, false, false);
}

Uscita rifiutoPer(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return rifiuto(431);
  if (ec == http::error::body_limit) return rifiuto(413);
  return rifiuto(400);
}

// La richiesta per il router si riempie in un oggetto che il filo tiene: le sue stringhe e la
// lista delle intestazioni tengono la capienza da una richiesta all'altra. Dopo una testa
// grande si torna a un oggetto nuovo, perché il filo non tenga quella memoria.
constexpr std::size_t richiestaDaTenere = 4096;

template <class Remoto>
const nucleo::RichiestaLocale& richiestaDa(const Richiesta& m, const Remoto& remoto) {
  thread_local nucleo::RichiestaLocale r;
  thread_local std::size_t tenuti = 0;
  if (tenuti > richiestaDaTenere) r = nucleo::RichiestaLocale{};
  r.metodo.assign(m.method_string());
  r.target.assign(m.target());
  r.versione = m.version();
  remoto(r.indirizzoRemoto);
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

// Lo stato di protocollo di una connessione, senza presa: riceve byte in un buffer e
// restituisce una risposta quando una richiesta è completa o non si può leggere.
class Protocollo {
 public:
  // Consuma dal buffer i byte che servono; nullopt se ne servono altri. Una risposta
  // provvisoria ("100 Continue") lascia la richiesta a metà: si richiama dopo averla scritta.
  // `remoto(testo)` scrive in `testo` l'indirizzo del client, solo quando serve.
  template <class Remoto>
  std::optional<Uscita> Analizza(BufferEntrata& entrata, const nucleo::Mux& mux,
                                 const Remoto& remoto) {
    if (!analizzatore_) {
      analizzatore_ = nuovoAnalizzatore();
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
    if (analizzatore_->get().count(http::field::transfer_encoding) > 0 &&
        !analizzatore_->chunked()) {
      analizzatore_.reset();
      return rifiuto(400);
    }
    Uscita u = rispondi(analizzatore_->get(), mux, remoto);
    analizzatore_.reset();
    return u;
  }

  // Il buffer è pieno e la richiesta non è ancora finita.
  Uscita BufferPieno() {
    const bool testaFinita = analizzatore_ && analizzatore_->is_header_done();
    analizzatore_.reset();
    return rifiuto(testaFinita ? 400 : 431);
  }

  // Nessuna richiesta è cominciata: la connessione è a riposo.
  bool ARiposo() const { return !analizzatore_ || !analizzatore_->got_some(); }

  // A riposo l'analizzatore non serve: si libera, e la prossima richiesta ne fa uno nuovo.
  void Riposa() { analizzatore_.reset(); }

 private:
  template <class Remoto>
  static Uscita rispondi(const Richiesta& m, const nucleo::Mux& mux, const Remoto& remoto) {
    // CONNECT non ha un percorso come bersaglio: nessuna strada lo riceve.
    if (m.method() == http::verb::connect) return rifiuto(400);
    const bool head = m.method() == http::verb::head;
    const bool vivo = m.keep_alive();
    try {
      return incornicia(mux(richiestaDa(m, remoto)), m.version(), head, vivo);
    } catch (const std::exception&) {
      return rifiuto(500);
    }
  }

  // Solo mentre una richiesta è in corso: una connessione ferma non tiene l'analizzatore.
  AnalizzatoreTenuto analizzatore_;
  bool continuaMandato_ = false;
};

// "1.2.3.4:5678" o "[::1]:5678", scritto in `s`; vuoto se non si può scrivere (e il router
// lo prende per un altro host). Gli IPv4, anche mappati (come arrivano sulla presa doppia),
// senza passare dal testo del sistema.
void scriviIndirizzo(const tcp::endpoint& punto, std::string& s) {
  s.clear();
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
    aggiungiNumero(s, punto.port());
  } catch (const std::exception&) {
    s.clear();
  }
}

// Una connessione come la vede il registro: un anello della lista delle ferme e i due segni
// che il registro guarda sotto il suo lucchetto.
class Iscritta {
 public:
  virtual ~Iscritta() = default;

 private:
  friend class Registro;
  // Chiude la connessione dal suo filo; si chiama sotto il lucchetto del registro, quindi
  // può solo accodare il lavoro.
  virtual void congeda() = 0;
  // Vero se la prossima richiesta è già arrivata al sistema ma non ancora letta: allora la
  // connessione non è più davvero ferma.
  virtual bool haByteInArrivo() const = 0;

  Iscritta* prima_ = nullptr;
  Iscritta* dopo_ = nullptr;
  bool ferma_ = false;
  bool congedata_ = false;
};

// Le connessioni aperte, al più MassimoConnessioni, e tra queste le ferme, dalla più vecchia:
// una connessione ferma aspetta la prossima richiesta (o, dopo l'ultima risposta, che il
// client chiuda), e solo lei si chiude per far posto. Chiamato da più fili.
class Registro {
 public:
  // `riprendi` fa ripartire l'ascolto sospeso; si chiama sotto il lucchetto, quindi accoda.
  explicit Registro(std::function<void()> riprendi) : riprendi_(std::move(riprendi)) {}

  // Prima di accettare: falso se tutte le connessioni sono a metà di una richiesta. Allora
  // l'ascolto si sospende, e le nuove aspettano nella coda di listen del sistema finché una
  // connessione finisce o si ferma.
  bool PuoAccettare() {
    std::lock_guard<std::mutex> l(mu_);
    if (aperte_ < MassimoConnessioni || testa_ != nullptr) return true;
    sospeso_ = true;
    return false;
  }

  // Una connessione appena accettata prende il suo posto, anche chiudendo la ferma più
  // vecchia; falso (e ascolto sospeso) se nel frattempo nessuna è più ferma.
  bool Accogli() {
    std::lock_guard<std::mutex> l(mu_);
    if (aperte_ >= MassimoConnessioni) {
      Iscritta* vecchia = testa_;
      while (vecchia != nullptr && vecchia->haByteInArrivo())
        vecchia = vecchia->dopo_;
      if (vecchia == nullptr) {
        sospeso_ = true;
        return false;
      }
      stacca(*vecchia);
      vecchia->congedata_ = true;
      vecchia->congeda();
      --aperte_;
    }
    ++aperte_;
    return true;
  }

  // La connessione si ferma in fondo alla lista; falso se intanto è stata congedata.
  bool Ferma(Iscritta& c) {
    std::lock_guard<std::mutex> l(mu_);
    if (c.congedata_) return false;
    if (!c.ferma_) {
      c.prima_ = coda_;
      c.dopo_ = nullptr;
      (coda_ != nullptr ? coda_->dopo_ : testa_) = &c;
      coda_ = &c;
      c.ferma_ = true;
    }
    riprendiSeSospeso();
    return true;
  }

  // Sono arrivati byte: non si chiude più per far posto. Falso se era già stata congedata.
  bool Occupata(Iscritta& c) {
    std::lock_guard<std::mutex> l(mu_);
    if (c.congedata_) return false;
    stacca(c);
    return true;
  }

  // Accolta, ma l'oggetto della connessione non è nato.
  void Rinuncia() {
    std::lock_guard<std::mutex> l(mu_);
    --aperte_;
    riprendiSeSospeso();
  }

  // Dal distruttore della connessione.
  void Finita(Iscritta& c) {
    bool nessuna = false;
    {
      std::lock_guard<std::mutex> l(mu_);
      stacca(c);
      if (!c.congedata_) --aperte_;
      nessuna = aperte_ == 0;
      riprendiSeSospeso();
    }
    // Fuori dal lucchetto: rendere la memoria può voler dire scorrere tutto lo heap.
    if (nessuna) RestituisciMemoriaLibera();
  }

  // Il server si spegne: l'ascolto non riparte più.
  void Spegni() {
    std::lock_guard<std::mutex> l(mu_);
    spento_ = true;
  }

 private:
  void stacca(Iscritta& c) {
    if (!c.ferma_) return;
    (c.prima_ != nullptr ? c.prima_->dopo_ : testa_) = c.dopo_;
    (c.dopo_ != nullptr ? c.dopo_->prima_ : coda_) = c.prima_;
    c.prima_ = c.dopo_ = nullptr;
    c.ferma_ = false;
  }

  void riprendiSeSospeso() {
    if (!sospeso_ || spento_) return;
    sospeso_ = false;
    riprendi_();
  }

  std::mutex mu_;
  std::size_t aperte_ = 0;
  Iscritta* testa_ = nullptr;  // ferma da più tempo
  Iscritta* coda_ = nullptr;
  bool sospeso_ = false;
  bool spento_ = false;
  std::function<void()> riprendi_;
};

// Con più fili ogni connessione ha il suo strand (il registro la può chiudere da un altro
// filo); con uno solo l'esecutore è il contesto stesso.
class Connessione : public std::enable_shared_from_this<Connessione>, public Iscritta {
 public:
  Connessione(tcp::socket presa, const nucleo::Mux& mux, Registro& registro)
      : presa_(std::move(presa)),
        nativa_(static_cast<std::uintptr_t>(presa_.native_handle())),
        mux_(mux),
        registro_(registro),
        entrata_(limiteBufferEntrata) {
    beast::error_code ec;
    // Si tiene il punto, non il testo: il testo si scrive solo per una richiesta.
    remoto_ = presa_.remote_endpoint(ec);
    presa_.set_option(tcp::no_delay(true), ec);
    // Le letture e le scritture fuori dai gestori asincroni non devono mai fermare il filo.
    presa_.non_blocking(true, ec);
  }
  ~Connessione() override { registro_.Finita(*this); }

  // Nel suo esecutore, come ogni altro passo: il registro la può già chiudere da un altro filo.
  void Avvia() {
    asio::post(presa_.get_executor(), [io = shared_from_this()] { io->continua(); });
  }

  // Chiusura brusca (RST): chi chiude per primo con un FIN resta in TIME_WAIT, e su Windows
  // una porta con SO_EXCLUSIVEADDRUSE non si rilega finché ce n'è. Nel suo esecutore, come
  // ogni altro passo; `poi` dopo la chiusura.
  void Interrompi(std::function<void()> poi) {
    asio::post(presa_.get_executor(), [io = shared_from_this(), poi = std::move(poi)] {
      io->interrompiQui();
      poi();
    });
  }

 private:
  struct PuntoRemoto {
    const tcp::endpoint& punto;
    void operator()(std::string& testo) const { scriviIndirizzo(punto, testo); }
  };

  void interrompiQui() {
    beast::error_code ec;
    presa_.set_option(asio::socket_base::linger(true, 0), ec);
    presa_.close(ec);
  }

  // Dalla presa nativa copiata all'inizio: il registro chiede da un altro filo.
  bool haByteInArrivo() const override { return ByteInArrivo(nativa_) > 0; }

  void congeda() override {
    if (auto io = weak_from_this().lock())
      asio::post(presa_.get_executor(), [io] { io->chiudi(); });
  }

  // Prima le richieste già nel buffer, in fila, ciascuna scritta prima di leggere la
  // successiva; poi si aspetta che arrivino altri byte. Le risposte che la presa prende subito
  // non passano dal contesto.
  void continua() {
    for (;;) {
      auto u = protocollo_.Analizza(entrata_, mux_, PuntoRemoto{remoto_});
      if (!u) break;
      if (!scriviSubito(std::move(*u))) return;
    }
    if (protocollo_.ARiposo() && entrata_.size() == 0) {
      // Ferma tra una richiesta e l'altra, la connessione non tiene niente di quel che ha letto:
      // né il buffer né l'analizzatore. Costa la presa e poco più, anche dopo una testa grande.
      riposa();
      if (!registro_.Ferma(*this)) return chiudi();
      aspettaNuova_ = true;
    }
    aspetta();
  }

  void riposa() {
    entrata_.shrink_to_fit();
    protocollo_.Riposa();
  }

  // Si aspetta che la presa abbia byte senza darle un buffer: il buffer nasce solo quando c'è
  // qualcosa da leggere.
  void aspetta() {
    presa_.async_wait(tcp::socket::wait_read, [io = shared_from_this()](beast::error_code ec) {
      if (ec) return io->chiudi();
      io->leggi();
    });
  }

  // Legge quel che è già arrivato, senza bloccare (la presa è in modo non bloccante).
  void leggi() {
    const std::size_t quanto = beast::read_size(entrata_, letturaMassima);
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

  static std::array<asio::const_buffer, 3> pezziDi(const Uscita& u) {
    const std::string_view corpo = u.corpo ? std::string_view(*u.corpo) : "";
    return {asio::buffer(u.testa), asio::buffer(corpo),
            asio::buffer(u.chunked ? codaChunked : std::string_view{})};
  }

  // Scrive la risposta; vero se la presa l'ha presa tutta subito e la connessione va avanti.
  // Altrimenti il resto parte in asincrono (e poi si continua da lì), o la connessione si
  // chiude.
  bool scriviSubito(Uscita u) {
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
      rendiTesta(std::move(u.testa));
      if (chiude) {
        chiudiDolcemente();
        return false;
      }
      return true;
    }
    scriviResto(std::move(u), ec ? 0 : scritti);
    return false;
  }

  // La risposta resta alla connessione solo finché la presa non l'ha presa tutta.
  void scriviResto(Uscita u, std::size_t giaScritti) {
    uscita_ = std::make_unique<Uscita>(std::move(u));
    beast::buffers_suffix<std::array<asio::const_buffer, 3>> resto(pezziDi(*uscita_));
    resto.consume(giaScritti);
    asio::async_write(presa_, resto, [io = shared_from_this()](beast::error_code ec, std::size_t) {
      // La risposta scritta si lascia tutta, testa compresa: una connessione ferma non la tiene.
      const std::unique_ptr<Uscita> scritta = std::move(io->uscita_);
      if (ec) return io->chiudi();
      if (scritta->chiudi) return io->chiudiDolcemente();
      io->continua();
    });
  }

  // Fine della risposta per il client, poi si butta quel che manda ancora fino a che chiude.
  // Intanto la connessione conta come ferma: serve solo ad aspettare il client.
  void chiudiDolcemente() {
    beast::error_code ec;
    presa_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec || !registro_.Ferma(*this)) return chiudi();
    scarta();
  }

  void scarta() {
    entrata_.clear();
    if (scartati_ >= limiteScarico) return chiudi();
    presa_.async_read_some(entrata_.prepare(512),
                           [io = shared_from_this()](beast::error_code ec, std::size_t n) {
                             if (ec) return io->chiudi();
                             io->scartati_ += n;
                             io->scarta();
                           });
  }

  void chiudi() {
    beast::error_code ec;
    presa_.close(ec);
  }

  tcp::socket presa_;
  std::uintptr_t nativa_;
  const nucleo::Mux& mux_;
  Registro& registro_;
  tcp::endpoint remoto_;
  BufferEntrata entrata_;
  Protocollo protocollo_;
  std::unique_ptr<Uscita> uscita_;  // solo mentre una scrittura aspetta la presa
  bool aspettaNuova_ = false;       // l'attesa in corso è quella di una richiesta nuova
  std::size_t scartati_ = 0;
};

}  // namespace

struct ServerHTTP::Interno {
  Interno() : registro([this] { asio::post(contesto, [this] { riprendi(); }); }) {}
  ~Interno() { registro.Spegni(); }

  // Prima del contesto: le connessioni li usano finché il contesto vive.
  nucleo::Mux mux;
  Registro registro;
  asio::io_context contesto;
  tcp::acceptor ascoltatore{contesto};
  asio::steady_timer pausa{contesto};
  // Accettata quando tutte le altre erano a metà di una richiesta: parte alla ripresa.
  std::optional<tcp::socket> inAttesa;
  std::atomic<bool> servito{false};
  // I fili che servono, deciso da `Servi` prima del primo accept: con uno solo le connessioni
  // non hanno strand.
  unsigned fili = 1;
  // Le connessioni vive, per interromperle all'uscita. Le morte si tolgono quando la lista
  // raddoppia, così il costo per connessione resta costante.
  std::mutex muConnessioni;
  std::vector<std::weak_ptr<Connessione>> connessioni;
  std::size_t potaOltre = 64;
  // Lette una volta dopo il bind: la presa poi appartiene ai fili del server.
  std::uint16_t porta = 0;
  OpzioniAscolto opzioni;

  void rileggi() {
    beast::error_code ec;
    const tcp::endpoint punto = ascoltatore.local_endpoint(ec);
    porta = ec ? 0 : punto.port();
    opzioni = LeggiOpzioniDiAscolto(static_cast<std::uintptr_t>(ascoltatore.native_handle()));
    opzioni.ipv6 = !ec && punto.protocol() == tcp::v6();
    if (opzioni.ipv6) {
      asio::ip::v6_only solo;
      ascoltatore.get_option(solo, ec);
      opzioni.soloIPv6 = ec || solo.value();
    }
  }

  asio::any_io_executor esecutoreNuovo() {
    if (fili > 1) return asio::make_strand(contesto);
    return contesto.get_executor();
  }

  // Un solo accept alla volta: lo rilancia il suo gestore, o la ripresa dopo una sospensione.
  void accetta() {
    if (!registro.PuoAccettare()) return;
    ascoltatore.async_accept(esecutoreNuovo(), [this](beast::error_code ec, tcp::socket presa) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Per esempio troppi file aperti: si riprova tra poco invece di
        // girare a vuoto.
        pausa.expires_after(std::chrono::milliseconds(20));
        pausa.async_wait([this](beast::error_code e) {
          if (!e) accetta();
        });
        return;
      }
      if (!registro.Accogli()) {
        inAttesa.emplace(std::move(presa));
        return;
      }
      avvia(std::move(presa));
      accetta();
    });
  }

  void riprendi() {
    if (inAttesa) {
      if (!registro.Accogli()) return;
      avvia(std::move(*inAttesa));
      inAttesa.reset();
    }
    accetta();
  }

  // Senza memoria per la connessione si perde lei, non l'ascolto.
  void avvia(tcp::socket presa) {
    std::shared_ptr<Connessione> connessione;
    try {
      connessione = std::make_shared<Connessione>(std::move(presa), mux, registro);
      tieni(connessione);
    } catch (const std::exception&) {
      registro.Rinuncia();
      return;
    }
    try {
      connessione->Avvia();
    } catch (const std::exception&) {
      // Il suo posto lo rende il distruttore.
    }
  }

  void tieni(const std::shared_ptr<Connessione>& connessione) {
    std::lock_guard<std::mutex> lk(muConnessioni);
    if (connessioni.size() >= potaOltre) {
      std::erase_if(connessioni, [](const std::weak_ptr<Connessione>& s) { return s.expired(); });
      potaOltre = std::max<std::size_t>(64, connessioni.size() * 2);
    }
    connessioni.push_back(connessione);
  }

  // Chiude l'ascolto e interrompe ogni connessione viva nel suo strand; `fatto` si mantiene quando
  // l'ultima è chiusa.
  void interrompi(const std::shared_ptr<std::promise<void>>& fatto) {
    beast::error_code ec;
    ascoltatore.close(ec);
    std::vector<std::shared_ptr<Connessione>> vive;
    {
      std::lock_guard<std::mutex> lk(muConnessioni);
      for (const auto& s : connessioni) {
        if (auto viva = s.lock()) vive.push_back(std::move(viva));
      }
      connessioni.clear();
    }
    if (vive.empty()) {
      fatto->set_value();
      return;
    }
    auto restano = std::make_shared<std::atomic<std::size_t>>(vive.size());
    for (const auto& viva : vive) {
      viva->Interrompi([restano, fatto] {
        if (restano->fetch_sub(1) == 1) fatto->set_value();
      });
    }
  }

  // Un'eccezione da un gestore fa perdere solo la sua connessione.
  void gira() {
    for (;;) {
      try {
        contesto.run();
        return;
      } catch (...) {
      }
    }
  }
};

namespace {

// IPv6 non c'è su questa macchina: si ripiega su IPv4.
bool senzaIPv6(const beast::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::address_family_not_supported || ec == errc::address_not_available ||
         ec == errc::protocol_not_supported;
}

// Aperta, opzioni, bind, listen, a mano: il costruttore di Asio con un endpoint metterebbe
// SO_REUSEADDR, che su Windows lascia una seconda copia ascoltare sulla stessa porta.
beast::error_code apri(tcp::acceptor& a, const tcp::endpoint& dove, ForseErrore& opzioni) {
  beast::error_code ec;
  a.open(dove.protocol(), ec);
  if (!ec && dove.protocol() == tcp::v6()) a.set_option(asio::ip::v6_only(false), ec);
  if (!ec) {
    opzioni = ImpostaOpzioniDiAscolto(static_cast<std::uintptr_t>(a.native_handle()));
    if (opzioni) return ec;
  }
  if (!ec) a.bind(dove, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

}  // namespace

nucleo::Esito<std::unique_ptr<ServerHTTP>> ServerHTTP::Ascolta(std::uint16_t porta) {
  const std::string prefisso = "non posso ascoltare sulla porta " + std::to_string(porta);
  try {
    auto interno = std::make_unique<Interno>();
    tcp::acceptor& a = interno->ascoltatore;
    ForseErrore opzioni;
    beast::error_code ec = apri(a, {asio::ip::address_v6::any(), porta}, opzioni);
    if (!opzioni && ec && senzaIPv6(ec)) {
      beast::error_code ignora;
      a.close(ignora);
      ec = apri(a, {asio::ip::address_v4::any(), porta}, opzioni);
    }
    if (opzioni) return Errore(prefisso, *opzioni);
    if (ec) return Errore(prefisso, Errore(ec.message()));
    interno->rileggi();
    return std::unique_ptr<ServerHTTP>(new ServerHTTP(std::move(interno)));
  } catch (const std::exception& e) {
    return Errore(prefisso, Errore(e.what()));
  }
}

ServerHTTP::ServerHTTP(std::unique_ptr<Interno> interno) : interno_(std::move(interno)) {}

ServerHTTP::~ServerHTTP() {
  Ferma();
}

std::uint16_t ServerHTTP::Porta() const {
  return interno_->porta;
}

OpzioniAscolto ServerHTTP::Opzioni() const {
  return interno_->opzioni;
}

ForseErrore ServerHTTP::Servi(nucleo::Mux mux, unsigned fili) {
  if (interno_->servito.exchange(true)) return Errore("il server sta già servendo");
  try {
    interno_->mux = std::move(mux);
    interno_->fili = fili;
    interno_->accetta();
    std::vector<std::thread> altri;
    for (unsigned i = 1; i < fili; ++i) {
      altri.emplace_back([this] { interno_->gira(); });
    }
    interno_->gira();
    for (auto& t : altri)
      t.join();
  } catch (const std::exception& e) {
    Ferma();
    return Errore("il server si è fermato", Errore(e.what()));
  }
  return std::nullopt;
}

void ServerHTTP::Ferma() {
  interno_->contesto.stop();
}

void ServerHTTP::Interrompi(std::chrono::milliseconds entro) {
  auto fatto = std::make_shared<std::promise<void>>();
  std::future<void> futuro = fatto->get_future();
  try {
    asio::post(interno_->contesto,
               [interno = interno_.get(), fatto] { interno->interrompi(fatto); });
  } catch (const std::exception&) {
    return;
  }
  futuro.wait_for(entro);
}

std::vector<RispostaSulFilo> ServiByte(std::string_view entrata, const nucleo::Mux& mux,
                                       std::string_view indirizzoRemoto) {
  std::vector<RispostaSulFilo> risposte;
  auto aggiungi = [&](Uscita u) {
    RispostaSulFilo r{std::move(u.testa), u.head, u.chiudi, u.provvisoria};
    if (u.corpo) r.byte += *u.corpo;
    if (u.chunked) r.byte += codaChunked;
    risposte.push_back(std::move(r));
    return risposte.back().chiudi;
  };
  const auto remoto = [indirizzoRemoto](std::string& testo) { testo.assign(indirizzoRemoto); };
  try {
    Protocollo protocollo;
    BufferEntrata buffer(limiteBufferEntrata);
    // Gli stessi passi della connessione, con letture prese dal testo invece che dalla presa.
    for (;;) {
      if (auto u = protocollo.Analizza(buffer, mux, remoto)) {
        if (aggiungi(std::move(*u))) break;
        continue;
      }
      if (entrata.empty()) break;
      const std::size_t quanto = std::min(beast::read_size(buffer, letturaMassima), entrata.size());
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
