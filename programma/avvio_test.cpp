#include "programma/avvio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nucleo/errore.h"

namespace programma {
namespace {

// I testi che nominano la porta la prendono dal nucleo: qui si vedono per intero.
TEST(Avvio, IndirizziETestiDellaPorta) {
  EXPECT_EQ(IndirizzoPaginaStato(), "http://localhost:8787");
  EXPECT_EQ(IndirizzoDisinstalla(), "http://localhost:8787/disinstalla");
  EXPECT_EQ(SuggerimentoPortaOccupata(),
            "Ticchetto: la porta 8787 non è ancora libera, riprovo ogni 2 secondi");
}

// Operazioni che annotano ogni chiamata; quelle che l'avvio non deve toccare lasciano un segno
// che la prova vede.
struct Annotazioni {
  std::vector<std::string> browser;
  std::vector<std::string> registro;
  std::vector<std::string> fuoriLuogo;
};

OperazioniAvvio operazioniAnnotate(Annotazioni& n, const nucleo::Esito<bool>& copia) {
  OperazioniAvvio op;
  op.Prepara = [&n] { n.fuoriLuogo.push_back("Prepara"); };
  op.PrendiUnaCopia = [copia] { return copia; };
  op.ApriBrowser = [&n](std::string_view url) { n.browser.emplace_back(url); };
  op.RegistraAvvio = [&n] { n.fuoriLuogo.push_back("RegistraAvvio"); };
  op.Disinstalla = [&n] {
    n.fuoriLuogo.push_back("Disinstalla");
    return nucleo::ForseErrore();
  };
  op.Parole = [&n] {
    n.fuoriLuogo.push_back("Parole");
    return nucleo::ParoleWindows();
  };
  op.Lavorando = [&n] {
    n.fuoriLuogo.push_back("Lavorando");
    return false;
  };
  op.NuovoClient = [&n](std::chrono::milliseconds, const std::string&) {
    n.fuoriLuogo.push_back("NuovoClient");
    return std::unique_ptr<nucleo::ClientHTTP>();
  };
  op.Registro = [&n](const std::string& riga) { n.registro.push_back(riga); };
  op.MostraPorta = [&n](bool) { n.fuoriLuogo.push_back("MostraPorta"); };
  op.AspettaLaFine = [&n](const std::function<void()>&) {
    n.fuoriLuogo.push_back("AspettaLaFine");
  };
  op.Termina = [&n](int) { n.fuoriLuogo.push_back("Termina"); };
  return op;
}

// Un'altra copia tiene il segno: si apre la sua pagina, lo si scrive e si torna subito, prima
// della porta, del server, del ciclo e dell'avvio automatico. Prepara è l'unica altra
// operazione, e viene prima del segno.
TEST(Avvio, UnAltraCopiaApreLaSuaPaginaEBasta) {
  Annotazioni n;
  EXPECT_EQ(AvviaCon({"https://localhost:1/api/oauth/usage", {}}, operazioniAnnotate(n, false)), 0);
  EXPECT_EQ(n.browser, std::vector<std::string>{"http://localhost:8787"});
  EXPECT_EQ(n.fuoriLuogo, std::vector<std::string>{"Prepara"});
  EXPECT_EQ(n.registro,
            std::vector<std::string>{"un'altra copia del Ticchetto gira già: la sua pagina è "
                                     "http://localhost:8787"});
}

}  // namespace
}  // namespace programma
