# Writes a copy of the file manager's text table whose "No device connected" is marked, so
# that a test can tell the resource library's texts from the program's own:
#   cmake -DIN=<table> -DOUT=<table> -P mark_table.cmake
file(READ "${IN}" table)
string(REPLACE "en No device connected" "en [marked] No device connected" table "${table}")
file(WRITE "${OUT}" "${table}")
