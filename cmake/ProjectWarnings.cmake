# Warnings for the project's own targets: -Wall -Wextra and no warnings in our code.
function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
