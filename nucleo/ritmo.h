// Il ritmo verso il limite: da quanto è cresciuto il percento di un limite dentro la sua
// finestra, l'ora in cui arriverebbe al 100 % se continuasse così. E la lettura, severa, delle
// ore d'azzeramento che l'endpoint manda ("2026-12-20T08:00:01.100000+00:00").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/limiti.h"
#include "nucleo/storico.h"

namespace nucleo {

inline constexpr std::int64_t SecondiCinqueOre = 5 * 3600;
inline constexpr std::int64_t SecondiSetteGiorni = 7 * 86400;
// Quanto tiene la storia in memoria: un giorno oltre la finestra più lunga.
inline constexpr std::int64_t SecondiDellaStoria = 8 * 86400;

// Un istante RFC 3339 completo in secondi Unix: "AAAA-MM-GGThh:mm:ss", decimali facoltativi
// (si scartano), poi "Z" o "+hh:mm"/"-hh:mm". Ogni altra forma, o un campo fuori misura, non è
// un istante.
std::optional<std::int64_t> SecondiUnixDi(std::string_view testo);

// L'ora (secondi Unix) in cui `chiave` arriva al 100 % al ritmo medio dei suoi punti dentro la
// finestra di `durata` secondi che finisce ad `azzeramento`: dal primo all'ultimo di quei punti.
// Nessuna ora con meno di due punti, con un ritmo nullo o negativo, o se il 100 % non arriva
// prima dell'azzeramento.
std::optional<std::int64_t> OraAlLimite(const Storia& storia, std::string_view chiave,
                                        std::int64_t azzeramento, std::int64_t durata);

// Riempie `AlLimite` di ogni limite con un azzeramento leggibile: cinque ore di finestra per
// "five_hour", sette giorni per le altre; `testoOra` scrive l'ora come `Aggiornato`.
void AggiungiRitmo(Limiti& limiti, const Storia& storia,
                   const std::function<std::string(std::int64_t)>& testoOra);

// Toglie dalla storia i punti più vecchi di `SecondiDellaStoria` rispetto ad `adesso`, e quelli
// più avanti di StoricoFuturo (un orologio che era sbagliato).
void AccorciaStoria(Storia& storia, std::int64_t adesso);

}  // namespace nucleo
