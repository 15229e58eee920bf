# Cards whose names a Windows program cannot make side by side (names that differ only in
# letter case, a name ending in a blank), written by the host before the suite runs.
# Also compiles the locales of the suite's runs into LOCALES (for LOCPATH): wine takes the
# ANSI code page from the locale's name, but names files in the locale's character set,
# and a locale this host does not have leaves it ASCII, where no card name of another
# script can be made.
# cmake -DOUT=<folder> -DLOCALES=<folder> -P fidelity_cards.cmake
if(NOT OUT OR NOT LOCALES)
  message(FATAL_ERROR "OUT and LOCALES must be set")
endif()
file(MAKE_DIRECTORY "${LOCALES}")
foreach(locale en_US ja_JP ru_RU)
  if(NOT EXISTS "${LOCALES}/${locale}.UTF-8/LC_CTYPE")
    execute_process(COMMAND localedef -i ${locale} -f UTF-8 "${LOCALES}/${locale}.UTF-8"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "localedef could not make ${locale}.UTF-8 (package locales)")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${OUT}")
file(WRITE "${OUT}/case/README.txt" "upper case readme")
file(WRITE "${OUT}/case/Readme.txt" "title case readme, longer")
file(WRITE "${OUT}/case/readme.txt" "lower")
file(WRITE "${OUT}/case/plain.txt" "plain")
file(WRITE "${OUT}/case_folders/Docs/a.txt" "a in Docs")
file(WRITE "${OUT}/case_folders/docs/b.txt" "b in docs")
file(WRITE "${OUT}/trailing/ok.txt" "ok")
file(WRITE "${OUT}/trailing/trail.txt " "trailing blank")
