// La storia delle percentuali: un punto per ogni giro riuscito, con l'ora del giro e il percento
// di ciascun limite per chiave. Il ritmo verso il limite si calcola da qui; il file che la
// conserva fra un avvio e l'altro lo tiene il programma.
#pragma once

#include <cstdint>
#include <string>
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

}  // namespace nucleo
