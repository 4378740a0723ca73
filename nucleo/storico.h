// La storia delle percentuali: un punto per ogni giro riuscito, con l'ora del giro e il percento
// di ciascun limite per chiave. Il ritmo verso il limite si calcola da qui; il file che la
// conserva fra un avvio e l'altro lo tiene il programma, con le righe e la regola di
// compattazione scritte qui.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nucleo {

// Un giro riuscito: l'ora in secondi Unix (UTC) e, per ogni limite, la sua chiave (quella di
// /limiti.json: "five_hour", "seven_day", "seven_day_sonnet", "weekly_scoped:<nome>"…) col
// percento arrotondato, nell'ordine in cui il documento dei limiti li elenca.
struct Punto {
  std::int64_t Ora = 0;
  std::vector<std::pair<std::string, std::int64_t>> Percento;
  bool operator==(const Punto&) const = default;
};

// I punti dal più vecchio al più recente.
using Storia = std::vector<Punto>;

// Quel che si tiene: ogni punto delle ultime 6 ore (età fino a 6 ore comprese), più indietro il
// primo punto di ogni quarto d'ora (i quarti contati dall'epoca Unix, uguali per tutti i
// giri), e niente oltre gli 8 giorni (età oltre 8 giorni esatti).
inline constexpr std::int64_t StoricoFitto = 6 * 3600;
inline constexpr std::int64_t PassoStoricoRado = 15 * 60;
inline constexpr std::int64_t StoricoMassimo = 8 * 86400;

// Un punto più avanti di così rispetto ad adesso viene da un orologio che era sbagliato: non
// si tiene, o falserebbe il ritmo per giorni.
inline constexpr std::int64_t StoricoFuturo = 5 * 60;

// Le ore che un punto può avere: dal 2000 al 9999 compresi. Fuori non c'è un giro vero, e ogni
// conto sulle ore resta lontano dai limiti dell'intero e di <chrono>.
inline constexpr std::int64_t OraMinimaStorico = 946684800;      // 2000-01-01T00:00:00Z
inline constexpr std::int64_t OraMassimaStorico = 253402300799;  // 9999-12-31T23:59:59Z

// La storia compattata all'ora `adesso` (secondi Unix, portata dentro le ore possibili), in
// ordine d'ora (a ora uguale quello d'arrivo), senza i punti fuori dalle ore possibili né quelli
// più avanti di StoricoFuturo. Compattare a ogni giro dà la stessa storia che compattare una
// volta sola alla fine: per questo il file può tenere qualche riga in più e compattarsi di rado.
Storia Compatta(Storia storia, std::int64_t adesso);

// L'istante di `secondi` Unix sull'orologio di sistema, fermato ai suoi estremi: i nanosecondi
// di un intero a 64 bit finiscono nel 2262.
std::chrono::system_clock::time_point IstanteDi(std::int64_t secondi);

// Una riga del file: un oggetto JSON, {"ora":<secondi>,"percento":{"<chiave>":<intero>,…}}, e
// un a capo. Una riga si scrive intera con una sola scrittura; la rilegge
// DecodificaRigaStorico (nucleo/json_lettore.h).
std::string RigaStorico(const Punto& punto);

// Il testo intero del file letto riga per riga: una riga rotta o illeggibile si salta, le vicine
// restano. `scartate` conta le righe non vuote saltate; `aCapoInFondo` è falso se il testo non
// vuoto non finisce con un a capo (l'ultima scrittura si è interrotta: chi aggiunge deve
// cominciare con un a capo, o la sua riga si attaccherebbe a quella rotta).
struct StoriaLetta {
  Storia punti;
  std::size_t scartate = 0;
  bool aCapoInFondo = true;
};
StoriaLetta LeggiStoria(std::string_view testo);

// Il documento di /storico.json: {"punti":[{"ora":…,"<chiave>":<intero>,…},…]} dal più vecchio
// al più recente, con `ora` scritta da `testoOra` (il testo di `aggiornato`: l'ora locale la sa
// lo strato del programma), un a capo in fondo.
std::string DocumentoStorico(const Storia& storia,
                             const std::function<std::string(std::int64_t ora)>& testoOra);

}  // namespace nucleo
