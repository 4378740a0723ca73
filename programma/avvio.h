// L'avvio del programma e la sua faccia sul desktop: una copia sola per sessione, il browser
// sulla pagina di stato a ogni partenza, la barra col menu di tre voci.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace programma {

// La pagina di stato e quella di disinstallazione, sul PC stesso.
std::string IndirizzoPaginaStato();
std::string IndirizzoDisinstalla();

// Il mutex con nome che tiene una copia sola per sessione dell'utente.
inline constexpr wchar_t NomeMutexUnaCopia[] = L"Local\\Ticchetto-una-copia";
// Ogni quanto si riprova la porta quando non si lega.
inline constexpr std::chrono::seconds PausaPorta{2};
// Il suggerimento dell'icona quando si serve, e mentre la porta non è ancora nostra.
inline constexpr std::string_view SuggerimentoBarra = "Ticchetto";
std::string SuggerimentoPortaOccupata();

// Il resto della riga di "cmd" che apre `url` col programma predefinito: /c start "" url.
// Il titolo vuoto fra virgolette è il primo argomento di start; l'URL non ha blank né virgolette.
std::string RigaBrowser(std::string_view url);

// Apre `url` nel browser predefinito con un cmd nascosto, senza aspettarlo; ogni fallimento
// è ignorato.
void apriBrowser(std::string_view url);

// Il programma intero: torna solo se un'altra copia gira già nella sessione (dopo aver aperto
// la sua pagina di stato) o quando la barra ha finito. Se la porta non si lega il programma
// gira lo stesso, riprova ogni PausaPorta e lo dice nel suggerimento dell'icona.
int avvia();

}  // namespace programma
