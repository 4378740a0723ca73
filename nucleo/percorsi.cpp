#include "nucleo/percorsi.h"

#include <cstddef>
#include <vector>

namespace nucleo {

namespace {

bool eSeparatore(char c) {
  return c == '\\' || c == '/';
}

bool eLettera(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Lunghezza del volume in testa: "C:" oppure "\\server\condivisione"; zero se non c'è.
std::size_t lunghezzaVolume(std::string_view p) {
  if (p.size() >= 2 && eLettera(p[0]) && p[1] == ':') return 2;
  if (p.size() < 3 || !eSeparatore(p[0]) || !eSeparatore(p[1]) || eSeparatore(p[2])) return 0;
  std::size_t i = 2;
  while (i < p.size() && !eSeparatore(p[i]))
    ++i;  // il server
  if (i + 1 >= p.size() || eSeparatore(p[i + 1])) return i;
  ++i;
  while (i < p.size() && !eSeparatore(p[i]))
    ++i;  // la condivisione
  return i;
}

}  // namespace

std::string PulisciPercorsoWindows(std::string_view percorso) {
  const std::size_t lv = lunghezzaVolume(percorso);
  std::string risultato;
  for (char c : percorso.substr(0, lv))
    risultato += eSeparatore(c) ? '\\' : c;
  const std::string_view resto = percorso.substr(lv);
  const bool daRadice = !resto.empty() && eSeparatore(resto.front());

  std::vector<std::string_view> elementi;
  std::size_t inizio = 0;
  while (inizio <= resto.size()) {
    std::size_t fine = inizio;
    while (fine < resto.size() && !eSeparatore(resto[fine]))
      ++fine;
    const std::string_view e = resto.substr(inizio, fine - inizio);
    if (e == "..") {
      if (!elementi.empty() && elementi.back() != "..") {
        elementi.pop_back();
      } else if (!daRadice) {
        elementi.push_back(e);  // sopra la radice non si sale; in un percorso relativo sì
      }
    } else if (!e.empty() && e != ".") {
      elementi.push_back(e);
    }
    inizio = fine + 1;
  }

  if (daRadice) risultato += '\\';
  for (std::size_t i = 0; i < elementi.size(); ++i) {
    if (i > 0) risultato += '\\';
    risultato += elementi[i];
  }
  if (!daRadice && elementi.empty()) risultato += '.';
  return risultato;
}

std::string PercorsoCredenziali(std::string_view home) {
  constexpr std::string_view coda = ".claude\\.credentials.json";
  if (home.empty()) return PulisciPercorsoWindows(coda);
  std::string unito(home);
  // "C:" da solo è la cartella corrente di quel disco: un separatore la cambierebbe nella radice.
  if (!(unito.size() == 2 && lunghezzaVolume(unito) == 2)) unito += '\\';
  unito += coda;
  return PulisciPercorsoWindows(unito);
}

std::optional<std::string> PercorsoCredenzialiPosix(std::string_view home) {
  if (home.empty() || home.front() != '/') return std::nullopt;
  while (home.size() > 1 && home.back() == '/')
    home.remove_suffix(1);
  std::string percorso(home);
  if (percorso != "/") percorso += '/';
  percorso += ".claude/.credentials.json";
  return percorso;
}

bool AssolutoWindows(std::string_view percorso) {
  const std::size_t lv = lunghezzaVolume(percorso);
  if (lv == 2) return percorso.size() > 2 && eSeparatore(percorso[2]);
  if (lv == 0) return false;
  // Un percorso UNC vale solo con il server e la condivisione: "\\server" da solo non è un volume.
  const std::string_view volume = percorso.substr(2, lv - 2);
  const std::size_t barra = volume.find_first_of("\\/");
  return barra != std::string_view::npos && barra > 0 && barra + 1 < volume.size();
}

std::string PercorsoCredenzialiDa(std::string_view cartellaClaude, std::string_view home) {
  if (!AssolutoWindows(cartellaClaude)) return PercorsoCredenziali(home);
  std::string unito(cartellaClaude);
  unito += "\\.credentials.json";
  return PulisciPercorsoWindows(unito);
}

std::optional<std::string> PercorsoCredenzialiPosixDa(std::string_view cartellaClaude,
                                                      std::string_view home) {
  if (!AssolutoPosix(cartellaClaude)) return PercorsoCredenzialiPosix(home);
  const std::string_view cartella = SenzaBarreFinali(cartellaClaude);
  return std::string(cartella == "/" ? "" : cartella) + "/.credentials.json";
}

std::string CartellaStatoWindows(std::string_view localAppData) {
  if (!AssolutoWindows(localAppData)) return {};
  return PulisciPercorsoWindows(std::string(localAppData) + "\\Ticchetto");
}

std::string CartellaStatoPosix(std::string_view xdgStateHome, std::string_view home) {
  std::string base;
  if (AssolutoPosix(xdgStateHome)) {
    base = SenzaBarreFinali(xdgStateHome);
  } else if (AssolutoPosix(home)) {
    base = SenzaBarreFinali(home);
    if (base == "/") base.clear();
    base += "/.local/state";
  } else {
    return {};
  }
  if (base == "/") base.clear();
  return base + "/ticchetto";
}

std::string NellaCartella(std::string_view cartella, std::string_view nome) {
  const char separatore = cartella.find('\\') != std::string_view::npos ? '\\' : '/';
  std::string percorso(cartella);
  if (percorso.empty() || percorso.back() != separatore) percorso += separatore;
  percorso += nome;
  return percorso;
}

bool AssolutoPosix(std::string_view percorso) {
  return !percorso.empty() && percorso.front() == '/';
}

std::string_view SenzaBarreFinali(std::string_view percorso) {
  while (percorso.size() > 1 && percorso.back() == '/')
    percorso.remove_suffix(1);
  return percorso;
}

}  // namespace nucleo
