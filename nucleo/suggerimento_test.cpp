/*
 * Checks the icon's text, its call for attention and the cut to a number of UTF-16 units, mostly
 * through tables of input and expected result. Two small builders fill in the fields that decide
 * each outcome. The expected titles are written out in full, which ties these tests to the wording
 * of the status page.
 */
#include "nucleo/suggerimento.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nucleo {
namespace {

Uso uso(std::string_view stato, std::optional<std::int64_t> sessione,
        std::optional<std::int64_t> settimana) {
  Uso u;
  u.Stato = stato;
  u.Sessione5h.Percento = sessione;
  u.Settimana.Percento = settimana;
  return u;
}

// Percento is enough, since ChiedeAttenzione looks at nothing else in a limit.
Limiti limiti(const std::vector<std::int64_t>& percenti) {
  Limiti l;
  for (const std::int64_t p : percenti) {
    Limite uno;
    uno.Percento = p;
    l.Elenco.push_back(uno);
  }
  return l;
}

TEST(Suggerimento, OgniStato) {
  struct Caso {
    Uso uso;
    bool credenziali;
    std::string atteso;
  };
  // Percentages are not capped, so 130 stays 130%. With both numbers missing, a title carries no
  // parenthesis.
  const Caso casi[] = {
      {uso("ok", 19, 45), true, "Ticchetto \u2014 sessione 19%, settimana 45%"},
      {uso("ok", 0, 130), true, "Ticchetto \u2014 sessione 0%, settimana 130%"},
      {uso("avvio", {}, {}), true, "Ticchetto \u2014 Sto partendo\u2026"},
      {uso("chiave_scaduta", 19, 45), true,
       "Ticchetto \u2014 Chiave di Claude scaduta (ultimi numeri: 19%, 45%)"},
      {uso("chiave_scaduta", {}, {}), true, "Ticchetto \u2014 Chiave di Claude scaduta"},
      {uso("troppe_richieste", 19, 45), true,
       "Ticchetto \u2014 Blocco temporaneo di Anthropic (ultimi numeri: 19%, 45%)"},
      {uso("errore", 19, 45), true,
       "Ticchetto \u2014 Non riesco a leggere i dati (ultimi numeri: 19%, 45%)"},
      {uso("errore", {}, {}), true, "Ticchetto \u2014 Non riesco a leggere i dati"},
      // Senza credenziali la pagina dice quello, qualunque sia la parola.
      {uso("ok", 19, 45), false,
       "Ticchetto \u2014 Non trovo Claude Code su questo PC (ultimi numeri: 19%, 45%)"},
      {uso("avvio", {}, {}), false, "Ticchetto \u2014 Non trovo Claude Code su questo PC"},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(Suggerimento(c.uso, c.credenziali), c.atteso) << c.uso.Stato;
  }
}

TEST(Suggerimento, NumeriEstremiStannoNelCampo) {
  // Il più lungo possibile: due percenti a 64 bit dopo il titolo più lungo.
  const std::string s = Suggerimento(uso("ok", INT64_MIN, INT64_MIN), false);
  EXPECT_EQ(s,
            "Ticchetto \u2014 Non trovo Claude Code su questo PC (ultimi numeri: "
            "-9223372036854775808%, -9223372036854775808%)");
  // size() counts bytes, never fewer than the UTF-16 units of the same valid text: 110 here
  // against 108, as the dash takes three bytes and one unit.
  EXPECT_LE(s.size(), UnitaSuggerimento);
}

TEST(Attenzione, StatiELimiti) {
  struct Caso {
    std::string_view stato;
    bool credenziali;
    std::vector<std::int64_t> percenti;
    bool attesa;
  };
  // Starting up is no problem in itself, but a limit at 96 still raises attention, and so do
  // missing credentials.
  const Caso casi[] = {
      {"ok", true, {}, false},
      {"ok", true, {19, 45, 94}, false},
      {"ok", true, {19, 95}, true},
      {"ok", true, {140}, true},
      {"avvio", true, {}, false},
      {"avvio", true, {96}, true},
      {"chiave_scaduta", true, {}, true},
      {"troppe_richieste", true, {}, true},
      {"errore", true, {}, true},
      {"ok", false, {}, true},
      {"avvio", false, {}, true},
  };
  for (const Caso& c : casi) {
    // The 1 and 2 have no effect: session and week numbers are not consulted.
    EXPECT_EQ(ChiedeAttenzione(uso(c.stato, 1, 2), c.credenziali, limiti(c.percenti)), c.attesa)
        << c.stato << " " << c.credenziali << " " << c.percenti.size();
  }
}

TEST(TagliaUtf16, MaiInMezzoAUnCarattere) {
  // "é" è due byte e un'unità, "😀" quattro byte e due unità (una coppia surrogata).
  struct Caso {
    std::string testo;
    std::size_t unita;
    std::string atteso;
  };
  // The cut point advances only while one unit is left for the ellipsis. For "abcd" in 3 it stops
  // after b: c fills the third unit and d no longer fits. In 0 units not even the ellipsis has
  // room, so the result is empty.
  const Caso casi[] = {
      {"abcd", 4, "abcd"},
      {"abcd", 3, "ab\u2026"},
      {"abcd", 1, "\u2026"},
      {"abcd", 0, ""},
      {"", 0, ""},
      {"a\u00e9\u00e9", 3, "a\u00e9\u00e9"},
      {"a\u00e9\u00e9x", 3, "a\u00e9\u2026"},
      // La coppia conta due: "a😀" sta in 3, "a😀b" no, e il taglio non la spezza.
      {"a\U0001F600", 3, "a\U0001F600"},
      {"a\U0001F600b", 3, "a\u2026"},
      {"ab\U0001F600", 3, "ab\u2026"},
      {"\U0001F600\U0001F600", 4, "\U0001F600\U0001F600"},
      {"\U0001F600\U0001F600x", 4, "\U0001F600\u2026"},
      // Un byte non valido conta come un carattere e non trascina i seguenti.
      {"\xff\xffz", 3, "\xff\xffz"},
      {"\xe2\x82z", 3, "\xe2\x82z"},
      {"\xe2\x82zz", 3, "\xe2\x82\u2026"},
      {"\xf0\x9f\x98", 2, "\xf0\u2026"},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(TagliaUtf16(c.testo, c.unita), c.atteso) << c.testo << " in " << c.unita;
  }
}

}  // namespace
}  // namespace nucleo
