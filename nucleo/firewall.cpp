#include "nucleo/firewall.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/ascii.h"
#include "nucleo/indirizzo_ip.h"
#include "nucleo/testo.h"

namespace nucleo {

namespace {

// I pezzi di un elenco separato da virgole, senza spazi ai capi; i vuoti saltati.
template <typename F>
void perOgniVoce(std::string_view elenco, F&& f) {
  while (!elenco.empty()) {
    const std::size_t virgola = elenco.find(',');
    const std::string_view voce = RifilaSpaziHTTP(elenco.substr(0, virgola));
    if (!voce.empty() && f(voce)) return;
    if (virgola == std::string_view::npos) return;
    elenco.remove_prefix(virgola + 1);
  }
}

std::optional<std::uint32_t> numero(std::string_view testo) {
  std::uint32_t n = 0;
  const auto [fine, errore] = std::from_chars(testo.data(), testo.data() + testo.size(), n);
  if (errore != std::errc{} || fine != testo.data() + testo.size() || testo.empty()) {
    return std::nullopt;
  }
  return n;
}

bool ogni(std::string_view voce) {
  return voce == "*" || UgualiSenzaMaiuscole(voce, "any");
}

bool portaCompresa(std::string_view porte, std::uint16_t porta) {
  if (RifilaSpaziHTTP(porte).empty()) return true;
  bool trovata = false;
  perOgniVoce(porte, [&](std::string_view voce) {
    const std::size_t trattino = voce.find('-');
    const auto da = numero(RifilaSpaziHTTP(voce.substr(0, trattino)));
    const auto a = trattino == std::string_view::npos
                       ? da
                       : numero(RifilaSpaziHTTP(voce.substr(trattino + 1)));
    trovata = ogni(voce) || (da && a && *da <= porta && porta <= *a);
    return trovata;
  });
  return trovata;
}

std::optional<std::uint32_t> ipv4(std::string_view testo) {
  const auto ip = AnalizzaIP(RifilaSpaziHTTP(testo));
  if (!ip) return std::nullopt;
  const auto b = ComeIPv4(*ip);
  if (!b) return std::nullopt;
  return (std::uint32_t{(*b)[0]} << 24) | (std::uint32_t{(*b)[1]} << 16) |
         (std::uint32_t{(*b)[2]} << 8) | std::uint32_t{(*b)[3]};
}

// Un intervallo IPv4 dato come indirizzo, a.b.c.d/n, a.b.c.d/maschera o a.b.c.d-e.f.g.h.
std::optional<std::array<std::uint32_t, 2>> intervallo(std::string_view voce) {
  if (const std::size_t trattino = voce.find('-'); trattino != std::string_view::npos) {
    const auto da = ipv4(voce.substr(0, trattino));
    const auto a = ipv4(voce.substr(trattino + 1));
    if (!da || !a || *da > *a) return std::nullopt;
    return std::array{*da, *a};
  }
  const std::size_t barra = voce.find('/');
  const auto base = ipv4(voce.substr(0, barra));
  if (!base) return std::nullopt;
  if (barra == std::string_view::npos) return std::array{*base, *base};
  const std::string_view dopo = RifilaSpaziHTTP(voce.substr(barra + 1));
  std::uint32_t maschera = 0;
  if (const auto bit = numero(dopo)) {
    if (*bit > 32) return std::nullopt;
    maschera = *bit == 0 ? 0 : ~std::uint32_t{0} << (32 - *bit);
  } else if (const auto m = ipv4(dopo)) {
    maschera = *m;
  } else {
    return std::nullopt;
  }
  return std::array{*base & maschera, (*base & maschera) | ~maschera};
}

// Gli spazi privati in cui vive un gadget di casa: 10/8, 172.16/12, 192.168/16.
constexpr std::array<std::array<std::uint32_t, 2>, 3> SpaziPrivati{{
    {0x0A000000U, 0x0AFFFFFFU},
    {0xAC100000U, 0xAC1FFFFFU},
    {0xC0A80000U, 0xC0A8FFFFU},
}};

// Vero se fra gli indirizzi remoti della regola può esserci un gadget della rete di casa.
bool remotiComprendonoIlGadget(std::string_view remoti) {
  if (RifilaSpaziHTTP(remoti).empty()) return true;
  bool comprende = false;
  perOgniVoce(remoti, [&](std::string_view voce) {
    if (ogni(voce) || UgualiSenzaMaiuscole(voce, "localsubnet")) {
      comprende = true;
    } else if (const auto i = intervallo(voce)) {
      comprende = std::any_of(SpaziPrivati.begin(), SpaziPrivati.end(),
                              [&](const auto& s) { return (*i)[0] <= s[1] && s[0] <= (*i)[1]; });
    }
    return comprende;
  });
  return comprende;
}

// Un percorso di Windows nella forma in cui due scritture dello stesso file coincidono.
std::string percorsoNormale(std::string_view percorso) {
  std::string p = Minuscolo(percorso);
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

enum class Verdetto { Spento, Permesso, Sconosciuto, Bloccato };  // dal meno al più severo

Verdetto giudicaProfilo(const ProfiloFirewall& profilo, const FattiFirewall& fatti) {
  if (!profilo.acceso) return Verdetto::Sconosciuto;
  if (!*profilo.acceso) return Verdetto::Spento;
  if (profilo.bloccaTutto.value_or(false)) return Verdetto::Bloccato;
  if (!fatti.regole) return Verdetto::Sconosciuto;
  bool permette = false;
  for (const RegolaFirewall& r : *fatti.regole) {
    if (!r.abilitata || (r.profili & profilo.tipo) == 0) continue;
    if (!RegolaRiguardaIlServizio(r, fatti) || !remotiComprendonoIlGadget(r.indirizziRemoti)) {
      continue;
    }
    // Il blocco vince sul permesso, in qualunque ordine stiano le regole.
    if (!r.permette) return Verdetto::Bloccato;
    permette = true;
  }
  // Senza la risposta su "blocca tutto" un permesso non basta.
  if (!profilo.bloccaTutto) return Verdetto::Sconosciuto;
  if (permette) return Verdetto::Permesso;
  if (!profilo.entrataPermessa) return Verdetto::Sconosciuto;
  return *profilo.entrataPermessa ? Verdetto::Permesso : Verdetto::Bloccato;
}

std::string parola(Verdetto v) {
  switch (v) {
    case Verdetto::Spento:
      return "spento";
    case Verdetto::Permesso:
      return "permesso";
    case Verdetto::Bloccato:
      return "bloccato";
    case Verdetto::Sconosciuto:
      break;
  }
  return "sconosciuto";
}

std::string rete(const std::vector<CategoriaRete>& reti) {
  const auto presente = [&](CategoriaRete c) {
    return std::find(reti.begin(), reti.end(), c) != reti.end();
  };
  if (presente(CategoriaRete::Pubblica)) return "pubblica";
  if (presente(CategoriaRete::Privata)) return "privata";
  if (presente(CategoriaRete::Dominio)) return "dominio";
  return "";
}

}  // namespace

std::string EspandiVariabili(std::string_view testo, const AmbienteFirewall& ambiente) {
  std::string uscita;
  uscita.reserve(testo.size());
  while (!testo.empty()) {
    const std::size_t apre = testo.find('%');
    const std::size_t chiude = apre == std::string_view::npos ? apre : testo.find('%', apre + 1);
    if (chiude == std::string_view::npos) break;
    const std::string_view nome = testo.substr(apre + 1, chiude - apre - 1);
    const auto trovato = std::find_if(ambiente.begin(), ambiente.end(), [&](const auto& v) {
      return !nome.empty() && UgualiSenzaMaiuscole(v.first, nome);
    });
    uscita += testo.substr(0, apre);
    if (trovato == ambiente.end()) {
      // Il secondo % può aprire il nome che segue.
      uscita += testo.substr(apre, chiude - apre);
      testo.remove_prefix(chiude);
    } else {
      uscita += trovato->second;
      testo.remove_prefix(chiude + 1);
    }
  }
  uscita += testo;
  return uscita;
}

bool RegolaRiguardaIlServizio(const RegolaFirewall& regola, const FattiFirewall& fatti) {
  if (!regola.servizio.empty()) return false;
  if (!regola.applicazione.empty() &&
      percorsoNormale(EspandiVariabili(regola.applicazione, fatti.ambiente)) !=
          percorsoNormale(fatti.programma)) {
    return false;
  }
  if (regola.protocollo == ProtocolloQualunque) return true;
  return regola.protocollo == ProtocolloTCP && portaCompresa(regola.porteLocali, fatti.porta);
}

StatoFirewall GiudicaFirewall(const FattiFirewall& fatti) {
  StatoFirewall stato{"sconosciuto", rete(fatti.reti)};
  std::optional<std::int32_t> daGiudicare = fatti.profiliCorrenti;
  if (!fatti.reti.empty()) {
    daGiudicare = 0;
    for (const CategoriaRete c : fatti.reti) {
      *daGiudicare |= c == CategoriaRete::Dominio   ? ProfiloDominio
                      : c == CategoriaRete::Privata ? ProfiloPrivato
                                                    : ProfiloPubblico;
    }
  }
  if (!daGiudicare || (*daGiudicare & ProfiliTutti) == 0) return stato;
  Verdetto peggiore = Verdetto::Spento;
  for (int i = 0; i < 31; ++i) {
    const std::int32_t bit = std::int32_t{1} << i;
    if ((*daGiudicare & bit) == 0) continue;
    const auto profilo = std::find_if(fatti.profili.begin(), fatti.profili.end(),
                                      [&](const ProfiloFirewall& p) { return p.tipo == bit; });
    const Verdetto v =
        profilo == fatti.profili.end() ? Verdetto::Sconosciuto : giudicaProfilo(*profilo, fatti);
    peggiore = std::max(peggiore, v);
  }
  stato.parola = parola(peggiore);
  return stato;
}

}  // namespace nucleo
