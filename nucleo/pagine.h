// Le quattro pagine HTML del servizio locale, in italiano e autosufficienti: nessuna immagine,
// foglio di stile, font o script arriva da fuori. Tre sono costanti scritte così come sono;
// solo la pagina di fallimento si compone a ogni richiesta.
#pragma once

#include <string>
#include <string_view>

namespace nucleo {

// La pagina di stato di "/": il suo script legge "/uso.json" e "/diagnostica" all'apertura e
// ogni 30 secondi. È più lunga dei 2048 byte del buffer del server.
extern const std::string_view PaginaStato;

// La pagina di conferma della disinstallazione, con il modulo che manda POST "/disinstalla".
extern const std::string_view PaginaConferma;

// La pagina minima mostrata quando la disinstallazione è riuscita.
extern const std::string_view PaginaRiuscita;

// La pagina minima di fallimento; `testoProtetto` è il testo dell'errore già passato per
// ProteggiHTML e finisce così com'è nel paragrafo.
std::string PaginaFallimento(std::string_view testoProtetto);

}  // namespace nucleo
