# Writes OUT: the page's assets (index.html, page.js, page.css in SRC) as C
# strings for larkspur-sim-serve, which serves them and nothing else.
set(text "// Generated from sim/serve by embed.cmake.\n")
foreach(pair "index.html=kPageHtml" "page.js=kPageJs" "page.css=kPageCss")
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 file)
  list(GET parts 1 symbol)
  file(READ "${SRC}/${file}" content)
  string(APPEND text "extern const char ${symbol}[];\nconst char ${symbol}[] = R\"larkspur_asset(${content})larkspur_asset\";\n")
endforeach()
file(WRITE "${OUT}" "${text}")
