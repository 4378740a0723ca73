// L'icona del programma: i byte di ticchetto.ico, il ragno arancione a 16, 32 e 48 pixel
// (tre PNG in quest'ordine), generati da genera_icona.py a partire da ragno.txt.
#pragma once

#include <cstdint>
#include <span>

namespace risorse {

std::span<const std::uint8_t> IconaICO();

}  // namespace risorse
