// L'icona del programma: i byte di ticchetto.ico, il ragno arancione a 16, 32 e 48 pixel
// (tre PNG in quest'ordine), generati da genera_icona.py a partire da ragno.txt; e quelli di
// ticchetto_attenzione.ico, lo stesso ragno col bollo rosso d'attenzione in basso a destra.
#pragma once

#include <cstdint>
#include <span>

namespace risorse {

std::span<const std::uint8_t> IconaICO();
std::span<const std::uint8_t> IconaAttenzioneICO();

}  // namespace risorse
