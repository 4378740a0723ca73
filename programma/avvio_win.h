// Le operazioni dell'avvio che solo Windows ha: il mutex della copia unica, il suggerimento
// dell'icona e il browser attraverso cmd.
#pragma once

#include <string>
#include <string_view>

namespace programma {

// Il mutex con nome che tiene una copia sola per sessione dell'utente.
inline constexpr wchar_t NomeMutexUnaCopia[] = L"Local\\Ticchetto-una-copia";
// Il suggerimento dell'icona quando si serve.
inline constexpr std::string_view SuggerimentoBarra = "Ticchetto";

// Il resto della riga di "cmd" che apre `url` col programma predefinito: /c start "" url.
// Il titolo vuoto fra virgolette è il primo argomento di start; l'URL non ha blank né virgolette.
std::string RigaBrowser(std::string_view url);

}  // namespace programma
