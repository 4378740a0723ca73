// Il server HTTP/1.1 del servizio locale, su Boost.Beast e Asio, su un filo solo. Prima si
// ascolta (un passo a sé: l'avvio legge un bind fallito come "c'è già un'altra copia"), poi si
// serve un router sulla presa. Le stanze: l'ascolto (server_http.cpp), la connessione
// (connessione.h), il tetto delle connessioni (registro_connessioni.h), il protocollo senza
// presa (protocollo.h), l'incorniciatura delle risposte (incorniciatura.h), la riserva di
// blocchi (riserva.h) e i limiti (limiti_server.h). Memoria limitata per connessione; una
// richiesta cominciata ha le sue scadenze (OpzioniServer), una connessione ferma tra una
// richiesta e l'altra nessuna: il gadget ne tiene una aperta. Il router dice solo che cosa
// rispondere, i byte li scrive il server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nucleo/errore.h"
#include "nucleo/mux.h"
#include "rete/limiti_server.h"

namespace rete {

// Le scadenze di una richiesta: la testa intera entro `scadenzaTesta` dal suo primo byte, il
// corpo entro `scadenzaCorpo` dalla fine della testa; se no 408 e la connessione si chiude,
// così un client lento non tiene un posto. Una risposta che il client non prende entro
// `scadenzaScrittura` da quando la presa ha preso l'ultimo byte chiude la connessione. Da tre
// quarti del tetto in su testa e corpo hanno al più `scadenzaSottoPressione`. Le prove le
// cambiano.
struct OpzioniServer {
  std::chrono::milliseconds scadenzaTesta = ScadenzaTesta;
  std::chrono::milliseconds scadenzaCorpo = ScadenzaCorpo;
  std::chrono::milliseconds scadenzaScrittura = ScadenzaScrittura;
  std::chrono::milliseconds scadenzaSottoPressione = ScadenzaSottoPressione;
};

// Le opzioni della presa in ascolto, rilette dal sistema.
struct OpzioniAscolto {
  bool ipv6 = false;            // presa IPv6 (altrimenti solo IPv4)
  bool soloIPv6 = false;        // IPV6_V6ONLY: deve restare falso, IPv4 entra come ::ffff:a.b.c.d
  bool riusaIndirizzo = false;  // SO_REUSEADDR: mai su Windows
  bool indirizzoEsclusivo = false;  // SO_EXCLUSIVEADDRUSE: solo Windows, sempre
};

class ServerHTTP {
 public:
  // Ascolta su tutti gli indirizzi locali, IPv6 e IPv4 insieme su una presa sola; se IPv6 non
  // c'è, solo IPv4. Porta 0 = scelta dal sistema. Un bind fallito, per qualunque ragione,
  // torna come errore. Il tetto delle connessioni si decide qui, dal limite dei descrittori.
  static nucleo::Esito<std::unique_ptr<ServerHTTP>> Ascolta(std::uint16_t porta,
                                                            OpzioniServer scadenze = {});

  // Da chiamare quando `Servi` è tornato (o non è mai stato chiamato).
  ~ServerHTTP();
  ServerHTTP(const ServerHTTP&) = delete;
  ServerHTTP& operator=(const ServerHTTP&) = delete;

  std::uint16_t Porta() const;
  OpzioniAscolto Opzioni() const;
  // Il tetto delle connessioni aperte insieme.
  std::size_t Capienza() const;

  // Serve `mux` sulla presa finché qualcuno chiama `Ferma`, sul thread che chiama. Si chiama
  // una volta sola.
  nucleo::ForseErrore Servi(nucleo::Mux mux);
  // Fa tornare `Servi`; si può chiamare da qualunque thread, anche prima di `Servi`.
  void Ferma();
  // Per chi sta per terminare il processo: chiude l'ascolto e di colpo (RST, niente
  // TIME_WAIT dalla parte del server) le connessioni aperte, sul filo del server, e aspetta
  // al più `entro`. Da qualunque thread; se nessuno serve, aspetta e basta.
  void Interrompi(std::chrono::milliseconds entro);

  struct Interno;

 private:
  explicit ServerHTTP(std::unique_ptr<Interno> interno);
  std::unique_ptr<Interno> interno_;
};

// Il pezzo che cambia con la piattaforma (server_http_win.cpp, server_http_posix.cpp): le
// opzioni che fanno fallire il bind di un secondo processo sulla stessa porta, messe sulla
// presa nativa prima del bind, e la loro rilettura.
nucleo::ForseErrore ImpostaOpzioniDiAscolto(std::uintptr_t presa);
OpzioniAscolto LeggiOpzioniDiAscolto(std::uintptr_t presa);
// I byte arrivati su una presa connessa e non ancora letti; 0 anche se non si sa.
std::size_t ByteInArrivo(std::uintptr_t presa);
// Rende al sistema quel che l'allocatore tiene libero; la chiama il server quando l'ultima
// connessione aperta finisce, così il picco di una raffica di intestazioni grandi non resta.
void RestituisciMemoriaLibera();

}  // namespace rete
