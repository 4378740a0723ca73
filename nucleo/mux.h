// Il router del servizio HTTP locale: una funzione pura da una richiesta a una risposta, con le
// strade "/disinstalla", "/uso.json", "/limiti.json", "/metrics", "/storico.json", "/diagnostica",
// "/gadget.json" e "/". Non apre socket e non incornicia: il server decide Content-Length o chunked
// dalla lunghezza del corpo, e per HEAD manda le intestazioni che avrebbe GET senza il corpo.
#pragma once

#include <functional>
#include <memory>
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
  // Dove è arrivata, nella stessa forma ("192.168.1.20:8787"): un testo che chi chiama il router
  // tiene vivo per tutta la chiamata.
  std::string_view indirizzoLocale = {};
};

// Una risposta come la dice una strada: il codice, il tipo, il corpo e le poche intestazioni
// che le strade mettono, ciascuna col suo valore (vuoto: assente). I valori fissi stanno in
// memoria statica. I byte sul filo li scrive solo il server, che decide anche dove finisce il
// messaggio (Content-Length, chunked, Connection) e Date.
struct RispostaLocale {
  int codice = 200;                    // lo status HTTP
  std::string posizione;               // Location: dipende dalla richiesta, solo nei rinvii
  std::string_view tipo;               // Content-Type
  std::string_view cornici;            // X-Frame-Options
  std::string_view politicaContenuti;  // Content-Security-Policy
  std::string_view opzioniTipo;        // X-Content-Type-Options
  // Quello che avrebbe GET, anche per HEAD; vuoto se manca. Un documento pubblicato arriva qui
  // così com'è, condiviso: il server scrive quei byte senza copiarli.
  Documento corpo;
  bool chiudi = false;  // chiudere la connessione dopo questa risposta
  // Cache-Control: no-store. Un valore di verità invece di un testo: non allunga la risposta
  // di ogni strada.
  bool nienteCache = false;

  std::string_view Corpo() const { return corpo ? std::string_view(*corpo) : std::string_view(); }
};

using Mux = std::function<RispostaLocale(const RichiestaLocale&)>;

class RegistroLetture;  // nucleo/letture.h

// Di chi è l'altro capo di una connessione di loopback, come lo dice il sistema.
enum class Proprieta {
  StessoUtente,  // dell'utente che fa girare il programma
  AltroUtente,   // di un altro utente, o di nessuno che si sappia dove il sistema lo saprebbe
  NonDetta,      // il sistema non dice di chi sono le connessioni: decide il solo loopback
};

// Da dove il router prende quel che serve. I documenti e le tre pagine fisse arrivano già
// scritti: il router non li compone, li passa. Senza `Storico` la sua strada non c'è (404).
struct FontiDelRouter {
  std::function<Documento()> Uso;
  std::function<Documento()> Diagnostica;
  std::function<Documento()> Limiti;
  std::function<Documento()> Metriche;
  std::function<Documento()> Storico = {};
  std::function<ForseErrore()> Disinstalla;
  // Chiamato solo dalle strade riservate al PC, dopo la regola del loopback; vuoto vale NonDetta.
  std::function<Proprieta(const RichiestaLocale&)> Proprietario = {};
  PagineFisse Pagine;
  // Chi legge i numeri da un altro dispositivo: /uso.json e /limiti.json lo annotano, /metrics
  // ne dà l'ora più recente. Senza `Gadget` la strada /gadget.json non c'è (404).
  std::shared_ptr<RegistroLetture> Letture = {};
  std::function<Documento()> Gadget = {};
};

// Costruisce il router. Le funzioni sono chiamate solo dalle loro strade e mai sotto un
// lucchetto del router; il router restituito si può chiamare da più task insieme.
Mux NuovoMux(FontiDelRouter fonti);

// La prima metà della regola "dal PC stesso": vero se la richiesta arriva da un indirizzo di
// loopback. Un indirizzo che non si legge, o che porta una zona IPv6, non lo è. L'altra metà è
// il Proprietario delle fonti: l'altro capo non dev'essere di un altro utente.
bool DalPCStessoPerProve(const RichiestaLocale& richiesta);

// Vero se la richiesta non può venire da un altro sito aperto nel browser né da un nome
// estraneo che punta al PC: un solo Host, che nomina il PC (localhost, 127.0.0.1 o [::1], con
// o senza :8787), come l'autorità di un target in forma assoluta; al più un Origin, che è una
// delle tre origini del servizio sul PC; al più un Referer, sotto una di quelle origini; al più
// un Sec-Fetch-Site, "same-origin" o "none".
bool DallaPaginaDelPCPerProve(const RichiestaLocale& richiesta);

// Sostituisce & ' < > " con le loro entità, in una passata sola.
std::string ProteggiHTML(std::string_view testo);

// Pulisce un percorso ancora codificato: "/" iniziale, barre ripetute fuse, segmenti "." e
// ".." risolti senza salire sopra la radice, barra finale conservata.
std::string PulisciPercorso(std::string_view percorso);

}  // namespace nucleo
