// The test program's entry under MPI: every rank runs every test, and the program fails when a
// test failed on any rank.
#include <gtest/gtest.h>
#include <mpi.h>

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests fork a rank that stops before any MPI call; fork() beside MPI's threads is
  // what the "threadsafe" style is for.
  GTEST_FLAG_SET(death_test_style, "fast");
  const int failed = RUN_ALL_TESTS();
  int any = 0;
  MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return any;
}
