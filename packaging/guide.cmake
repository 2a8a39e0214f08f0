# Writes OUT, the user guide: README's parts for someone using the package
# (everything before its design notes) as one HTML page, by MARKDOWN.
# cmake -DREADME=... -DMARKDOWN=... -DOUT=... -P guide.cmake
file(READ ${README} text)
string(FIND "${text}" "\n## Design notes" end)
if(end GREATER -1)
  string(SUBSTRING "${text}" 0 ${end} text)
endif()
get_filename_component(folder ${OUT} DIRECTORY)
file(WRITE ${OUT}.md "${text}\n")
execute_process(COMMAND ${MARKDOWN} -x fenced_code -x tables -o html ${OUT}.md
  OUTPUT_VARIABLE body COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUT}.md)
file(WRITE ${OUT} "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<title>Skervalin user guide</title>
<style>body { max-width: 50em; margin: auto; padding: 1em; font-family: sans-serif; line-height: 1.4 }
pre { background: #f4f4f4; padding: 0.5em; overflow-x: auto }</style>
</head>
<body>
${body}</body>
</html>
")
