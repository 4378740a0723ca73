#include "sistema/ora.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "nucleo/ora.h"

namespace sistema {
namespace {

using Istante = std::chrono::system_clock::time_point;

Istante utc(std::chrono::year_month_day data, std::chrono::seconds dopoMezzanotte) {
  return std::chrono::sys_days(data) + dopoMezzanotte;
}

// L'ora locale del sistema deve tornare all'istante da cui viene con il suo stesso scarto:
// un segno sbagliato o un'ora legale persa lo rompono (fuori da UTC).
TEST(OraTest, OraLocaleDelSistemaCoerenteColSuoScarto) {
  using namespace std::chrono;
  const std::vector<Istante> istanti = {
      utc(2025y / January / 15, 12h + 34min + 56s),
      utc(2025y / July / 15, 1h + 2min + 3s),
      floor<seconds>(system_clock::now()),
  };
  for (const Istante& t : istanti) {
    const nucleo::OraScomposta o = OraLocaleDi(t + 250ms);
    SCOPED_TRACE(nucleo::TestoAdesso(o));
    EXPECT_GE(o.scartoMinuti, -14 * 60);
    EXPECT_LE(o.scartoMinuti, 14 * 60);
    EXPECT_EQ(o, nucleo::ScomponiConScarto(t, o.scartoMinuti));
  }
}

}  // namespace
}  // namespace sistema
