#include "programma/sonde.h"

#include "nucleo/schede.h"
#include "nucleo/servizio.h"
#include "programma/del_processo.h"
#include "sistema/file.h"

namespace programma {

namespace {

// Una fra le note risolutrici DNS pubbliche: qualunque indirizzo fuori dalle reti locali
// raggiunto per la strada predefinita servirebbe allo stesso modo.
constexpr std::string_view indirizzoPubblico = "8.8.8.8";

}  // namespace

std::string VersioneClaudeDelProcesso() {
  return VersioneClaudeEntro(ScadenzaVersione);
}

std::string IpDiUscitaDelProcesso() {
  return IpDiUscitaVerso(indirizzoPubblico);
}

StatoIstantaneo StatoIstantaneoDelProcesso() {
  StatoIstantaneo stato;
  const std::string percorso = PercorsoCredenzialiDelProcesso();
  // Basta che il percorso esista, di qualunque tipo sia: nulla viene aperto né letto. Vuoto vuol
  // dire che non si sa dove sia (su Linux senza una HOME assoluta).
  stato.CredenzialiTrovate = !percorso.empty() && sistema::Esiste(percorso);
  stato.IP = nucleo::ScegliIPDaSchede(SchedeLocaliDelProcesso(), IpDiUscitaDelProcesso(),
                                      SembraVirtualeDelProcesso);
  if (!stato.IP.empty()) stato.URLGadget = nucleo::IndirizzoServizio(stato.IP, nucleo::StradaUso);
  return stato;
}

}  // namespace programma
