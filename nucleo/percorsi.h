// Percorsi di Windows e di Linux composti come testo, senza chiedere nulla al sistema: valgono
// uguali su ogni piattaforma.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nucleo {

// Il file delle credenziali di Claude Code sotto la cartella `home`:
// home\.claude\.credentials.json, ripulito da separatori doppi e da elementi "." e "..". Con `home`
// vuota il percorso è relativo alla cartella di lavoro.
std::string PercorsoCredenziali(std::string_view home);

// Il file delle credenziali di Claude Code sotto la cartella `home` di Linux:
// home/.claude/.credentials.json, con le barre in coda a `home` ridotte a una. Niente se `home`
// è vuota o relativa: un percorso preso dalla cartella corrente non è la casa di nessuno. Gli
// elementi "." e ".." restano: con i collegamenti simbolici toglierli cambierebbe il file.
std::optional<std::string> PercorsoCredenzialiPosix(std::string_view home);

// Il file delle credenziali su Windows per i valori di CLAUDE_CONFIG_DIR e di USERPROFILE: dentro
// `cartellaClaude` (.credentials.json, ripulito come sopra) se è un percorso assoluto di Windows,
// altrimenti PercorsoCredenziali(home). Un valore vuoto o relativo Claude Code non lo userebbe
// come noi: meglio la casa che una cartella presa a caso da quella di lavoro.
std::string PercorsoCredenzialiDa(std::string_view cartellaClaude, std::string_view home);

// Lo stesso su Linux: `cartellaClaude`/.credentials.json se è assoluta (barre in coda ridotte),
// altrimenti PercorsoCredenzialiPosix(home).
std::optional<std::string> PercorsoCredenzialiPosixDa(std::string_view cartellaClaude,
                                                      std::string_view home);

// Il percorso con le barre di Windows, senza separatori doppi né elementi "." e "..": il volume
// (C: o \\server\condivisione) resta com'è, ".." sopra la radice sparisce.
std::string PulisciPercorsoWindows(std::string_view percorso);

// Vero per un percorso di Windows che non dipende dalla cartella corrente: C:\... (anche con "/")
// oppure \\server\condivisione\.... "C:x", "\x" e "\\server" da solo non lo sono.
bool AssolutoWindows(std::string_view percorso);

// La cartella di stato del programma su Windows, %LOCALAPPDATA%\Ticchetto, ripulita come sopra;
// vuota se `localAppData` non è un percorso assoluto: allora il programma non tiene nulla su disco.
std::string CartellaStatoWindows(std::string_view localAppData);

// La cartella di stato su Linux: `xdgStateHome`/ticchetto se è assoluta (XDG vuole ignorato un
// valore relativo), altrimenti `home`/.local/state/ticchetto se `home` lo è; vuota se nessuno dei
// due. Barre in coda ridotte, "." e ".." lasciati come sono.
std::string CartellaStatoPosix(std::string_view xdgStateHome, std::string_view home);

// Il file `nome` dentro `cartella`, col separatore che la cartella usa già: la barra rovescia se
// ne ha una (un percorso di Windows), altrimenti "/".
std::string NellaCartella(std::string_view cartella, std::string_view nome);

// Percorsi POSIX: vero se comincia con "/"; senza le barre finali (la radice resta "/").
bool AssolutoPosix(std::string_view percorso);
std::string_view SenzaBarreFinali(std::string_view percorso);

}  // namespace nucleo
