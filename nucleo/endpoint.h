// I due contatti col mondo sulla strada dei numeri d'uso: il token d'accesso dal file
// credenziali di Claude Code e una domanda all'endpoint d'uso OAuth. Nessuno stato, nessun
// nuovo tentativo: cosa vuol dire ogni esito lo decide il motore.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/client_http.h"
#include "nucleo/risposta.h"

namespace nucleo {

// Chi legge un file intero dal suo percorso UTF-8, come lo sa fare chi parla col sistema: il
// testo; nessun testo se non esiste il file o una cartella del suo percorso; o il guasto, detto
// dal sistema.
using LettoreFile = std::function<Esito<std::optional<std::string>>(std::string_view percorso)>;

// Legge con `leggi` il token dal file credenziali al percorso dato (UTF-8): un token non vuoto,
// o l'errore.
Esito<std::string> LeggiChiave(std::string_view percorso, const LettoreFile& leggi);

// Chiede l'uso all'endpoint con un GET e le tre intestazioni del caso. La risposta c'è solo con
// lo stato 200, un corpo decodificabile e almeno una delle due finestre nominata (anche null:
// una finestra null o senza `resets_at` è una finestra non cominciata) o, senza nessuna delle
// due, data dalla voce `session` o `weekly_all` della lista `limits`; per gli altri stati
// `suggerimento` viene dal primo Retry-After, mai negativo, e il corpo non si legge.
EsitoChiedi ChiediUso(ClientHTTP& client, std::string_view url, std::string_view chiave,
                      std::string_view versione);

}  // namespace nucleo
