#include "nucleo/firewall.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nucleo {
namespace {

const std::string Exe = R"(C:\Users\Anna\AppData\Local\Programs\Ticchetto\ticchetto.exe)";
const AmbienteFirewall Ambiente = {{"USERPROFILE", R"(C:\Users\Anna)"},
                                   {"LOCALAPPDATA", R"(C:\Users\Anna\AppData\Local)"},
                                   {"ProgramFiles", R"(C:\Program Files)"}};

constexpr bool Permette = true;
constexpr bool Blocca = false;

RegolaFirewall regola(bool permette, std::string app, std::int32_t protocollo, std::string porte,
                      std::string remoti = "*", std::int32_t profili = ProfiliTutti) {
  return {true,           permette,          profili, protocollo, std::move(porte),
          std::move(app), std::move(remoti), ""};
}

// Come Windows scrive il "Consenti" e l'"Annulla" della sua domanda: il programma, ogni porta.
RegolaFirewall perIlProgramma(bool permette, std::int32_t profili = ProfiliTutti) {
  return regola(permette, Exe, ProtocolloTCP, "*", "*", profili);
}

ProfiloFirewall acceso(std::int32_t tipo, bool entrataPermessa = false) {
  return {tipo, true, false, entrataPermessa};
}

TEST(Firewall, VerdettoPerProfiliImpostazioniERegole) {
  struct Caso {
    const char* nome;
    std::optional<std::int32_t> correnti;
    std::vector<ProfiloFirewall> profili;
    std::optional<std::vector<RegolaFirewall>> regole;
    const char* parola;
  };
  const RegolaFirewall disabilitata = [] {
    RegolaFirewall r = perIlProgramma(Blocca);
    r.abilitata = false;
    return r;
  }();
  const RegolaFirewall perUnServizio = [] {
    RegolaFirewall r = regola(Blocca, "", ProtocolloTCP, "*");
    r.servizio = "RemoteRegistry";
    return r;
  }();
  const auto pubblico = ProfiloPubblico;
  const auto privato = ProfiloPrivato;
  const std::vector<Caso> casi = {
      // Le impostazioni del profilo.
      {"spento", privato, {{privato, false, std::nullopt, std::nullopt}}, {}, "spento"},
      {"nessuna regola, entrata bloccata", pubblico, {acceso(pubblico)}, {{}}, "bloccato"},
      {"nessuna regola, entrata permessa", pubblico, {acceso(pubblico, true)}, {{}}, "permesso"},
      {"blocca tutto vince sul permesso",
       privato,
       {{privato, true, true, true}},
       {{perIlProgramma(Permette)}},
       "bloccato"},
      // Le regole del programma.
      {"permesso al programma",
       pubblico,
       {acceso(pubblico)},
       {{perIlProgramma(Permette)}},
       "permesso"},
      {"il blocco vince sul permesso, in qualunque ordine",
       pubblico,
       {acceso(pubblico, true)},
       {{perIlProgramma(Permette), perIlProgramma(Blocca), perIlProgramma(Permette)}},
       "bloccato"},
      {"una regola disabilitata non conta",
       pubblico,
       {acceso(pubblico)},
       {{disabilitata, perIlProgramma(Permette)}},
       "permesso"},
      {"un blocco che vale per un servizio di Windows non ci tocca",
       pubblico,
       {acceso(pubblico, true)},
       {{perUnServizio}},
       "permesso"},
      {"il permesso di un altro profilo non vale",
       pubblico,
       {acceso(pubblico)},
       {{perIlProgramma(Permette, privato | ProfiloDominio)}},
       "bloccato"},
      {"il blocco di un altro profilo non vale",
       privato,
       {acceso(privato)},
       {{perIlProgramma(Blocca, pubblico), perIlProgramma(Permette, privato)}},
       "permesso"},
      {"percorso con variabili e maiuscole diverse",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, R"(%localappdata%\programs\TICCHETTO\Ticchetto.EXE)", ProtocolloTCP,
                "Any")}},
       "permesso"},
      {"percorso con le barre dritte",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, "%USERPROFILE%/AppData/Local/Programs/Ticchetto/ticchetto.exe",
                ProtocolloTCP, "")}},
       "permesso"},
      {"un altro programma",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, R"(%ProgramFiles%\Altro\altro.exe)", ProtocolloQualunque, "")}},
       "bloccato"},
      // Le porte, per ogni programma.
      {"TCP 8787",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, "", ProtocolloTCP, "8787")}},
       "permesso"},
      {"TCP in un elenco con un intervallo",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, "", ProtocolloTCP, "80, 8000-9000")}},
       "permesso"},
      {"TCP su un'altra porta",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, "", ProtocolloTCP, "80,8788-9000,RPC")}},
       "bloccato"},
      {"UDP 8787", pubblico, {acceso(pubblico)}, {{regola(Permette, "", 17, "8787")}}, "bloccato"},
      {"ogni protocollo",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, "", ProtocolloQualunque, "")}},
       "permesso"},
      {"un blocco su 8787 per ogni programma vince sul nostro permesso",
       pubblico,
       {acceso(pubblico)},
       {{perIlProgramma(Permette), regola(Blocca, "", ProtocolloTCP, "8787")}},
       "bloccato"},
      // Gli indirizzi remoti: il gadget sta nella rete di casa.
      {"LocalSubnet",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, Exe, ProtocolloTCP, "*", "LocalSubnet")}},
       "permesso"},
      {"una maschera sulla rete privata",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, Exe, ProtocolloTCP, "*", "8.8.8.8,192.168.0.0/255.255.0.0")}},
       "permesso"},
      {"un intervallo che tocca 172.16/12",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, Exe, ProtocolloTCP, "*", "172.0.0.0-172.16.0.5")}},
       "permesso"},
      {"solo indirizzi pubblici",
       pubblico,
       {acceso(pubblico)},
       {{regola(Permette, Exe, ProtocolloTCP, "*", "8.8.8.8,11.0.0.0/8,Internet,fe80::/64")}},
       "bloccato"},
      {"un blocco per Internet soltanto lascia passare il gadget",
       pubblico,
       {acceso(pubblico)},
       {{regola(Blocca, Exe, ProtocolloTCP, "*", "1.0.0.0-9.255.255.255"),
         perIlProgramma(Permette)}},
       "permesso"},
      // Più profili correnti: vince il più severo.
      {"privato permette, pubblico blocca",
       privato | pubblico,
       {acceso(privato), acceso(pubblico)},
       {{perIlProgramma(Permette, privato)}},
       "bloccato"},
      {"dominio spento, privato permette",
       ProfiloDominio | privato,
       {{ProfiloDominio, false, std::nullopt, std::nullopt}, acceso(privato, true)},
       {{}},
       "permesso"},
      {"spento ovunque",
       ProfiloDominio | pubblico,
       {{ProfiloDominio, false, false, false}, {pubblico, false, false, false}},
       {{perIlProgramma(Blocca)}},
       "spento"},
      {"un profilo senza risposte e uno che blocca",
       privato | pubblico,
       {{privato, std::nullopt, std::nullopt, std::nullopt}, acceso(pubblico)},
       {{}},
       "bloccato"},
      {"un profilo senza risposte e uno che permette",
       privato | pubblico,
       {{privato, std::nullopt, std::nullopt, std::nullopt}, acceso(pubblico, true)},
       {{}},
       "sconosciuto"},
      // Quel che il sistema non ha detto.
      {"profili correnti ignoti", std::nullopt, {acceso(pubblico, true)}, {{}}, "sconosciuto"},
      {"nessun profilo corrente", 0, {}, {{}}, "sconosciuto"},
      {"un profilo corrente non letto", pubblico, {acceso(privato, true)}, {{}}, "sconosciuto"},
      {"regole non lette", pubblico, {acceso(pubblico, true)}, std::nullopt, "sconosciuto"},
      {"regole non lette ma blocca tutto",
       pubblico,
       {{pubblico, true, true, std::nullopt}},
       std::nullopt,
       "bloccato"},
      {"azione predefinita ignota",
       pubblico,
       {{pubblico, true, false, std::nullopt}},
       {{}},
       "sconosciuto"},
      {"un permesso senza sapere se blocca tutto",
       pubblico,
       {{pubblico, true, std::nullopt, false}},
       {{perIlProgramma(Permette)}},
       "sconosciuto"},
  };
  for (const Caso& c : casi) {
    FattiFirewall f;
    f.profiliCorrenti = c.correnti;
    f.profili = c.profili;
    f.regole = c.regole;
    f.programma = Exe;
    f.ambiente = Ambiente;
    EXPECT_EQ(GiudicaFirewall(f).parola, c.parola) << c.nome;
  }
}

