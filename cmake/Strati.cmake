# Gli strati del programma, dal centro in fuori: nucleo (solo la libreria standard), sistema (gli
# aiutanti del sistema operativo: testi d'errore, UTF-16, file, processi, orologi), rete (gli adattatori: Boost.Beast,
# libcurl, WinHTTP), programma (avvio, ciclo, sonde, barra...). Ogni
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

# Il muro si prova, come tabella: ogni strato contro ciascuno di quelli fuori di lui e contro
# aiutanti/ (il codice delle prove). Per ogni coppia un file che include un'intestazione
# dell'altro non compila con le cartelle d'inclusione dello strato, proprio perché quella non si
# trova; la stessa intestazione compila con le cartelle delle prove del programma, che vedono
# tutto (il controllo: una riga non passa soltanto perché l'intestazione sonda è sparita). Le
# intestazioni lette solo dalle prove non entrano in nessuna compilazione dello strato: verso
# aiutanti/ si guardano anche i file dello strato, e solo un _test.cpp lo può includere.
function(ticchetto_prova_muro)
  if(NOT TICCHETTO_PROVE OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(muro ${CMAKE_BINARY_DIR}/radici/muro)
  file(MAKE_DIRECTORY ${muro})
  # Un'intestazione per ogni strato, che compila da sola con le cartelle di chi la vede.
  set(sonda_sistema "sistema/errore_sistema.h")
  set(sonda_rete "rete/client_sistema.h")
  set(sonda_programma "programma/del_processo.h")
  set(sonda_aiutanti "aiutanti/esiti_prova.h")
  # strato: quelli che non deve vedere.
  set(fuori_nucleo sistema rete programma aiutanti)
  set(fuori_sistema rete programma aiutanti)
  set(fuori_rete programma aiutanti)
  set(fuori_programma aiutanti)

  foreach(verso sistema rete programma aiutanti)
    set(file_prova ${muro}/verso_${verso}.cpp)
    file(WRITE ${file_prova} "#include \"${sonda_${verso}}\"\n")
    add_test(NAME MuroFraStrati.controllo.${verso}
             COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
                     "-I$<JOIN:$<TARGET_PROPERTY:programma_test,INCLUDE_DIRECTORIES>,;-I>"
                     ${file_prova}
             COMMAND_EXPAND_LISTS)
  endforeach()
  foreach(strato nucleo sistema rete programma)
    foreach(verso ${fuori_${strato}})
      add_test(NAME MuroFraStrati.${strato}.${verso}
               COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
                       "-I$<JOIN:$<TARGET_PROPERTY:${strato},INCLUDE_DIRECTORIES>,;-I>"
                       ${muro}/verso_${verso}.cpp
               COMMAND_EXPAND_LISTS)
      # Deve fallire proprio perché l'intestazione non si trova, non per altro.
      string(REPLACE "." "\\." sonda "${sonda_${verso}}")
      set_tests_properties(MuroFraStrati.${strato}.${verso} PROPERTIES PASS_REGULAR_EXPRESSION
                           "${sonda}: No such file or directory")
    endforeach()
    add_test(NAME MuroFraStrati.${strato}.aiutanti_nei_file
             COMMAND bash -c "! grep -rlE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]aiutanti/' --include=*.cpp --include=*.h ${strato} | grep -v '_test[.]cpp$'"
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endforeach()
  # Il codice che l'exe collega non usa flussi, filesystem, regex né localizzazioni della libreria
  # C++: nell'exe statico si porterebbero dietro centinaia di KB. Le prove sì.
  add_test(NAME SenzaLocalizzazioniNellEseguibile
           COMMAND bash -c "! grep -rlE '#include <(iostream|fstream|sstream|filesystem|regex|locale|format)>' --include=*.cpp --include=*.h nucleo sistema rete programma risorse | grep -v '_test[.]cpp$'"
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endfunction()
