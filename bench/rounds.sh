# What every benchmark script shares: the clock, the time a command takes,
# the median, spread and ratio of rounds given as one line of seconds, and
# the large member's text. Sourced.
now() { date +%s.%N; }
seconds() { # the time a command takes
  local start
  start=$(now)
  "$@" >/dev/null
  echo "$(now) - $start" | bc -l
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f to %.3f", lo, hi }'; }
ratio() { echo "$1 / $2" | bc -l; }
# 256 MiB of PHP lines, the same in every run: one large member that
# compresses as a site's code does.
phpLines() {
  awk 'BEGIN { srand(7); while (n < 268435456) { s = sprintf("<?php $option_%d = get_option( '\''w%d'\'' );\n", int(rand() * 5000), int(rand() * 997)); printf "%s", s; n += length(s) } }'
}