// Una scheda virtuale mette il PC anche nel profilo pubblico: quando le reti collegate si sanno,
// si giudicano i loro profili.
TEST(Firewall, SiGiudicanoIProfiliDelleRetiCollegate) {
  struct Caso {
    std::optional<std::int32_t> correnti;
    std::vector<CategoriaRete> reti;
    StatoFirewall atteso;
  };
  const std::int32_t entrambi = ProfiloPrivato | ProfiloPubblico;
  const std::vector<Caso> casi = {
      {entrambi, {}, {"bloccato", ""}},
      {entrambi, {CategoriaRete::Privata}, {"permesso", "privata"}},
      {entrambi, {CategoriaRete::Privata, CategoriaRete::Pubblica}, {"bloccato", "pubblica"}},
      {std::nullopt, {CategoriaRete::Privata}, {"permesso", "privata"}},
      {entrambi, {CategoriaRete::Dominio}, {"sconosciuto", "dominio"}},
  };
  for (const Caso& c : casi) {
    FattiFirewall f;
    f.profiliCorrenti = c.correnti;
    f.profili = {acceso(ProfiloPrivato, true), acceso(ProfiloPubblico)};
    f.regole.emplace();
    f.reti = c.reti;
    EXPECT_EQ(GiudicaFirewall(f), c.atteso) << c.atteso.rete;
  }
}

