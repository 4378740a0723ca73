# GoogleTest: il pacchetto di sistema per la build nativa, i sorgenti di /usr/src/googletest
# per la build Windows. `ticchetto_prove(nome sorgenti... LIBRERIE lib...)` fa un eseguibile di
# prove; nativo ogni caso è una prova di CTest, sotto Wine l'eseguibile intero è una prova sola
# (avviare Wine per ogni caso costerebbe minuti).
if(NOT TICCHETTO_PROVE)
  function(ticchetto_prove)
  endfunction()
  return()
endif()

enable_testing()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()

  # Il prefisso Wine della build, creato una volta: la prima partenza di Wine dura secondi.
  set(TICCHETTO_PREFISSO_WINE "${CMAKE_BINARY_DIR}/wine")
  add_custom_command(
    OUTPUT ${TICCHETTO_PREFISSO_WINE}/system.reg
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${TICCHETTO_PREFISSO_WINE} WINEDEBUG=-all
            "WINEDLLOVERRIDES=mscoree,mshtml=" WINEARCH=win64 wineboot --init
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${TICCHETTO_PREFISSO_WINE} wineserver -w
    COMMENT "Preparo il prefisso Wine della build")
  add_custom_target(prefisso_wine ALL DEPENDS ${TICCHETTO_PREFISSO_WINE}/system.reg)
else()
  find_package(GTest REQUIRED)
endif()

# PROPRIETA: altre proprietà di ogni prova nativa (coppie nome valore). INVOLUCRO: sotto Wine,
# un comando che avvia lui l'eseguibile di prova (gli si passa dopo "--"), al posto di Wine.
function(ticchetto_prove nome)
  cmake_parse_arguments(P "" "" "LIBRERIE;PROPRIETA;INVOLUCRO" ${ARGN})
  add_executable(${nome} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${nome} PRIVATE ${P_LIBRERIE} stampa_prova GTest::gtest_main GTest::gmock)
  # Le stampe dei record in ogni sorgente, prima di tutto: un confronto fallito scrive il JSON
  # del record, mai i suoi byte, anche in un file che non si è ricordato d'includerle.
  target_compile_options(${nome} PRIVATE
                         "SHELL:-include ${PROJECT_SOURCE_DIR}/aiutanti/stampa_prova.h")
  if(CMAKE_CROSSCOMPILING)
    if(P_INVOLUCRO)
      add_test(NAME ${nome} COMMAND ${P_INVOLUCRO} -- ${CMAKE_CROSSCOMPILING_EMULATOR}
                                    $<TARGET_FILE:${nome}>)
    else()
      add_test(NAME ${nome} COMMAND ${nome})
    endif()
    set_tests_properties(${nome} PROPERTIES TIMEOUT 600
                         ENVIRONMENT "TICCHETTO_BUILD=${CMAKE_BINARY_DIR}")
  else()
    gtest_discover_tests(${nome} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${P_PROPRIETA})
  endif()
endfunction()
