// I percorsi di questo processo: i file e le cartelle che il programma trova dalle sue variabili
// d'ambiente. Le regole stanno in nucleo/percorsi.h; qui soltanto le variabili da cui partono,
// lette su Windows in UTF-16 (mai dalla code page ANSI).
#pragma once

#include <string>

namespace programma {

// Il file delle credenziali di Claude Code per questo processo: ".credentials.json" nella
// cartella CLAUDE_CONFIG_DIR se è un percorso assoluto, come la sceglie Claude Code stesso;
// altrimenti sotto la casa. Su Windows: PercorsoCredenzialiDa con USERPROFILE, relativo se manca
// anche quella. Su Linux: PercorsoCredenzialiPosixDa con HOME, vuoto se nessuna delle due è
// assoluta, e allora le credenziali non si trovano.
std::string PercorsoCredenzialiDelProcesso();

// La cartella di stato di questo processo: su Windows %LOCALAPPDATA%\Ticchetto, su Linux
// $XDG_STATE_HOME/ticchetto o ~/.local/state/ticchetto (CartellaStatoWindows,
// CartellaStatoPosix); vuota se l'ambiente non la dice.
std::string CartellaStatoDelProcesso();

}  // namespace programma
