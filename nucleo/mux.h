// Il router del servizio HTTP locale: una funzione pura da una richiesta a una risposta, con le
// strade "/disinstalla", "/uso.json", "/limiti.json", "/metrics", "/storico.json", "/diagnostica"
// e "/". Non apre socket e non incornicia: il server decide Content-Length o chunked dalla
// lunghezza del corpo, e per HEAD manda le intestazioni che avrebbe GET senza il corpo.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/client_http.h"
#include "nucleo/documenti.h"
#include "nucleo/errore.h"
#include "nucleo/pagine.h"

namespace nucleo {

struct RichiestaLocale {
  std::string metodo;
  std::string target;      // il request-target così come è arrivato, query compresa
  unsigned versione = 11;  // 10 per HTTP/1.0, 11 per HTTP/1.1
  std::vector<IntestazioneHTTP> intestazioni;
  std::string indirizzoRemoto;  // "1.2.3.4:5678" oppure "[::1]:5678"
};

struct RispostaLocale {
  int codice = 200;  // lo status HTTP
  // Le intestazioni che dipendono dalla richiesta (Location): rare.
  std::vector<IntestazioneHTTP> intestazioni;
  // Le intestazioni fisse di un tipo di risposta, già scritte come vanno sul filo
  // ("Nome: valore\r\n" l'una dopo l'altra), in memoria statica: una risposta non alloca per
  // dirle. Il server le scrive dopo `intestazioni`; mai quelle che decide il server.
  std::string_view testaFissa;
  // Quello che avrebbe GET, anche per HEAD; vuoto se manca. Un documento pubblicato arriva qui
  // così com'è, condiviso: il server scrive quei byte senza copiarli.
  Documento corpo;
  bool chiudi = false;  // chiudere la connessione dopo questa risposta

  std::string_view Corpo() const { return corpo ? std::string_view(*corpo) : std::string_view(); }
};

using Mux = std::function<RispostaLocale(const RichiestaLocale&)>;

// Costruisce il router. I documenti e le tre pagine fisse arrivano già scritti: il router non li
// compone, li passa. Le funzioni sono chiamate solo dalle loro strade e mai sotto un lucchetto
// del router; il router restituito si può chiamare da più task insieme. Senza
// `documentoStorico` la sua strada non c'è (404).
Mux NuovoMux(std::function<Documento()> documentoUso,
             std::function<Documento()> documentoDiagnostica,
             std::function<Documento()> documentoLimiti,
             std::function<Documento()> documentoMetriche,
             std::function<ForseErrore()> faiDisinstalla,
             PagineFisse pagine = ComponiPagine(ParoleWindows()),
             std::function<Documento()> documentoStorico = {});

// Vero se la richiesta arriva da un indirizzo di loopback, cioè dal PC stesso. Un indirizzo
// che non si legge, o che porta una zona IPv6, non lo è.
bool dalPCStesso(const RichiestaLocale& richiesta);

// Vero se la richiesta non può venire da un altro sito aperto nel browser né da un nome
// estraneo che punta al PC: un solo Host, che nomina il PC (localhost, 127.0.0.1 o [::1], con
// o senza :8787), come l'autorità di un target in forma assoluta; al più un Origin, che è una
// delle tre origini del servizio sul PC; al più un Referer, sotto una di quelle origini; al più
// un Sec-Fetch-Site, "same-origin" o "none".
bool dallaPaginaDelPC(const RichiestaLocale& richiesta);

// Sostituisce & ' < > " con le loro entità, in una passata sola.
std::string ProteggiHTML(std::string_view testo);

// Pulisce un percorso ancora codificato: "/" iniziale, barre ripetute fuse, segmenti "." e
// ".." risolti senza salire sopra la radice, barra finale conservata.
std::string PulisciPercorso(std::string_view percorso);

}  // namespace nucleo
