// Lettura rigorosa dei testi d'indirizzo IP, scritta qui perché inet_pton non segue le stesse
// regole su ogni sistema. IPv4 solo in decimale puntato con quattro campi senza zeri iniziali;
// IPv6 nelle forme testuali della RFC 4291, senza zona, parentesi o spazi.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nucleo {

// Un indirizzo letto: sempre 16 byte; un IPv4 puntato vi sta nella forma ::ffff:a.b.c.d.
struct IndirizzoIP {
  std::array<std::uint8_t, 16> Byte{};
  bool ScrittoIPv4 = false;  // vero se il testo era in decimale puntato
  bool operator==(const IndirizzoIP&) const = default;
};

// Legge il testo intero; qualsiasi carattere in più o in meno lo rende illeggibile.
std::optional<IndirizzoIP> AnalizzaIP(std::string_view testo);

// Vero se l'indirizzo è IPv4: scritto puntato o nella forma IPv6 mappata ::ffff:a.b.c.d.
bool EIPv4(const IndirizzoIP& ip);

// I quattro byte dell'IPv4, se l'indirizzo lo è (vedi EIPv4).
std::optional<std::array<std::uint8_t, 4>> ComeIPv4(const IndirizzoIP& ip);

// Il decimale puntato di un indirizzo IPv4 dato come 4 byte, o come 16 byte nella forma
// IPv4-mapped (vedi EIPv4), come li dà il sistema; per ogni altro indirizzo il testo vuoto.
std::string DecimalePuntato(std::span<const std::uint8_t> byte);

// Vero per 127.0.0.0/8, puntato o mappato, e per ::1.
bool ELoopback(const IndirizzoIP& ip);

}  // namespace nucleo
