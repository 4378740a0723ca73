// L'incorniciatura delle risposte: dal codice, dalle intestazioni e dal corpo del router ai byte
// che vanno sulla connessione. Le intestazioni che decidono dove finisce il messaggio
// (Content-Length, Transfer-Encoding, Connection) e Date le scrive solo il server.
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

// La testa di una risposta scritta per intero si rende: il filo ne tiene una da una risposta
// all'altra, così una risposta scritta subito non chiede memoria.
void RendiTesta(std::string&& testa);

void AggiungiNumero(std::string& s, std::uint64_t n, int base = 10);

}  // namespace rete
