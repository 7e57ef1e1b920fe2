#pragma once
// The MPI calls of the sharded index: every one a collective on the index's duplicate of the
// communicator, so none needs a tag. Records travel as a contiguous type of their own size.

#include <mpi.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "orvek_kernel/panic.hpp"

namespace orvek_mpi::detail {

// True on every rank when `ok` is true on every rank: how all ranks agree on an error before
// anything changes.
inline bool agree(MPI_Comm comm, bool ok) noexcept {
  int mine = ok ? 1 : 0;
  int all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, comm);
  return all != 0;
}

// A record count as MPI takes it; more than INT_MAX records in one message stops the process.
inline int messageCount(std::size_t n) noexcept {
  if (n > static_cast<std::size_t>(INT_MAX)) orvek_kernel::panicIntegerOverflow();
  return static_cast<int>(n);
}

// Displacements from counts; returns the total.
inline std::size_t displacements(const int* counts, int* displs, std::size_t ranks) noexcept {
  std::size_t total = 0;
  for (std::size_t r = 0; r < ranks; ++r) {
    displs[r] = messageCount(total);
    total += static_cast<std::size_t>(counts[r]);
  }
  messageCount(total);
  return total;
}

// Every rank's `send_counts[r]` to rank r, arriving in `recv_counts`.
inline void exchangeCounts(MPI_Comm comm, const int* send_counts, int* recv_counts) noexcept {
  MPI_Alltoall(send_counts, 1, MPI_INT, recv_counts, 1, MPI_INT, comm);
}

// The records of `send` (counts and displacements in records) to their ranks, into `recv`.
template <class T>
void exchangeRecords(MPI_Comm comm, const T* send, const int* send_counts, const int* send_displs, T* recv,
                     const int* recv_counts, const int* recv_displs) noexcept {
  MPI_Datatype type;
  MPI_Type_contiguous(static_cast<int>(sizeof(T)), MPI_BYTE, &type);
  MPI_Type_commit(&type);
  MPI_Alltoallv(send, send_counts, send_displs, type, recv, recv_counts, recv_displs, type, comm);
  MPI_Type_free(&type);
}

}  // namespace orvek_mpi::detail
