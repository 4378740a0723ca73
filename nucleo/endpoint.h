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

// Un file letto tutto, come lo dà chi sa parlare col sistema: il testo, oppure `mancante` (non
// esiste il file o una cartella del suo percorso), oppure il guasto detto dal sistema.
struct FileLetto {
  std::string testo;
  bool mancante = false;
  std::optional<std::string> guasto;
};

// Chi legge un file intero dal suo percorso UTF-8.
using LettoreFile = std::function<FileLetto(std::string_view percorso)>;

// Legge con `leggi` il token dal file credenziali al percorso dato (UTF-8). Dà un token non
// vuoto senza errore, oppure un testo vuoto con l'errore.
EsitoChiave LeggiChiave(std::string_view percorso, const LettoreFile& leggi);

// Chiede l'uso all'endpoint con un GET e le tre intestazioni del caso. La risposta c'è solo con
// lo stato 200, un corpo decodificabile e almeno una delle due finestre nominata (anche null:
// una finestra null o senza `resets_at` è una finestra non cominciata); per gli altri stati
// `suggerimento` viene dal primo Retry-After, mai negativo, e il corpo non si legge.
EsitoChiedi ChiediUso(ClientHTTP& client, std::string_view url, std::string_view chiave,
                      std::string_view versione);

}  // namespace nucleo
