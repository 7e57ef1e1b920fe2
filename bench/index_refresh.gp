# SpatialIndex::refresh after a fraction of 1M entities moved, against a build from scratch.
# gnuplot -e "data='index_refresh.dat'; build=<ms>; output='index_refresh.png'" index_refresh.gp
set terminal pngcairo size 900,560 font "sans,11"
set output output
set title "SpatialIndex::refresh, 1M entities (median of the repetitions, wall)"
set xlabel "entities moved since the last refresh (%)"
set ylabel "ms per refresh"
set logscale x
set logscale y
set grid xtics ytics mytics
set key top left
set xrange [0.05:100]
set yrange [1:2000]
plot data using 1:2 with linespoints lw 2 pt 7 title "refresh", \
     build with lines lw 2 dt 2 lc rgb "#009e73" title "first refresh (build)", \
     0.25 * build with lines lw 2 dt 3 lc rgb "#e69f00" title "a quarter of the build (the target at 1 %)"
