# SpatialIndex against nanoflann (leaves of 10, p and −p stored): time per query of orvek divided
# by nanoflann's, against the number of entities; below 1, orvek is faster.
# gnuplot -e "data='index_ratio.dat'; output='index_ratio.png'" index_ratio.gp
set terminal pngcairo size 900,560 font "sans,11"
set output output
set title "orvek / nanoflann, time per query (10,000 distinct queries, medians, wall)"
set xlabel "active entities"
set ylabel "ratio (below 1: orvek faster)"
set logscale x 10
set grid xtics ytics
set key top right
set arrow from graph 0, first 1 to graph 1, first 1 nohead dt 2 lc rgb "black"
plot data using 1:2 with linespoints lw 2 pt 5 title "nearest, uniform", \
     data using 1:3 with linespoints lw 2 pt 4 dt 2 title "nearest, clustered", \
     data using 1:4 with linespoints lw 2 pt 7 title "k = 16, uniform", \
     data using 1:5 with linespoints lw 2 pt 6 dt 2 title "k = 16, clustered", \
     data using 1:6 with linespoints lw 2 pt 9 title "within 0.02 rad, uniform", \
     data using 1:7 with linespoints lw 2 pt 8 dt 2 title "within 0.02 rad, clustered"
