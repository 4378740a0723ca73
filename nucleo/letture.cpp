#include "nucleo/letture.h"

#include <algorithm>
#include <utility>

#include "nucleo/ascii.h"
#include "nucleo/documenti.h"
#include "nucleo/indirizzo_ip.h"

namespace nucleo {
namespace {

// L'host di "a.b.c.d:porta" o "[v6]:porta", senza parentesi; un IPv4 mappato in decimale
// puntato. Un testo senza porta resta com'è.
std::string_view hostScritto(std::string_view indirizzo) {
  if (!indirizzo.empty() && indirizzo.front() == '[') {
    indirizzo = indirizzo.substr(1, indirizzo.find(']') - 1);
  } else if (const std::size_t duePunti = indirizzo.rfind(':');
             duePunti != std::string_view::npos && indirizzo.find(':') == duePunti) {
    indirizzo = indirizzo.substr(0, duePunti);
  }
  constexpr std::string_view mappato = "::ffff:";
  if (indirizzo.size() > mappato.size() &&
      UgualiSenzaMaiuscole(indirizzo.substr(0, mappato.size()), mappato) &&
      indirizzo.find('.') != std::string_view::npos) {
    indirizzo.remove_prefix(mappato.size());
  }
  return indirizzo;
}

bool daUnaPagina(const RichiestaLocale& richiesta) {
  return std::any_of(richiesta.intestazioni.begin(), richiesta.intestazioni.end(),
                     [](const IntestazioneHTTP& i) {
                       return UgualiSenzaMaiuscole(i.nome, "Sec-Fetch-Site") ||
                              UgualiSenzaMaiuscole(i.nome, "Sec-Fetch-Mode");
                     });
}

}  // namespace

RegistroLetture::RegistroLetture(Orologio orologio) : orologio_(std::move(orologio)) {
  voci_.reserve(MassimoLetture);
}

bool RegistroLetture::annota(const RichiestaLocale& richiesta) {
  const std::string_view client = hostScritto(richiesta.indirizzoRemoto);
  const std::string_view verso = hostScritto(richiesta.indirizzoLocale);
  if (UgualiSenzaMaiuscole(client, verso) || daUnaPagina(richiesta)) return false;
  // Ogni altra forma del loopback, e un indirizzo che non si legge, non sono un gadget.
  const std::optional<IndirizzoIP> ip = AnalizzaIP(client);
  if (!ip || ELoopback(*ip)) return false;

  const auto adesso = orologio_ ? orologio_() : std::chrono::system_clock::now();
  std::lock_guard<std::mutex> lk(mu_);
  auto voce = std::find_if(voci_.begin(), voci_.end(),
                           [client](const Voce& v) { return v.lettura.IP == client; });
  if (voce == voci_.end()) {
    if (voci_.size() < MassimoLetture) {
      voce = voci_.emplace(voci_.end());
    } else {
      voce = std::min_element(voci_.begin(), voci_.end(),
                              [](const Voce& a, const Voce& b) { return a.sequenza < b.sequenza; });
      voce->lettura.Quante = 0;
    }
    voce->lettura.IP.assign(client);
  }
  if (voce->lettura.Verso != verso) voce->lettura.Verso.assign(verso);
  voce->lettura.Ora = adesso;
  ++voce->lettura.Quante;
  voce->sequenza = ++sequenza_;
  ultima_.store(std::chrono::floor<std::chrono::seconds>(adesso.time_since_epoch()).count(),
                std::memory_order_relaxed);
  return true;
}

std::vector<Lettura> RegistroLetture::Elenco() const {
  std::vector<Voce> copia;
  {
    std::lock_guard<std::mutex> lk(mu_);
    copia = voci_;
  }
  std::sort(copia.begin(), copia.end(),
            [](const Voce& a, const Voce& b) { return a.sequenza > b.sequenza; });
  std::vector<Lettura> elenco;
  elenco.reserve(copia.size());
  for (Voce& v : copia)
    elenco.push_back(std::move(v.lettura));
  return elenco;
}

std::optional<std::chrono::sys_seconds> RegistroLetture::Ultima() const {
  const std::int64_t secondi = ultima_.load(std::memory_order_relaxed);
  if (secondi == 0) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(secondi));
}

std::string DocumentoGadget(const std::vector<Lettura>& letture, std::string_view indirizzo,
                            const std::optional<StatoFirewall>& firewall,
                            const OraLocale& oraLocale) {
  auto facoltativa = [](std::string& d, const std::optional<std::string_view>& testo) {
    if (testo && !testo->empty()) {
      ScriviStringaJSON(d, *testo);
    } else {
      d += "null";
    }
  };
  std::string d;
  d.reserve(96 + 96 * letture.size());
  d += "{\"letture\":[";
  for (std::size_t i = 0; i < letture.size(); ++i) {
    const Lettura& l = letture[i];
    if (i > 0) d += ',';
    d += "{\"ip\":";
    ScriviStringaJSON(d, l.IP);
    d += ",\"verso\":";
    ScriviStringaJSON(d, l.Verso);
    d += ",\"ora\":";
    ScriviStringaJSON(d, TestoAdesso(oraLocale(l.Ora)));
    d += ",\"quante\":";
    d += std::to_string(l.Quante);
    d += '}';
  }
  d += "],\"indirizzo\":";
  ScriviStringaJSON(d, indirizzo);
  d += ",\"firewall\":";
  facoltativa(d, firewall ? std::optional<std::string_view>(firewall->parola) : std::nullopt);
  d += ",\"rete\":";
  facoltativa(d, firewall ? std::optional<std::string_view>(firewall->rete) : std::nullopt);
  d += "}\n";
  return d;
}

}  // namespace nucleo
