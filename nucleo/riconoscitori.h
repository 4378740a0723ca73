// Riconoscitori puri per ciò che le sonde raccolgono, uguali sulle due piattaforme: la versione
// di Claude Code dall'uscita di `claude --version`, e se Claude Code sta lavorando su questo PC
// dalle righe "pid|riga di comando" (su Windows da PowerShell, su Linux da /proc). Non avviano
// processi e non falliscono mai.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nucleo {

// La versione di ripiego, quando l'uscita non comincia con una versione.
inline constexpr std::string_view VersioneDiRipiego = "2.0.0";

// Il primo campo (separato da spazio bianco Unicode) dell'uscita, se comincia con una cifra
// ASCII; altrimenti VersioneDiRipiego. Mai vuota.
std::string EstraiVersione(std::string_view uscita);

// Vero appena una riga "pid|riga di comando", in ordine, mostra Claude al lavoro: escluse le
// righe senza barra, quelle del processo stesso (pid uguale byte per byte) e quelle che
// nominano il programma o l'interrogazione dei processi di Windows (Get-CimInstance).
bool FiltraProcessi(const std::vector<std::string>& righe, std::int64_t pidProprio);

}  // namespace nucleo
