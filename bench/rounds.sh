# The arithmetic every benchmark script shares: the clock, and the median,
# spread and ratio of rounds given as one line of seconds. Sourced.
now() { date +%s.%N; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f to %.3f", lo, hi }'; }
ratio() { echo "$1 / $2" | bc -l; }
