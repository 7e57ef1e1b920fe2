# SpatialIndex::findNearest against nanoflann and World::findNearest's scan: time per query
# against the number of entities (uniform on S³; 10,000 distinct queries per batch, medians).
# gnuplot -e "data='index_query.dat'; output='index_query.png'" index_query.gp
set terminal pngcairo size 900,560 font "sans,11"
set output output
set title "Nearest entity, time per query (median of the repetitions, wall)"
set xlabel "active entities"
set ylabel "µs per query"
set logscale x 10
set logscale y
set grid xtics ytics mytics
set key top left
plot data using 1:4 with linespoints lw 2 pt 9 title "World::findNearest (scan)", \
     data using 1:2 with linespoints lw 2 pt 5 title "orvek SpatialIndex::findNearest", \
     data using 1:3 with linespoints lw 2 pt 7 title "nanoflann knnSearch(1), p and −p stored"
