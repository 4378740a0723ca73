// I testi larghi di Windows: le conversioni fra UTF-8 (i testi del programma) e UTF-16 (le API
// di Windows) e le variabili d'ambiente lette in UTF-16. Ciò che non è valido diventa U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace programma {

std::wstring Utf16DaUtf8(std::string_view utf8);
std::string Utf8DaUtf16(std::wstring_view utf16);

// Il valore di una variabile d'ambiente in UTF-16, vuoto se manca.
std::wstring VariabileAmbiente(const wchar_t* nome);

}  // namespace programma
