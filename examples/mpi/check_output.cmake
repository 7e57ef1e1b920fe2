# Runs the sharded swarm under mpirun and compares what it prints with the recorded output,
# which is the same on any number of ranks.
# -DPROGRAM=<mpirun;...;orvek_example_mpi> -DEXPECTED=<expected_output.txt>
#
# After a deliberate change of the example, record it again with
#   mpirun -np 1 ./build/default/orvek_example_mpi > examples/mpi/expected_output.txt
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message("${output}${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "orvek_example_mpi exited with status ${status}")
endif()
file(READ "${EXPECTED}" expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the output differs from ${EXPECTED}:\n${expected}")
endif()
