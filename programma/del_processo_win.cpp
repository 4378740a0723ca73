#include "programma/del_processo.h"

#include <string>

#include "nucleo/percorsi.h"
#include "sistema/utf16.h"

namespace programma {

namespace {

std::string variabile(const wchar_t* nome) {
  return sistema::Utf8DaUtf16(sistema::VariabileAmbiente(nome));
}

}  // namespace

std::string PercorsoCredenzialiDelProcesso() {
  return nucleo::PercorsoCredenzialiDa(variabile(L"CLAUDE_CONFIG_DIR"), variabile(L"USERPROFILE"));
}

std::string CartellaStatoDelProcesso() {
  return nucleo::CartellaStatoWindows(variabile(L"LOCALAPPDATA"));
}

}  // namespace programma
