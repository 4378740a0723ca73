// L'avvio del programma e la sua faccia sul desktop: una copia sola per PC, il browser sulla
// pagina di stato a ogni partenza, la barra col menu di tre voci.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

inline constexpr std::uint16_t PortaServizio = 8787;
inline constexpr std::string_view IndirizzoPaginaStato = "http://localhost:8787";
inline constexpr std::string_view IndirizzoDisinstalla = "http://localhost:8787/disinstalla";

// Il resto della riga di "cmd" che apre `url` col programma predefinito: /c start "" url.
// Il titolo vuoto fra virgolette è il primo argomento di start; l'URL non ha blank né virgolette.
std::string RigaBrowser(std::string_view url);

// Apre `url` nel browser predefinito con un cmd nascosto, senza aspettarlo; ogni fallimento
// è ignorato.
void apriBrowser(std::string_view url);

// Il programma intero: torna solo se un'altra copia tiene già la porta (dopo aver aperto la
// sua pagina di stato) o quando la barra ha finito.
int Avvia();

}  // namespace pc
