# fish completion for vaskelo: it takes no operands, so no file names either.
complete -c vaskelo -f
complete -c vaskelo -s h -l help -d 'Print help'
complete -c vaskelo -s V -l version -d 'Print version'
