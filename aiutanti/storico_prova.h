// I punti delle prove dello storico: il percento di ogni limite si ricava dall'ora, così chi
// rilegge il file sa dire se un punto è arrivato intero.
#pragma once

#include <cstdint>

#include "nucleo/storico.h"

namespace prova {

// I quattro limiti della risposta d'esempio dell'endpoint, con percenti che cambiano a ogni
// minuto.
inline nucleo::Punto PuntoDiProva(std::int64_t ora) {
  const std::int64_t minuto = ora / 60;
  return nucleo::Punto{ora,
                       {{"five_hour", minuto % 101},
                        {"seven_day", minuto / 7 % 101},
                        {"seven_day_sonnet", minuto / 60 % 101},
                        {"weekly_scoped:Fable", minuto / 30 % 101}}};
}

}  // namespace prova