TEST(Firewall, LaReteELaPiuEsposta) {
  struct Caso {
    std::vector<CategoriaRete> reti;
    const char* rete;
  };
  const std::vector<Caso> casi = {
      {{}, ""},
      {{CategoriaRete::Dominio}, "dominio"},
      {{CategoriaRete::Dominio, CategoriaRete::Privata}, "privata"},
      {{CategoriaRete::Privata, CategoriaRete::Pubblica, CategoriaRete::Dominio}, "pubblica"},
  };
  for (const Caso& c : casi) {
    FattiFirewall f;
    f.reti = c.reti;
    EXPECT_EQ(GiudicaFirewall(f), (StatoFirewall{"sconosciuto", c.rete}));
  }
}

TEST(Firewall, EspandeLeVariabiliCheConosce) {
  const std::vector<std::pair<const char*, const char*>> casi = {
      {R"(%ProgramFiles%\x.exe)", R"(C:\Program Files\x.exe)"},
      {R"(%PROGRAMFILES%%userprofile%)", R"(C:\Program FilesC:\Users\Anna)"},
      {R"(%IGNOTA%\%USERPROFILE%\a)", R"(%IGNOTA%\C:\Users\Anna\a)"},
      {"100% %", "100% %"},
      {"%%USERPROFILE%", "%C:\\Users\\Anna"},
      {"%USERPROFILE", "%USERPROFILE"},
      {"", ""},
  };
  for (const auto& [testo, atteso] : casi) {
    EXPECT_EQ(EspandiVariabili(testo, Ambiente), atteso) << testo;
  }
}

}  // namespace
}  // namespace nucleo
