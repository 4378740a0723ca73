// Quel che l'icona nella barra dice da sola: il suggerimento col suo stato e i numeri, e se
// chiede attenzione. E il taglio dei testi per i campi a misura fissa di Windows, contati in
// unità UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nucleo/documenti.h"
#include "nucleo/limiti.h"

namespace nucleo {

// Le unità UTF-16 dei campi dell'icona, terminatore escluso: suggerimento, titolo e testo del
// fumetto.
inline constexpr std::size_t UnitaSuggerimento = 127;
inline constexpr std::size_t UnitaTitoloFumetto = 63;
inline constexpr std::size_t UnitaTestoFumetto = 255;

// "Ticchetto — sessione 19%, settimana 45%" nello stato "ok"; in ogni altro "Ticchetto — " e il
// titolo della pagina di stato senza pittogramma, con " (ultimi numeri: 19%, 45%)" se i numeri
// ci sono. Credenziali che mancano vincono su ogni stato, come nella pagina. Sta sempre in
// UnitaSuggerimento.
std::string Suggerimento(const Uso& uso, bool credenzialiTrovate);

// L'icona col segno d'attenzione: uno stato che la pagina mostra come problema, o un limite al
// 95% o più.
bool ChiedeAttenzione(const Uso& uso, bool credenzialiTrovate, const Limiti& limiti);
inline constexpr std::int64_t PercentoAttenzione = 95;

// `testo` se in UTF-16 sta in `unita` unità; altrimenti il suo inizio più lungo che ci sta con
// "…" in fondo, tagliato fra due caratteri interi (mai in mezzo a una sequenza UTF-8 né a una
// coppia surrogata). Un byte che non è UTF-8 valido conta come un carattere, U+FFFD.
std::string TagliaUtf16(std::string_view testo, std::size_t unita);

}  // namespace nucleo
