// I testi larghi di Windows: le conversioni fra UTF-8 (i testi del programma) e UTF-16 (le API
// di Windows) e le variabili d'ambiente lette in UTF-16. Le usano la rete (WinHTTP), il
// programma e i programmi d'aiuto delle prove: una sola copia, una sola regola per ciò che non
// è valido.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sistema {

// Ciò che non è valido diventa U+FFFD: per i testi che si mostrano o si passano al sistema.
std::wstring Utf16DaUtf8(std::string_view utf8);
std::string Utf8DaUtf16(std::wstring_view utf16);

// Vuoto se `utf8` non è UTF-8 valido: per quel che va in rete (host, percorso, intestazioni),
// dove un carattere sostituito cambierebbe la richiesta invece di fermarla.
std::optional<std::wstring> Utf16DaUtf8Stretto(std::string_view utf8);

// Il valore di una variabile d'ambiente in UTF-16, vuoto se manca.
std::wstring VariabileAmbiente(const wchar_t* nome);

}  // namespace sistema
