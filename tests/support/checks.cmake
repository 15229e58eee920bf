# Checks of the test support and of the long scripts, once every component's targets exist.

# Chinese text in every face and kind of control the programs' windows use, in this
# build's prefix, and the empty-box check the end-to-end drivers run on their windows.
vmo_add_gtest(support_cjk_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cjk_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowDriving.cpp
  LIBS user32 gdi32 comctl32 advapi32
  GUI)
