// Quando avvisare l'utente: un limite che arriva all'80 o al 95 % nella sua finestra, la chiave di
// Claude che scade. Nient'altro (un blocco temporaneo o la rete che manca non gli chiedono
// nulla). I percenti di prima vengono dalla storia dei giri riusciti, che il programma tiene da
// un avvio all'altro: un riavvio non ripete un avviso e non ne perde uno. I testi dicono le ore
// come le schede della pagina di stato.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/avviso.h"
#include "nucleo/limiti.h"
#include "nucleo/ora.h"
#include "nucleo/storico.h"

namespace nucleo {

inline constexpr std::int64_t SogliaAvviso = 80;
inline constexpr std::int64_t SogliaAvvisoGrave = 95;

// L'avviso della chiave scaduta: il titolo e l'aiuto della pagina di stato per quello stato.
inline constexpr std::string_view TitoloAvvisoChiave = "Chiave di Claude scaduta";
inline constexpr std::string_view AiutoChiaveScaduta =
    "Apri Claude Code e fagli una domanda qualsiasi: la chiave si rinnova da sola.";

// Scompone un istante (secondi Unix) nell'ora locale.
using OraLocaleDi = std::function<OraScomposta(std::int64_t secondi)>;

// Un giro, per gli avvisi: i punti dei giri riusciti prima di lui (dal più vecchio), i suoi
// limiti se è riuscito (col ritmo già calcolato), la sua parola di stato e l'ora di adesso.
struct GiroDegliAvvisi {
  std::span<const Punto> prima;
  const Limiti* limiti = nullptr;
  std::string_view stato;
  std::int64_t adesso = 0;
  OraLocaleDi oraLocale;
};

// Gli avvisi da dare dopo il giro, nell'ordine dei limiti:
// - un limite arriva a SogliaAvviso o a SogliaAvvisoGrave mentre nei giri di prima della stessa
//   finestra stava sotto: un avviso solo, per la soglia più alta passata ("grave" al 95 %). I
//   giri di prima della finestra sono i punti presi dal suo inizio (l'azzeramento meno la sua
//   durata, come per il ritmo); con l'azzeramento ignoto, l'ultimo giro che nomina il limite.
//   I giri di una finestra già finita valgono come zero. Un limite che nessun giro di prima
//   nomina (il primo giro in assoluto, un limite appena comparso) non avvisa;
// - la parola di stato è "chiave_scaduta" e `chiaveDetta` è falso: l'avviso grave della chiave,
//   e `chiaveDetta` diventa vero; un giro riuscito lo rimette a falso. Chi chiama lo tiene da un
//   giro all'altro (all'avvio falso).
std::vector<Avviso> AvvisiDelGiro(const GiroDegliAvvisi& giro, bool& chiaveDetta);

// Il giorno di `quando` detto da chi guarda `adesso`, come la pagina: "oggi", "domani",
// "domenica 20 dicembre".
std::string GiornoDetto(const OraScomposta& quando, const OraScomposta& adesso);

}  // namespace nucleo
