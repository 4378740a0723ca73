// Il protocollo di una connessione, senza presa: riceve byte in un buffer, analizza le
// richieste una dopo l'altra, le passa al router e restituisce le risposte incorniciate. La
// connessione vera (connessione.h) e `ServiByte` (il fuzzing) lo guidano allo stesso modo.
#pragma once

// <utility> prima di Boost: awaitable.hpp di Boost 1.74 lo dimentica.
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/mux.h"
#include "rete/incorniciatura.h"
#include "rete/riserva.h"

namespace rete {

// Il buffer d'entrata di una connessione non cresce oltre LimiteIntestazioni: una sezione
// d'intestazioni al limite ci sta intera, e il caso peggiore (ogni connessione con una testa a
// metà) resta il tetto delle connessioni volte il limite. Si legge al più LetturaMassima alla
// volta.
inline constexpr std::size_t LetturaMassima = 4096;

using BufferEntrata = boost::beast::basic_flat_buffer<Riciclatore<char>>;

// L'analizzatore di Beast di una richiesta in corso (protocollo.cpp).
class Analizzatore;

class Protocollo {
 public:
  // Consuma dal buffer i byte che servono; nullopt se ne servono altri. Una risposta
  // provvisoria ("100 Continue") lascia la richiesta a metà: si richiama dopo averla scritta.
  // `remoto` è l'indirizzo del client ("1.2.3.4:5678", "[::1]:5678") per il router.
  std::optional<Uscita> Analizza(BufferEntrata& entrata, const nucleo::Mux& mux,
                                 std::string_view remoto);
  // Lo stesso sui byte di `byte`, consumati dall'inizio: una richiesta arrivata intera in una
  // lettura si analizza dov'è, senza passare dal buffer.
  std::optional<Uscita> Analizza(std::string_view& byte, const nucleo::Mux& mux,
                                 std::string_view remoto);

  // Il buffer è pieno e la richiesta non è ancora finita.
  Uscita BufferPieno();

  // Nessuna richiesta è cominciata: la connessione è a riposo.
  bool ARiposo() const;
  // La testa della richiesta in corso è finita: manca il corpo.
  bool TestaFinita() const;

  // A riposo l'analizzatore non serve: si libera, e la prossima richiesta ne fa uno nuovo.
  // Anche a metà di una richiesta, quando la connessione la abbandona.
  void Riposa() { analizzatore_.reset(); }

 private:
  // L'analizzatore vive solo mentre una richiesta è in corso, in un blocco della riserva.
  struct RendiAnalizzatore {
    void operator()(Analizzatore* a) const noexcept;
  };
  template <class Byte>
  std::optional<Uscita> analizza(Byte& entrata, const nucleo::Mux& mux, std::string_view remoto);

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

// Quello che una connessione fa con i byte che riceve: le richieste una dopo l'altra, fino
// alla prima risposta che chiude la connessione o alla fine dei byte (una richiesta a metà
// resta senza risposta, come quando il client chiude). Per il fuzzing e le prove.
std::vector<RispostaSulFilo> ServiByte(std::string_view entrata, const nucleo::Mux& mux,
                                       std::string_view indirizzoRemoto);

}  // namespace rete
