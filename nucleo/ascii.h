// Le piccole regole ASCII dei protocolli (nomi d'intestazione, schemi, host, cifre
// esadecimali): niente Unicode qui, che per i testi degli utenti sta in testo.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace nucleo {

constexpr bool CifraASCII(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool LetteraASCII(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Il valore di una cifra esadecimale, maiuscola o minuscola; -1 se non lo è.
constexpr int ValoreEsadecimale(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char MinuscolaASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Uguali a meno delle maiuscole ASCII; gli altri byte devono essere identici.
constexpr bool UgualiSenzaMaiuscole(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (MinuscolaASCII(a[i]) != MinuscolaASCII(b[i])) return false;
  }
  return true;
}

// Toglie spazi e tabulazioni ai due capi, come per i valori delle intestazioni HTTP.
constexpr std::string_view RifilaSpaziHTTP(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace nucleo
