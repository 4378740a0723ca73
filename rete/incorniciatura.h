// L'incorniciatura delle risposte: da quel che il router dice di una risposta (codice, tipo,
// intestazioni sue, corpo) ai byte che vanno sulla connessione. È l'unico posto che scrive
// byte d'intestazione: anche quelle che decidono dove finisce il messaggio (Content-Length,
// Transfer-Encoding, Connection) e Date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nucleo/mux.h"

namespace rete {

inline constexpr std::string_view CodaChunked = "\r\n0\r\n\r\n";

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

// Date sempre; Content-Length se il corpo sta nel buffer d'uscita; se no chunked a HTTP/1.1 e
// fino alla chiusura a HTTP/1.0; HEAD con la testa di GET e nessun corpo, e per un corpo lungo
// né lunghezza né chunked. `vivo`: il client vuole tenere la connessione.
Uscita Incornicia(nucleo::RispostaLocale&& risposta, unsigned versione, bool head, bool vivo);

// Una risposta del server prima di ogni strada, vuota, e la connessione si chiude.
Uscita Rifiuto(int codice);

void AggiungiNumero(std::string& s, std::uint64_t n, int base = 10);

}  // namespace rete
