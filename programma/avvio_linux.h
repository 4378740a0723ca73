// Le operazioni dell'avvio che solo Linux ha: la sessione grafica per il browser, le parole delle
// pagine e il registro sull'errore standard.
#pragma once

#include <string_view>

#include "nucleo/pagine.h"

namespace programma {

// Vero in una sessione grafica: DISPLAY o WAYLAND_DISPLAY impostata e non vuota. Un servizio
// di systemd senza sessione non ne ha.
bool SessioneGrafica(std::string_view display, std::string_view waylandDisplay);

// Le parole delle pagine su Linux, col percorso vero dell'eseguibile in corso: quello che la
// disinstallazione cancella.
nucleo::ParolePiattaforma ParoleLinuxDelProcesso();

// Scrive `riga` e un a capo sull'errore standard con una scrittura sola, così le righe di più
// thread non si mescolano; per un servizio di systemd le tiene il journal dell'utente.
void ScriviRegistroDelProcesso(std::string_view riga);

}  // namespace programma
