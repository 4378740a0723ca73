// Una connessione TCP del server: legge i byte, li passa al protocollo, scrive le risposte e
// tiene le scadenze di una richiesta in corso. Un oggetto asincrono per connessione, sul filo
// unico del server; il suo posto lo decide il registro.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nucleo/mux.h"
#include "rete/boost.h"
#include "rete/incorniciatura.h"
#include "rete/limiti_server.h"
#include "rete/protocollo.h"
#include "rete/registro_connessioni.h"
#include "rete/server_http.h"

namespace rete {

class Connessione : public std::enable_shared_from_this<Connessione>, public Iscritta {
 public:
  using tcp = boost::asio::ip::tcp;
  // L'esecutore del contesto del server col suo tipo, non quello polimorfo di Asio: ogni
  // operazione lo chiama, e così senza passare da un'interfaccia.
  using Esecutore = boost::asio::io_context::executor_type;
  using Presa = boost::asio::basic_stream_socket<tcp, Esecutore>;
  using Timer = boost::asio::basic_waitable_timer<
      std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, Esecutore>;

  Connessione(Presa presa, const tcp::endpoint& remoto, const nucleo::Mux& mux,
              RegistroConnessioni& registro, const OpzioniServer& opzioni);
  ~Connessione() override;

  // Ha avuto il suo posto: comincia a leggere.
  void Avvia();
  // Il registro la fa aspettare: intanto si tiene da sé, finché entra o è congedata.
  void Aspetta();
  // Chiusura brusca (RST): chi chiude per primo con un FIN resta in TIME_WAIT, e su Windows
  // una porta con SO_EXCLUSIVEADDRUSE non si rilega finché ce n'è. `poi` dopo la chiusura.
  void Interrompi(std::function<void()> poi);
  // Il server si spegne: se aspettava, non si tiene più.
  void Lascia() { tieniti_.reset(); }

 private:
  // Quale scadenza corre: nessuna a riposo, la testa dal suo primo byte, il corpo dalla fine
  // della testa, una risposta che la presa non prende dall'ultimo byte preso, e dopo una
  // risposta che chiude l'attesa che il client chiuda.
  enum class Fase { Nessuna, Testa, Corpo, Scrittura, Scarico };

  void congeda() override;
  void entra() override;
  bool haByteInArrivo() const override;

  void continua();
  void riposa();
  void aspetta();
  void aspettaPrimi();
  void primiArrivati(boost::system::error_code ec, std::size_t n);
  void leggi();
  bool scriviSubito(Uscita u);
  void scriviResto(Uscita u, std::size_t giaScritti);
  void scriviAncora();
  void scrittiAncora(boost::system::error_code ec, std::size_t n);
  void chiudiDolcemente();
  void scarta();
  void chiudi();
  void interrompiQui();

  void arma(Fase fase);
  void rimetti(std::chrono::milliseconds durata);
  void disarma();
  void scade();
  void rispondiScaduta();

  Presa presa_;
  std::uintptr_t nativa_;
  const nucleo::Mux& mux_;
  RegistroConnessioni& registro_;
  const OpzioniServer& opzioni_;
  std::string remoto_;  // l'indirizzo del client come lo vede il router, scritto una volta
  boost::asio::ip::tcp::endpoint locale_;  // dove è arrivata: il testo lo scrive il filo
  BufferEntrata entrata_;
  std::array<char, LetturaARiposo> primi_{};  // dove arriva una richiesta a riposo
  Protocollo protocollo_;
  std::unique_ptr<Uscita> uscita_;  // solo mentre una scrittura aspetta la presa
  std::size_t scrittiUscita_ = 0;   // di uscita_, già presi dalla presa
  Timer scadenza_;
  Fase fase_ = Fase::Nessuna;
  std::uint64_t giro_ = 0;     // scarta i risvegli di una scadenza già rimessa
  bool scaduta_ = false;       // la scadenza ha interrotto l'attesa in corso
  bool aspettaNuova_ = false;  // l'attesa in corso è quella di una richiesta nuova
  bool servita_ = false;       // ha già avuto la risposta a una richiesta
  std::size_t scartati_ = 0;
  std::shared_ptr<Connessione> tieniti_;  // solo mentre aspetta il suo posto
};

}  // namespace rete
