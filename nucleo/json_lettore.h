// Il lettore JSON del nucleo, per il file credenziali di Claude Code e per la risposta
// dell'endpoint d'uso. Le chiavi si confrontano col nome esatto e poi senza badare a
// maiuscole; le chiavi sconosciute si saltano, ma il testo deve restare JSON valido (RFC 8259)
// anche lì; null lascia il campo com'era; un tipo sbagliato per un campo fa fallire tutto; una
// chiave ripetuta si decodifica di nuovo nello stesso campo; le stringhe escono in UTF-8 valido
// (byte non UTF-8 e surrogati spaiati diventano U+FFFD). L'annidamento non consuma pila.
#pragma once

#include <string>
#include <string_view>

#include "nucleo/errore.h"
#include "nucleo/risposta.h"

namespace nucleo {

// Il file credenziali decodificato: ci serve solo il token d'accesso.
struct credenziali {
  struct {
    std::string AccessToken;  // chiave "accessToken"
  } ClaudeAiOauth;            // chiave "claudeAiOauth"
};

// Il testo deve essere un solo valore JSON con attorno al più spazio bianco JSON: un BOM, altro
// testo dopo il valore o un testo vuoto fanno fallire. Se fallisce, `esito` resta com'era.
ForseErrore DecodificaCredenziali(std::string_view testo, credenziali& esito);

// Legge soltanto il primo valore JSON del corpo; quel che segue non si guarda. Un corpo vuoto
// fa fallire. Se fallisce, `esito` resta com'era.
ForseErrore DecodificaRisposta(std::string_view corpo, Risposta& esito);

}  // namespace nucleo
