# Le pagine del servizio nel programma, senza leggere file quando gira: cmake -P, lanciato dalla
# build, scrive un sorgente C++ con i byte delle pagine di una cartella.
#
#   cmake -DCARTELLA=<cartella> -DFILE=<nomi> -DUSCITA=<file.cpp> -P incorpora-pagine.cmake
#
# FILE elenca tutti i file della cartella, separati da virgole. Ogni NOME.html diventa
# nucleo::modelli::NOME, una std::string_view coi suoi byte così come sono (nessun a capo
# aggiunto o tolto), salvo che <link rel="stylesheet" href="F"> diventa <style>, a capo, il file F,
# </style> e <script src="F"></script> diventa <script>, a capo, il file F, </script>: la pagina
# si apre anche da sola nel browser, e al client arriva un documento solo. Un file collegato che
# non è in FILE, o uno in FILE che nessuna pagina collega, ferma la build. Nel sorgente scritto
# entrano solo i nomi dei file e i loro byte: né percorsi né date.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED CARTELLA OR NOT DEFINED FILE OR NOT DEFINED USCITA)
  message(FATAL_ERROR "servono -DCARTELLA, -DFILE e -DUSCITA")
endif()
string(REPLACE "," ";" nomi "${FILE}")
set(collegati)
string(REPEAT "'\\\\x..'," 16 sedici)

# Sostituisce in ${variabile} ogni collegamento `prima`F`dopo` col file F fra `apre` e `chiude`.
function(in_linea variabile prima dopo apre chiude)
  set(testo "${${variabile}}")
  set(visti ${collegati})
  string(LENGTH "${prima}" lunghezza_prima)
  string(LENGTH "${dopo}" lunghezza_dopo)
  while(TRUE)
    string(FIND "${testo}" "${prima}" inizio)
    if(inizio EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${testo}" 0 ${inizio} testa)
    math(EXPR da "${inizio} + ${lunghezza_prima}")
    string(SUBSTRING "${testo}" ${da} -1 resto)
    string(FIND "${resto}" "${dopo}" fine)
    if(fine EQUAL -1)
      message(FATAL_ERROR "${nome_pagina}: collegamento non chiuso dopo ${prima}")
    endif()
    string(SUBSTRING "${resto}" 0 ${fine} collegato)
    if(NOT collegato IN_LIST nomi)
      message(FATAL_ERROR "${nome_pagina} collega ${collegato}, che non è fra i file delle pagine")
    endif()
    math(EXPR da "${fine} + ${lunghezza_dopo}")
    string(SUBSTRING "${resto}" ${da} -1 coda)
    file(READ "${CARTELLA}/${collegato}" contenuto)
    set(testo "${testa}${apre}${contenuto}${chiude}${coda}")
    list(APPEND visti ${collegato})
  endwhile()
  set(${variabile} "${testo}" PARENT_SCOPE)
  set(collegati ${visti} PARENT_SCOPE)
endfunction()

set(sorgente "// Scritto dalla build coi file di nucleo/pagine/ (cmake/incorpora-pagine.cmake): non si\n")
string(APPEND sorgente "// modifica a mano.\n#include <string_view>\n\nnamespace nucleo::modelli {\n")
foreach(nome_pagina IN LISTS nomi)
  if(NOT nome_pagina MATCHES "^([a-z][A-Za-z]*)\\.html$")
    continue()
  endif()
  set(identificatore ${CMAKE_MATCH_1})
  file(READ "${CARTELLA}/${nome_pagina}" pagina)
  in_linea(pagina "<link rel=\"stylesheet\" href=\"" "\">" "<style>\n" "</style>")
  in_linea(pagina "<script src=\"" "\"></script>" "<script>\n" "</script>")
  if(pagina STREQUAL "")
    message(FATAL_ERROR "${nome_pagina} è vuota")
  endif()
  # Un carattere per byte, sedici per riga: nessun limite di lunghezza delle stringhe letterali,
  # nessuna codifica del sorgente di mezzo.
  string(HEX "${pagina}" esadecimale)
  string(REGEX REPLACE "(..)" "'\\\\x\\1'," byte "${esadecimale}")
  string(REGEX REPLACE "(${sedici})" "\\1\n" byte "${byte}")
  string(APPEND sorgente "\nnamespace {\nconstexpr char byte_${identificatore}[] = {\n${byte}\n};\n}\n")
  string(APPEND sorgente "extern constinit const std::string_view ${identificatore}{")
  string(APPEND sorgente "byte_${identificatore}, sizeof byte_${identificatore}};\n")
endforeach()
string(APPEND sorgente "\n}  // namespace nucleo::modelli\n")

foreach(nome IN LISTS nomi)
  if(NOT nome MATCHES "\\.html$" AND NOT nome IN_LIST collegati)
    message(FATAL_ERROR "${nome} non è collegato da nessuna pagina")
  endif()
endforeach()

file(WRITE "${USCITA}" "${sorgente}")
