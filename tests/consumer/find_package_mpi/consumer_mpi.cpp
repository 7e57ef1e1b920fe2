// Every rank places three entities; each asks for the nearest to its own first entity, which is
// that entity itself (distance 0) on every rank. Prints "consumer mpi: ok" on rank 0.
#include <mpi.h>

#include <cstdio>
#include <vector>

#include "orvek_ecs/world.hpp"
#include "orvek_mpi/sharded_index.hpp"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  orvek_ecs::World world = orvek_ecs::World::init(orvek_ecs::heapAllocator());
  for (int i = 0; i < 3; ++i) {
    const orvek_ecs::EntityId id = world.createEntity("e").value();
    world.getEntity(id)->setPosition(orvek_kernel::HomVec4::init(1.0 + rank, 0.25 * i, 0.5 * rank, 1.0));
  }
  orvek_mpi::ShardedIndex index = orvek_mpi::ShardedIndex::init(MPI_COMM_WORLD, orvek_ecs::heapAllocator());
  bool ok = index.refresh(world).has_value();
  const std::vector<orvek_kernel::HomVec4> query = {world.entities().front().position};
  std::vector<orvek_mpi::GlobalNeighbor> out(1);
  const auto found = index.findKNearestMany(query, 1, out);
  ok = ok && found.has_value() && out[0].distance == 0.0 && out[0].id.id == world.entities().front().id;
  int mine = ok ? 1 : 0;
  int all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  const unsigned long long digest = orvek_mpi::globalDigest(world, MPI_COMM_WORLD);
  if (rank == 0)
    std::printf("consumer mpi: %s (%zu entities, digest %016llx)\n", all ? "ok" : "FAILED",
                static_cast<std::size_t>(index.size()), digest);
  index.deinit();
  world.deinit();
  MPI_Finalize();
  return all ? 0 : 1;
}
