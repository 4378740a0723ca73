// Un finto endpoint d'uso su loopback, per le prove dei client HTTP e del programma intero.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace finto {

struct RichiestaRicevuta {
  std::string metodo, target, versione;
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::string corpo;
  // Su quale connessione accettata è arrivata: 1 la prima, nell'ordine d'accettazione.
  std::size_t connessione = 0;
  // La prima con quel nome, senza badare a maiuscole e minuscole.
  std::optional<std::string> Intestazione(std::string_view nome) const;
};

struct RispostaFinta {
  int codice = 200;
  // Scritte così come sono (Location, Retry-After...). Se tra loro c'è Content-Length o
  // Transfer-Encoding, il finto non aggiunge la sua lunghezza. 1xx, 204 e 304 vanno senza corpo.
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::string corpo;
  // Corpo compresso con Content-Encoding: gzip, ma solo se la richiesta accetta gzip.
  bool gzip = false;
  // Silenzio prima di mandare qualunque cosa.
  std::chrono::milliseconds attesaPrimaDellaTesta{0};
  // Dopo la testa, il corpo un byte alla volta con questa pausa.
  std::chrono::milliseconds attesaTraByte{0};
  bool chiudiSenzaRispondere = false;
};

// Certificato (la catena, in PEM) e chiave privata del server, per rispondere in TLS.
struct TLSFinto {
  std::string certificato;
  std::string chiave;
};

class FintoEndpoint {
 public:
  // Ascolta su 127.0.0.1 e su ::1 (solo IPv4 se IPv6 manca); porta 0 = scelta dal sistema.
  // Con `tls` parla solo TLS: una connessione il cui handshake fallisce non arriva al copione
  // né fra le Ricevute. Serve su un thread proprio: il copione non deve bloccarsi, per le
  // attese ci sono i campi di RispostaFinta. Lancia boost::system::system_error se non può
  // ascoltare, std::runtime_error se non carica certificato e chiave o se la build (quella
  // Windows) non sa il TLS.
  explicit FintoEndpoint(std::uint16_t porta = 0, std::optional<TLSFinto> tls = std::nullopt);
  // Ferma e attende i thread, anche con connessioni bloccate aperte.
  ~FintoEndpoint();
  FintoEndpoint(const FintoEndpoint&) = delete;
  FintoEndpoint& operator=(const FintoEndpoint&) = delete;

  std::uint16_t Porta() const;
  // Senza copione risponde 200 con un corpo d'uso valido.
  void Rispondi(std::function<RispostaFinta(const RichiestaRicevuta&)> copione);
  // Copia, nell'ordine d'arrivo.
  std::vector<RichiestaRicevuta> Ricevute() const;
  // Le connessioni accettate finora, in TLS anche quelle il cui handshake è fallito.
  std::size_t Connessioni() const;

 private:
  struct Interno;
  std::unique_ptr<Interno> interno_;
};

// La risposta che si dà senza copione: 200, application/json, un corpo d'uso valido
// (five_hour 42, seven_day 17.5, entrambi con resets_at).
RispostaFinta RispostaUsoValida();

// Gzip valido con blocchi deflate non compressi: basta per le prove, niente zlib.
std::string Gzip(std::string_view dati);

}  // namespace finto
