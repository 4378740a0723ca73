# Gli strati del programma, dal centro in fuori: nucleo (solo la libreria standard), rete (gli
# adattatori: Boost.Beast, libcurl, WinHTTP), programma (avvio, ciclo, sonde, barra...). Ogni
# strato è una libreria con una radice d'inclusione sua, una cartella della build che contiene
# soltanto il collegamento alla sua cartella: "nucleo/motore.h" si trova da chi collega nucleo,
# e un'inclusione verso l'esterno ("rete/..." dal nucleo) non si trova e la build si ferma.
function(ticchetto_radice bersaglio nome)
  set(radice ${CMAKE_BINARY_DIR}/radici/${nome})
  file(MAKE_DIRECTORY ${radice})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${radice}/${nome} SYMBOLIC)
  get_target_property(tipo ${bersaglio} TYPE)
  if(tipo STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${bersaglio} INTERFACE ${radice})
  else()
    target_include_directories(${bersaglio} PUBLIC ${radice})
  endif()
endfunction()

# Il muro si prova: un file che dal nucleo include un'intestazione della rete non compila con
# le radici del nucleo, e lo stesso file con quelle della rete compila (la prova di controllo).
function(ticchetto_prova_muro)
  if(NOT TICCHETTO_PROVE OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(file_prova ${CMAKE_BINARY_DIR}/radici/verso_la_rete.cpp)
  file(WRITE ${file_prova} "#include \"rete/server_http.h\"\n")
  foreach(strato nucleo rete)
    add_test(NAME MuroFraStrati.${strato}
             COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
                     "-I$<JOIN:$<TARGET_PROPERTY:${strato},INTERFACE_INCLUDE_DIRECTORIES>,;-I>"
                     ${file_prova}
             COMMAND_EXPAND_LISTS)
  endforeach()
  # Il codice che l'exe collega non usa flussi, filesystem, regex né localizzazioni della libreria
  # C++: nell'exe statico si porterebbero dietro centinaia di KB. Le prove sì.
  add_test(NAME SenzaLocalizzazioniNellEseguibile
           COMMAND bash -c "! grep -rlE '#include <(iostream|fstream|sstream|filesystem|regex|locale|format)>' --include=*.cpp --include=*.h nucleo rete programma risorse | grep -v '_test[.]cpp$'"
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  # Deve fallire proprio perché l'intestazione non si trova, non per altro.
  set_tests_properties(MuroFraStrati.nucleo PROPERTIES PASS_REGULAR_EXPRESSION
                       "rete/server_http\\.h: No such file or directory")
endfunction()
