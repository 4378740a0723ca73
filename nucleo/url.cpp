#include "nucleo/url.h"

#include <string>

#include "nucleo/ascii.h"
#include "nucleo/indirizzo_ip.h"

namespace nucleo {
namespace {

// Spazi, controlli, barre rovesce e byte non ASCII non stanno in un URL che spediamo.
bool caratteriAmmessi(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '\\') return false;
  }
  return true;
}

bool tutteCifre(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!CifraASCII(c)) return false;
  }
  return true;
}

// Un host scritto come IPv4: solo la forma a quattro numeri decimali senza zeri in testa. Le
// altre (127.1, 0x7f.1) i risolutori le prendono per indirizzi e ingannerebbero il confronto
// degli host: per questo un'ultima etichetta numerica non fa un nome (sotto).
bool ipv4(std::string_view s) {
  const auto ip = AnalizzaIP(s);
  return ip && ip->ScrittoIPv4;
}

// Quel che sta fra le parentesi quadre: un IPv6, senza zona.
bool ipv6(std::string_view s) {
  const auto ip = AnalizzaIP(s);
  return ip && !ip->ScrittoIPv4;
}

// L'ultima etichetta numerica (decimale o 0x...) fa dell'host un indirizzo, come per i browser.
bool sembraNumero(std::string_view etichetta) {
  if (tutteCifre(etichetta)) return true;
  if (etichetta.size() < 2 || etichetta[0] != '0' || MinuscolaASCII(etichetta[1]) != 'x')
    return false;
  for (char c : etichetta.substr(2)) {
    if (ValoreEsadecimale(c) < 0) return false;
  }
  return true;
}

bool nomeHost(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::string_view ultima;
  while (true) {
    const auto punto = s.find('.');
    const auto etichetta = s.substr(0, punto);
    if (etichetta.empty() || etichetta.size() > 63) return false;
    for (char c : etichetta) {
      if (!LetteraASCII(c) && !CifraASCII(c) && c != '-' && c != '_') return false;
    }
    ultima = etichetta;
    if (punto == std::string_view::npos) break;
    s.remove_prefix(punto + 1);
  }
  return !sembraNumero(ultima);
}

std::optional<std::uint16_t> porta(std::string_view s) {
  if (!tutteCifre(s) || s.size() > 5) return std::nullopt;
  const int n = std::stoi(std::string(s));
  if (n < 1 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

std::uint16_t portaDelloSchema(std::string_view schema) {
  return schema == "https" ? 443 : 80;
}

// Toglie i segmenti "." e ".." da un percorso assoluto, come nella risoluzione dei riferimenti.
std::string togliPunti(std::string in) {
  std::string out;
  auto togliUltimo = [&out] {
    const auto barra = out.rfind('/');
    out.erase(barra == std::string::npos ? 0 : barra);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.erase(0, 3);
      togliUltimo();
    } else if (in == "/..") {
      in = "/";
      togliUltimo();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const auto fine = in.find('/', 1);
      out += in.substr(0, fine);
      in.erase(0, fine);
    }
  }
  return out.empty() ? "/" : out;
}

}  // namespace

bool URL::HostIP() const {
  if (host.starts_with("[")) return true;
  return ipv4(host);
}

std::string URL::Testo() const {
  std::string t = schema;
  t.append("://").append(host);
  if (porta != portaDelloSchema(schema)) t.append(":").append(std::to_string(porta));
  return t.append(percorso);
}

std::optional<URL> AnalizzaURL(std::string_view testo) {
  if (!caratteriAmmessi(testo)) return std::nullopt;
  const auto separatore = testo.find("://");
  if (separatore == std::string_view::npos) return std::nullopt;
  URL url;
  for (char c : testo.substr(0, separatore))
    url.schema += MinuscolaASCII(c);
  if (url.schema != "http" && url.schema != "https") return std::nullopt;

  const auto resto = testo.substr(separatore + 3);
  const auto fineAutorita = resto.find_first_of("/?#");
  const auto autorita = resto.substr(0, fineAutorita);
  auto coda =
      fineAutorita == std::string_view::npos ? std::string_view() : resto.substr(fineAutorita);
  if (autorita.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host, testoPorta;
  bool conPorta = false;
  if (autorita.starts_with("[")) {
    const auto chiusa = autorita.find(']');
    if (chiusa == std::string_view::npos || !ipv6(autorita.substr(1, chiusa - 1))) {
      return std::nullopt;
    }
    host = autorita.substr(0, chiusa + 1);
    const auto dopo = autorita.substr(chiusa + 1);
    if (!dopo.empty()) {
      if (dopo[0] != ':') return std::nullopt;
      conPorta = true;
      testoPorta = dopo.substr(1);
    }
  } else {
    const auto duepunti = autorita.find(':');
    host = autorita.substr(0, duepunti);
    if (duepunti != std::string_view::npos) {
      conPorta = true;
      testoPorta = autorita.substr(duepunti + 1);
    }
    if (!ipv4(host) && !nomeHost(host)) return std::nullopt;
  }
  for (char c : host)
    url.host += MinuscolaASCII(c);

  url.porta = portaDelloSchema(url.schema);
  if (conPorta) {
    const auto p = porta(testoPorta);
    if (!p) return std::nullopt;
    url.porta = *p;
  }

  coda = coda.substr(0, coda.find('#'));
  if (coda.empty() || coda[0] == '?') url.percorso.push_back('/');
  url.percorso.append(coda);
  return url;
}

std::optional<URL> RisolviRinvio(const URL& attuale, std::string_view location) {
  location = RifilaSpaziHTTP(location);
  if (location.empty() || !caratteriAmmessi(location)) return std::nullopt;

  // Con uno schema davanti è un URL assoluto.
  if (LetteraASCII(location[0])) {
    std::size_t i = 1;
    while (i < location.size() &&
           (LetteraASCII(location[i]) || CifraASCII(location[i]) || location[i] == '+' ||
            location[i] == '-' || location[i] == '.')) {
      ++i;
    }
    if (i < location.size() && location[i] == ':') return AnalizzaURL(location);
  }
  if (location.starts_with("//")) return AnalizzaURL(attuale.schema + ":" + std::string(location));

  location = location.substr(0, location.find('#'));
  const auto domanda = location.find('?');
  const auto percorso = location.substr(0, domanda);
  const auto query =
      domanda == std::string_view::npos ? std::string_view() : location.substr(domanda);

  const std::string_view base = attuale.percorso;
  const auto domandaBase = base.find('?');
  const auto percorsoBase = base.substr(0, domandaBase);
  const auto queryBase =
      domandaBase == std::string_view::npos ? std::string_view() : base.substr(domandaBase);

  URL nuovo = attuale;
  if (percorso.empty()) {
    nuovo.percorso = std::string(percorsoBase) +
                     std::string(domanda == std::string_view::npos ? queryBase : query);
  } else if (percorso[0] == '/') {
    nuovo.percorso = togliPunti(std::string(percorso)) + std::string(query);
  } else {
    const auto cartella = percorsoBase.substr(0, percorsoBase.rfind('/') + 1);
    nuovo.percorso = togliPunti(std::string(cartella) + std::string(percorso)) + std::string(query);
  }
  return nuovo;
}

}  // namespace nucleo
