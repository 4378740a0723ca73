// Le sonde che solo Windows ha: Claude al lavoro secondo i processi elencati da PowerShell.
#pragma once

#include <chrono>
#include <string_view>

namespace programma {

// Quanto può durare la domanda sui processi.
inline constexpr std::chrono::milliseconds ScadenzaAttivita{15'000};

// Il testo che PowerShell esegue per elencare i processi di Claude, carattere per carattere.
inline constexpr std::string_view InterrogazioneProcessi =
    "Get-CimInstance Win32_Process | Where-Object { $_.CommandLine -like '*claude*' } | "
    "ForEach-Object { \"$($_.ProcessId)|$($_.CommandLine)\" }";

// Vero se un processo di Claude, che non sia questo programma né la domanda stessa, è al lavoro.
bool LavorandoWindowsDelProcesso();
// Come sopra, con una scadenza scelta da chi chiama: oltre la scadenza è sempre falso.
bool LavorandoWindowsEntro(std::chrono::milliseconds scadenza);

}  // namespace programma
