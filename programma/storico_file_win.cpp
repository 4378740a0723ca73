#include <string>

#include "programma/percorsi.h"
#include "programma/storico_file.h"
#include "sistema/utf16.h"

namespace programma {

std::string cartellaStatoDelProcesso() {
  return CartellaStatoWindows(sistema::Utf8DaUtf16(sistema::VariabileAmbiente(L"LOCALAPPDATA")));
}

}  // namespace programma
