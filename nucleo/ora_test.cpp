#include "nucleo/ora.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace nucleo {

namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using Istante = std::chrono::system_clock::time_point;

// Un istante UTC esatto al secondo.
Istante utc(std::chrono::year_month_day data, seconds dopoMezzanotte) {
  return std::chrono::sys_days(data) + dopoMezzanotte;
}

TEST(OraTest, TestiDaOraScomposta) {
  struct Caso {
    OraScomposta ora;
    std::string adesso;
    std::string oraMinuti;
  };
  const std::vector<Caso> casi = {
      {{2025, 3, 30, 14, 5, 9, 120}, "2025-03-30T14:05:09+02:00", "14:05"},
      {{2025, 1, 2, 3, 4, 5, 0}, "2025-01-02T03:04:05+00:00", "03:04"},
      {{2024, 12, 31, 23, 59, 59, -210}, "2024-12-31T23:59:59-03:30", "23:59"},
      {{2025, 7, 1, 0, 0, 0, 345}, "2025-07-01T00:00:00+05:45", "00:00"},
      {{2025, 7, 1, 9, 4, 59, -30}, "2025-07-01T09:04:59-00:30", "09:04"},
      {{2025, 7, 1, 12, 0, 0, -600}, "2025-07-01T12:00:00-10:00", "12:00"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.adesso);
    EXPECT_EQ(TestoAdesso(c.ora), c.adesso);
    EXPECT_EQ(TestoOraMinuti(c.ora), c.oraMinuti);
  }
}

TEST(OraTest, ScomponiConScarto) {
  using namespace std::chrono;
  struct Caso {
    const char* nome;
    Istante t;
    int scarto;
    OraScomposta atteso;
  };
  const std::vector<Caso> casi = {
      {"decimali scartati",
       utc(2025y / March / 30, 12h + 5min + 9s) + 900ms,
       120,
       {2025, 3, 30, 14, 5, 9, 120}},
      {"scarto negativo con mezz'ora",
       utc(2025y / March / 30, 12h + 5min + 9s),
       -210,
       {2025, 3, 30, 8, 35, 9, -210}},
      {"capodanno verso est",
       utc(2024y / December / 31, 23h + 30min),
       60,
       {2025, 1, 1, 0, 30, 0, 60}},
      {"29 febbraio verso ovest", utc(2024y / March / 1, 2h), -180, {2024, 2, 29, 23, 0, 0, -180}},
      {"prima del 1970 si arrotonda in giù",
       utc(1970y / January / 1, 0s) - 500ms,
       0,
       {1969, 12, 31, 23, 59, 59, 0}},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ScomponiConScarto(c.t, c.scarto), c.atteso);
  }
}

}  // namespace
}  // namespace nucleo
