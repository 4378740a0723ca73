#include "rete/server_http.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "rete/boost.h"
#include "rete/connessione.h"
#include "rete/descrittori.h"
#include "rete/registro_connessioni.h"

namespace rete {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using nucleo::Errore;
using nucleo::ForseErrore;

// L'ascolto: accetta le connessioni e le presenta al registro, che dice se entrano, aspettano
// o si chiudono.
struct ServerHTTP::Interno {
  Interno(std::size_t capienza, OpzioniServer o) : opzioniServer(o), registro(capienza) {}
  ~Interno() {
    registro.Spegni();
    // Chi aspettava il suo posto si tiene da sé: lo si lascia, finché il contesto c'è.
    for (const auto& c : connessioni) {
      if (auto viva = c.lock()) viva->Lascia();
    }
  }

  // Prima del contesto: le connessioni li usano finché il contesto vive.
  nucleo::Mux mux;
  OpzioniServer opzioniServer;
  RegistroConnessioni registro;
  // Un filo solo lo fa girare, e Asio lo sa: i gestori accodati dal filo stesso non passano
  // dalla coda comune, e le operazioni sulle prese non prendono lucchetti (solo quel filo le
  // tocca). La coda e i timer restano sotto lucchetto: gli altri fili possono ancora accodare
  // (Ferma, Interrompi).
  asio::io_context contesto{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  tcp::acceptor ascoltatore{contesto};
  tcp::endpoint remotoNuovo;
  asio::steady_timer pausa{contesto};
  std::atomic<bool> servito{false};
  // Le connessioni vive, per interromperle all'uscita. Le morte si tolgono quando la lista
  // raddoppia, così il costo per connessione resta costante.
  std::vector<std::weak_ptr<Connessione>> connessioni;
  std::size_t potaOltre = 64;
  // Lette una volta dopo il bind: la presa poi appartiene al filo del server.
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

  // Un solo accept alla volta, rilanciato dal suo gestore: l'ascolto non si sospende per il
  // tetto, che decide il registro, ma solo quando mancano i descrittori.
  void accetta() {
    ascoltatore.async_accept(contesto, remotoNuovo,
                             [this](beast::error_code ec, Connessione::Presa presa) {
                               if (ec == asio::error::operation_aborted) return;
                               if (senzaDescrittori(ec)) return alTettoDelSistema();
                               if (ec) {
                                 // Un altro errore (memoria, rete): si riprova tra poco invece di
                                 // girare a vuoto.
                                 pausa.expires_after(std::chrono::milliseconds(20));
                                 pausa.async_wait([this](beast::error_code e) {
                                   if (!e) accetta();
                                 });
                                 return;
                               }
                               avvia(std::move(presa));
                               accetta();
                             });
  }

  // Al tetto per il sistema: si chiude una connessione come per una nuova, e si riaccetta
  // dopo che la sua presa è chiusa (i passi accodati vanno in ordine); se nessuna si può
  // chiudere, quando una finisce. Ma solo se una connessione aspetta davvero: senza
  // descrittori liberi l'accept fallisce anche a coda vuota, e allora si riprova quando ne
  // arriva una.
  void alTettoDelSistema() {
    if (!ConnessioneDaAccettare(static_cast<std::uintptr_t>(ascoltatore.native_handle()))) {
      ascoltatore.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        if (!ec) accetta();
      });
      return;
    }
    const auto riaccetta = [this] { asio::post(contesto, [this] { accetta(); }); };
    if (registro.FaiPosto(riaccetta)) riaccetta();
  }

  static bool senzaDescrittori(const beast::error_code& ec) {
    namespace errc = boost::system::errc;
    return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system;
  }

  // Senza memoria per la connessione si perde lei, non l'ascolto. Rifiutata, si chiude qui
  // senza leggere niente.
  void avvia(Connessione::Presa presa) {
    std::shared_ptr<Connessione> connessione;
    try {
      connessione = std::make_shared<Connessione>(std::move(presa), remotoNuovo, mux, registro,
                                                  opzioniServer);
      tieni(connessione);
      switch (registro.Accogli(*connessione)) {
        case RegistroConnessioni::Ingresso::Entra:
          connessione->Avvia();
          break;
        case RegistroConnessioni::Ingresso::Aspetta:
          connessione->Aspetta();
          break;
        case RegistroConnessioni::Ingresso::Rifiutata:
          break;
      }
    } catch (const std::exception&) {
      // Il suo posto lo rende il distruttore.
    }
  }

  void tieni(const std::shared_ptr<Connessione>& connessione) {
    if (connessioni.size() >= potaOltre) {
      std::erase_if(connessioni, [](const std::weak_ptr<Connessione>& s) { return s.expired(); });
      potaOltre = std::max<std::size_t>(64, connessioni.size() * 2);
    }
    connessioni.push_back(connessione);
  }

  // Chiude l'ascolto e interrompe ogni connessione viva; `fatto` si mantiene quando l'ultima è
  // chiusa.
  void interrompi(const std::shared_ptr<std::promise<void>>& fatto) {
    beast::error_code ec;
    ascoltatore.close(ec);
    std::vector<std::shared_ptr<Connessione>> vive;
    for (const auto& s : connessioni) {
      if (auto viva = s.lock()) vive.push_back(std::move(viva));
    }
    connessioni.clear();
    if (vive.empty()) {
      fatto->set_value();
      return;
    }
    auto restano = std::make_shared<std::size_t>(vive.size());
    for (const auto& viva : vive) {
      viva->Interrompi([restano, fatto] {
        if (--*restano == 0) fatto->set_value();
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
  if (!ec) a.set_option(asio::socket_base::send_buffer_size(BufferInvioPresa), ec);
  if (!ec) a.set_option(asio::socket_base::receive_buffer_size(BufferRicezionePresa), ec);
  if (!ec) {
    opzioni = ImpostaOpzioniDiAscolto(static_cast<std::uintptr_t>(a.native_handle()));
    if (opzioni) return ec;
  }
  if (!ec) a.bind(dove, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

}  // namespace

nucleo::Esito<std::unique_ptr<ServerHTTP>> ServerHTTP::Ascolta(std::uint16_t porta,
                                                               OpzioniServer scadenze) {
  const std::string prefisso = "non posso ascoltare sulla porta " + std::to_string(porta);
  try {
    auto interno =
        std::make_unique<Interno>(CapienzaPerLimite(LimiteDeiFileDelProcesso()), scadenze);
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

std::size_t ServerHTTP::Capienza() const {
  return interno_->registro.Capienza();
}

ForseErrore ServerHTTP::Servi(nucleo::Mux mux) {
  if (interno_->servito.exchange(true)) return Errore("il server sta già servendo");
  try {
    interno_->mux = std::move(mux);
    interno_->accetta();
    interno_->gira();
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

}  // namespace rete
