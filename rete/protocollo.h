// Il protocollo di una connessione, senza presa: riceve byte in un buffer, analizza le
// richieste una dopo l'altra, le passa al router e restituisce le risposte incorniciate. La
// connessione vera (connessione.h) e `ServiByte` (il fuzzing) lo guidano allo stesso modo.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/mux.h"
#include "rete/boost.h"
#include "rete/incorniciatura.h"
#include "rete/riserva.h"

namespace rete {

using BufferEntrata = boost::beast::basic_flat_buffer<Riciclatore<char>>;

// Aggiunge `byte` in fondo al buffer, che ha posto (la connessione li ha già letti altrove).
void Metti(BufferEntrata& entrata, std::string_view byte);

// L'analizzatore di Beast di una richiesta in corso, con la richiesta che riempie
// (protocollo.cpp).
class Analizzatore;

class Protocollo {
 public:
  // Consuma dal buffer i byte che servono; nullopt se ne servono altri. Una risposta
  // provvisoria ("100 Continue") lascia la richiesta a metà: si richiama dopo averla scritta.
  // `remoto` è l'indirizzo del client ("1.2.3.4:5678", "[::1]:5678") per il router, `locale`
  // quello del PC a cui la connessione è arrivata, nella stessa forma.
  std::optional<Uscita> Analizza(BufferEntrata& entrata, const nucleo::Mux& mux,
                                 std::string_view remoto, std::string_view locale = {});

  // Il buffer è pieno e la richiesta non è ancora finita.
  Uscita BufferPieno();

  // Nessuna richiesta è cominciata: la connessione è a riposo.
  bool ARiposo() const;
  // La testa della richiesta in corso è finita: manca il corpo.
  bool TestaFinita() const;

  // A riposo l'analizzatore non serve: si libera con la sua richiesta, e la prossima ne fa uno
  // nuovo. Anche a metà di una richiesta, quando la connessione la abbandona.
  void Riposa() { analizzatore_.reset(); }

 private:
  // L'analizzatore vive solo mentre una richiesta è in corso, in un blocco della riserva.
  struct RendiAnalizzatore {
    void operator()(Analizzatore* a) const noexcept;
  };

  std::unique_ptr<Analizzatore, RendiAnalizzatore> analizzatore_;
  bool continuaMandato_ = false;
};

// Una risposta come il server la scrive sulla connessione.
struct RispostaSulFilo {
  std::string byte;          // testa e, se c'è, corpo con la sua incorniciatura
  bool head = false;         // rispondeva a HEAD: la testa può dire una lunghezza, il corpo manca
  bool chiudi = false;       // dopo di lei la connessione si chiude
  bool provvisoria = false;  // "100 Continue": la risposta vera viene dopo
};

// Quello che una connessione fa con i byte che riceve, con le stesse chiamate al protocollo
// nello stesso ordine: le richieste una dopo l'altra, fino alla prima risposta che chiude la
// connessione o alla fine dei byte (una richiesta a metà resta senza risposta, come quando il
// client chiude). Per il fuzzing e le prove.
std::vector<RispostaSulFilo> ServiByte(std::string_view entrata, const nucleo::Mux& mux,
                                       std::string_view indirizzoRemoto,
                                       std::string_view indirizzoLocale = {});

}  // namespace rete
