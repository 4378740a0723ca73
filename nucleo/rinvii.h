// Le regole del client HTTP uguali su ogni piattaforma: lettura stretta degli URL, risoluzione
// di un Location, chi può ricevere il token, controllo delle intestazioni e il seguito dei
// rinvii sotto un'unica scadenza. La piattaforma fornisce solo un `Trasporto`, un passo alla volta.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/client_http.h"
#include "nucleo/errore.h"

namespace nucleo {

// Un URL assoluto http o https già controllato; il frammento è tolto.
struct URL {
  std::string schema;       // "http" o "https"
  std::string host;         // in minuscolo; un IPv6 resta tra parentesi quadre
  std::uint16_t porta = 0;  // quella scritta, altrimenti 80 o 443
  std::string percorso;     // percorso e query, comincia sempre con '/'

  bool Sicuro() const { return schema == "https"; }
  // Vero se l'host è un indirizzo IPv4 o IPv6 scritto per esteso, non un nome.
  bool HostIP() const;
  // schema://host[:porta]percorso, con la porta solo se non è quella dello schema.
  std::string Testo() const;
  bool operator==(const URL&) const = default;
};

// Legge un URL assoluto http:// o https://. Rifiuta spazi, caratteri di controllo, byte non
// ASCII, credenziali nell'autorità, porte fuori da 1-65535 e host mal formati.
std::optional<URL> AnalizzaURL(std::string_view testo);

// Il bersaglio di un rinvio: `location` (assoluto, //host/x, /percorso o relativo) risolto
// contro l'URL che l'ha mandato. Vuoto se non porta a un URL http o https valido.
std::optional<URL> RisolviRinvio(const URL& attuale, std::string_view location);

// Authorization va solo allo stesso host della richiesta originale o a un host sotto di lui
// nello stesso dominio (mai per gli indirizzi IP), e mai in chiaro se l'originale era https.
bool PuoRicevereChiave(const URL& originale, const URL& destinazione);

// Errore se un nome non è un token HTTP o un valore contiene CR, LF o NUL.
ForseErrore ControllaIntestazioni(const std::vector<IntestazioneHTTP>& intestazioni);

// Le righe "Nome: valore" di una testa di risposta (CRLF o LF); riga di stato e righe senza
// due punti si saltano, i valori perdono spazi e tabulazioni ai capi.
std::vector<IntestazioneHTTP> AnalizzaTesta(std::string_view righe);

// Il primo valore di `nome` (senza badare a maiuscole e minuscole), se c'è.
std::optional<std::string> CercaIntestazione(const std::vector<IntestazioneHTTP>& intestazioni,
                                             std::string_view nome);

using Scadenza = std::chrono::steady_clock::time_point;

// Un solo scambio HTTP GET, senza seguire rinvii. La risposta data ha letto solo la testa;
// il suo LeggiCorpo resta entro la stessa `scadenza`. Deve poter servire più task insieme.
class Trasporto {
 public:
  virtual ~Trasporto() = default;
  virtual EsitoHTTP Scambia(const URL& url, const std::vector<IntestazioneHTTP>& intestazioni,
                            Scadenza scadenza) = 0;
};

// Il client che segue al più dieci rinvii (301, 302, 303, 307, 308 con Location) sopra
// `trasporto`, con una scadenza unica di `tempoMassimo` che parte a ogni Invia.
std::unique_ptr<ClientHTTP> NuovoClientConRinvii(std::unique_ptr<Trasporto> trasporto,
                                                 std::chrono::milliseconds tempoMassimo);

}  // namespace nucleo
