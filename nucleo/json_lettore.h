// Il lettore JSON del nucleo, per il file credenziali di Claude Code, per la risposta
// dell'endpoint d'uso e per le righe del file dello storico. Le chiavi si confrontano col nome
// esatto e poi senza badare a maiuscole; le chiavi sconosciute si saltano, ma il testo deve restare
// JSON valido (RFC 8259) anche lì; null lascia il campo com'era; un tipo sbagliato per un campo fa
// fallire tutto; una chiave ripetuta si decodifica di nuovo nello stesso campo; le stringhe escono
// in UTF-8 valido (byte non UTF-8 e surrogati spaiati diventano U+FFFD). L'annidamento non consuma
// pila.
#pragma once

#include <string>
#include <string_view>

#include "nucleo/documenti.h"
#include "nucleo/errore.h"
#include "nucleo/risposta.h"
#include "nucleo/storico.h"

namespace nucleo {

// Il file credenziali decodificato: ci serve solo il token d'accesso.
struct Credenziali {
  struct {
    std::string AccessToken;  // chiave "accessToken"
  } ClaudeAiOauth;            // chiave "claudeAiOauth"
};

// Il testo deve essere un solo valore JSON con attorno al più spazio bianco JSON: un BOM, altro
// testo dopo il valore o un testo vuoto fanno fallire.
Esito<Credenziali> DecodificaCredenziali(std::string_view testo);

// Legge soltanto il primo valore JSON del corpo; quel che segue non si guarda. Un corpo vuoto
// fa fallire. Le due finestre seguono le regole qui sopra; le parti in più (`seven_day_*`,
// `extra_usage`, `limits`) no: una che manca, vale null o ha una forma inattesa si salta, e così
// una voce di `limits` d'altra forma o di tipo sconosciuto. Se la risposta non nomina nessuna
// delle due finestre, le danno le voci `session` e `weekly_all` di `limits`.
Esito<Risposta> DecodificaRisposta(std::string_view corpo);

// Il contrario di DocumentoUso e DocumentoDiagnostica, con le stesse regole di lettura: si parte
// dal record iniziale (quello d'uso) o vuoto, una chiave che manca o vale null lascia il valore
// di partenza, un percento dev'essere un intero. Un solo valore JSON, come per le credenziali.
Esito<Uso> DecodificaDocumentoUso(std::string_view testo);
Esito<Diagnostica> DecodificaDocumentoDiagnostica(std::string_view testo);

// Una riga del file dello storico (RigaStorico, senza l'a capo): un solo valore JSON, con "ora"
// intera e "percento" un oggetto di soli interi (può mancare: nessun limite). Una riga senza
// "ora", con un valore d'altro tipo o con altro testo dopo l'oggetto fa fallire.
Esito<Punto> DecodificaRigaStorico(std::string_view riga);

}  // namespace nucleo
