#include "programma/riga_di_comando_linux.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nucleo/servizio.h"

namespace programma {

namespace {

constexpr std::string_view aiuto = "--help";
constexpr std::string_view versione = "--version";
constexpr std::string_view senzaAvvio = "--senza-avvio-automatico";

nucleo::Errore errore(std::string testo) {
  return nucleo::Errore(std::move(testo));
}

}  // namespace

nucleo::Esito<RigaDiComando> LeggiRigaDiComando(const std::vector<std::string_view>& argomenti) {
  bool conAiuto = false;
  bool conVersione = false;
  bool conSenzaAvvio = false;
  for (const std::string_view a : argomenti) {
    if (a.empty()) return errore("argomento vuoto");
    bool* vista = nullptr;
    if (a == aiuto) {
      vista = &conAiuto;
    } else if (a == versione) {
      vista = &conVersione;
    } else if (a == senzaAvvio) {
      vista = &conSenzaAvvio;
    } else {
      // "--help=x": un'opzione nota a cui si è dato un valore.
      const std::string_view nome = a.substr(0, a.find('='));
      if (nome.size() < a.size() && (nome == aiuto || nome == versione || nome == senzaAvvio)) {
        return errore("l'opzione " + std::string(nome) + " non prende valori: " + std::string(a));
      }
      if (a.front() == '-') return errore("opzione sconosciuta: " + std::string(a));
      return errore("argomento inatteso: " + std::string(a));
    }
    if (*vista) return errore("l'opzione " + std::string(a) + " è data due volte");
    *vista = true;
  }
  const int quante = conAiuto + conVersione + conSenzaAvvio;
  if (quante > 1 && (conAiuto || conVersione)) {
    return errore(std::string(conAiuto ? aiuto : versione) + " va data da sola");
  }
  RigaDiComando riga;
  if (conAiuto) riga.azione = RigaDiComando::Azione::Aiuto;
  if (conVersione) riga.azione = RigaDiComando::Azione::Versione;
  riga.senzaAvvioAutomatico = conSenzaAvvio;
  return riga;
}

std::string TestoAiuto() {
  std::string testo =
      "Uso: ticchetto [--senza-avvio-automatico]\n"
      "     ticchetto --help | --version\n"
      "\n"
      "Legge il token OAuth di Claude Code, chiede una volta al minuto quanto è speso delle\n"
      "finestre di cinque ore e di sette giorni e lo pubblica in HTTP sulla porta ";
  testo.append(nucleo::TestoPorta)
      .append(
          " per il\n"
          "gadget (")
      .append(nucleo::StradaUso)
      .append("), con una pagina di stato su ")
      .append(nucleo::IndirizzoServizio("localhost"))
      .append(
          ".\n"
          "Scrive una riga per giro sull'errore standard e finisce con SIGTERM o Ctrl-C.\n"
          "\n"
          "Senza opzioni si registra per partire all'accesso: l'unità utente di systemd\n"
          "ticchetto.service o, senza systemd per l'utente, la voce XDG ticchetto.desktop.\n"
          "Installato dal pacchetto non scrive nulla: l'unità è quella del pacchetto, da\n"
          "abilitare con  systemctl --user enable --now ticchetto\n"
          "\n"
          "Opzioni:\n"
          "  --senza-avvio-automatico  gira senza registrarsi per l'avvio all'accesso\n"
          "  --help                    mostra questo aiuto ed esce\n"
          "  --version                 mostra la versione ed esce\n"
          "\n"
          "Il token si legge da $CLAUDE_CONFIG_DIR/.credentials.json se la variabile è un\n"
          "percorso assoluto, altrimenti da ~/.claude/.credentials.json.\n");
  return testo;
}

std::string TestoVersione(std::string_view numero) {
  return "ticchetto " + std::string(numero) + "\n";
}

}  // namespace programma
