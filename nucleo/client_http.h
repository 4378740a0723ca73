// Il client HTTP visto dal nucleo, e le sue regole uguali su ogni piattaforma: segue i rinvii
// (al più dieci; il token solo allo stesso host o a uno sotto di lui, mai da https a http),
// rifiuta prima di spedire un'intestazione con CR, LF o NUL e tiene un'unica scadenza per tutto
// lo scambio, lettura del corpo compresa. La piattaforma fornisce soltanto un `Trasporto`, uno
// scambio alla volta, che decomprime e verifica il TLS (rete/client_sistema.h).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/errore.h"
#include "nucleo/url.h"

namespace nucleo {

struct IntestazioneHTTP {
  std::string nome;
  std::string valore;
};

// Una richiesta GET senza corpo verso un URL assoluto http:// o https://.
struct RichiestaHTTP {
  std::string url;
  std::vector<IntestazioneHTTP> intestazioni;
};

// Una risposta di cui sono arrivate la riga di stato e le intestazioni. Il corpo si legge
// solo se lo si chiede; distruggerla chiude lo scambio, letto o no.
class RispostaHTTP {
 public:
  virtual ~RispostaHTTP() = default;
  virtual int Codice() const = 0;  // lo status HTTP
  // Il primo valore dell'intestazione `nome` (senza badare a maiuscole), se c'è.
  virtual std::optional<std::string> Intestazione(std::string_view nome) const = 0;
  // Legge tutto il corpo, già decompresso, entro la scadenza del client.
  virtual Esito<std::string> LeggiCorpo() = 0;
};

// Una risposta non nulla, o l'errore.
using EsitoHTTP = Esito<std::unique_ptr<RispostaHTTP>>;

class ClientHTTP {
 public:
  virtual ~ClientHTTP() = default;
  // Manda la richiesta e aspetta la testa della risposta finale, rinvii compresi.
  // Può essere chiamato da più task insieme.
  virtual EsitoHTTP Invia(const RichiestaHTTP& richiesta) = 0;
};

// Errore se un nome non è un token HTTP o un valore contiene CR, LF o NUL.
ForseErrore ControllaIntestazioni(const std::vector<IntestazioneHTTP>& intestazioni);

// Le righe "Nome: valore" di una testa di risposta (CRLF o LF); riga di stato e righe senza
// due punti si saltano, i valori perdono spazi e tabulazioni ai capi.
std::vector<IntestazioneHTTP> AnalizzaTesta(std::string_view righe);

// Il primo valore di `nome` (senza badare a maiuscole e minuscole), se c'è.
std::optional<std::string> CercaIntestazione(const std::vector<IntestazioneHTTP>& intestazioni,
                                             std::string_view nome);

// Authorization va solo allo stesso host della richiesta originale o a un host sotto di lui
// nello stesso dominio (mai per gli indirizzi IP), e mai in chiaro se l'originale era https.
bool PuoRicevereChiave(const URL& originale, const URL& destinazione);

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
