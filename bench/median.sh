# The median of the numbers on standard input, one a line: the middle one, or
# the mean of the two middle ones for an even count. Sourced by the benchmarks.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
