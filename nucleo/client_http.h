// Il client HTTP visto dal nucleo. Una piattaforma fornisce un `ClientHTTP` che segue i
// rinvii con le nostre regole (al più dieci; il token solo allo stesso host o a uno sotto di
// lui, mai da https a http), rifiuta prima di spedire un valore d'intestazione con CR, LF o
// NUL, decomprime e tiene un'unica scadenza complessiva per tutto lo scambio, lettura del
// corpo compresa.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/errore.h"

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

}  // namespace nucleo
