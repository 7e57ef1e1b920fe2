// orvek.World: a world on the heap whose names and snapshot bytes the Python object owns.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "arrays.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "locks.hpp"
#include "py_world.hpp"
#include "snapshot_bindings.hpp"
#include "types.hpp"

namespace orvek_python {

namespace {

using orvek_ecs::Entity;
using orvek_kernel::HomVec4;

// The names to create: a count of unnamed entities, or an iterable of str (UTF-8) or bytes.
std::vector<std::string> namesFrom(py::handle names, std::size_t& count) {
  std::vector<std::string> owned;
  // A Python bool is also an int, so True and False are kept out of the count branch here; they
  // then fail the `__iter__` check below and raise ValueError instead of creating one or zero
  // entities.
  if (py::isinstance<py::int_>(names) && !py::isinstance<py::bool_>(names)) {
    // The count is limited to 0 through 2^32 − 1 by `asInteger`; no names are stored, so `owned`
    // stays empty.
    count = static_cast<std::size_t>(
        asInteger(names, "names", 0, std::numeric_limits<std::uint32_t>::max()));  // checked range
    return owned;
  }
  // A str or bytes is itself iterable, so without this check "ab" would become the two names "a"
  // and "b".
  if (py::isinstance<py::str>(names) || py::isinstance<py::bytes>(names)) {
    throw py::value_error("names: expected a sequence of names or a count, got a single name");
  }
  if (!py::hasattr(names, "__iter__")) throw py::value_error("names: expected a sequence of names or a count");
  for (const py::handle name : names) {
    if (py::isinstance<py::str>(name)) {
      py::ssize_t size = 0;
      // The pointer refers to a buffer held by the str object, so it is copied into `owned` at
      // once; passing the size keeps any embedded NUL bytes.
      const char* utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);  // unpaired surrogates: UnicodeEncodeError
      if (utf8 == nullptr) throw py::error_already_set();
      owned.emplace_back(utf8, static_cast<std::size_t>(size));
    } else if (py::isinstance<py::bytes>(name)) {
      owned.push_back(name.cast<std::string>());
    } else {
      throw py::value_error("names: every name is a str or bytes, got " +
                            py::str(py::type::handle_of(name)).cast<std::string>());
    }
  }
  // Here the count equals the number of names, so `create` finds `owned[i]` for every index it
  // reaches.
  count = owned.size();
  return owned;
}

py::array_t<std::uint64_t> create(PyWorld& self, const NamesOrCount& names) {
  std::size_t count = 0;
  // Names are read before the lock is taken, while the GIL is still held, because reading them
  // walks Python objects.
  std::vector<std::string> owned = namesFrom(names, count);
  std::vector<std::uint64_t> ids;
  const bool complete = unlocked<Exclusive>(self.mutex, [&] {
    // The id check comes before the first creation, so an overflow refuses the whole call with
    // nothing created.
    requireIdRoom(self.world, count);
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::string_view name;
      // Kept under the number the entity is about to receive.
      const std::uint64_t next = self.world.nextId();
      // An empty name is passed as an empty view and never stored, so `names` holds only non-empty
      // strings.
      if (i < owned.size() && !owned[i].empty())
        name = self.names.insert_or_assign(next, std::move(owned[i])).first->second;
      const auto id = self.world.createEntity(name);
      if (!id) {
        // On failure the name just stored is dropped, since no entity received that id; entities
        // created earlier in the loop stay in the world.
        if (!name.empty()) self.names.erase(next);
        return false;
      }
      ids.push_back(id->id);
    }
    return true;
  });
  // The error is raised after the lock is released. For example, failing on the third of five
  // entities reports "create (after 2 of 5 entities)".
  if (!complete) {
    raise(orvek_ecs::Error::OutOfMemory,
          "create (after " + std::to_string(ids.size()) + " of " + std::to_string(count) + " entities)");
  }
  return adopt(std::move(ids));
}

void setPositions(PyWorld& self, const ArrayLike& ids, const ArrayLike& points) {
  const std::vector<std::uint64_t> targets = asIds(ids, "ids");
  const Operand op = operand(points, 1, "points");
  const bool one_point = op.array.ndim() == 1;
  // For example, 3 ids with points of shape (2, 4) raise "expected shape (4,) or (3, 4) for 3
  // ids".
  if (!one_point && (op.array.ndim() != 2 || static_cast<std::size_t>(op.array.shape(0)) != targets.size())) {
    throw py::value_error("points: expected shape (4,) or (" + std::to_string(targets.size()) + ", 4) for " +
                          std::to_string(targets.size()) + " ids");
  }
  // A step of 0 makes every entity read the same single point; otherwise each entity reads its own
  // row, `strides(0)` apart.
  const py::ssize_t step = one_point ? 0 : op.array.strides(0);
  unlocked<Exclusive>(self.mutex, [&] {
    // Every check first, so that a refused call leaves the world as it was.
    const std::vector<Entity*> entities = entitiesOf(self.world, targets);
    // Each listing calls `setPosition` again, so an id listed twice needs room for two version
    // steps.
    requireVersionRoom(entities, "set_positions", VersionSteps::OncePerListing);
    for (std::size_t i = 0; i < entities.size(); ++i) {
      entities[i]->setPosition(op.point(op.data + static_cast<py::ssize_t>(i) * step));
    }
  });
}

void deactivate(PyWorld& self, const ArrayLike& ids) {
  const std::vector<std::uint64_t> targets = asIds(ids, "ids");
  unlocked<Exclusive>(self.mutex, [&] {
    // An unknown id raises ValueError here, before any entity is touched.
    const std::vector<Entity*> entities = entitiesOf(self.world, targets);
    // Only an active entity changes, and only the first time it is listed.
    std::vector<Entity*> changed;
    // An active entity that is listed twice appears twice in `changed`; `OncePerEntity` counts it
    // only once.
    for (Entity* e : entities) {
      if (e->isActive()) changed.push_back(e);
    }
    requireVersionRoom(changed, "deactivate", VersionSteps::OncePerEntity);
    for (Entity* e : entities) e->deactivate();
  });
}

void destroy(PyWorld& self, const ArrayLike& ids) {
  const std::vector<std::uint64_t> targets = asIds(ids, "ids");
  unlocked<Exclusive>(self.mutex, [&] {
    // Every id first, so that a bad one leaves the world as it was; a repeated id is removed once.
    (void)entitiesOf(self.world, targets);
    for (const std::uint64_t id : targets) {
      // For a repeated id the second `destroyEntity` returns false, so its name is erased only
      // once, and only after the world has stopped using its view.
      if (self.world.destroyEntity(orvek_ecs::EntityId::init(id))) self.names.erase(id);
    }
  });
}

py::array_t<double> positions(const PyWorld& self) {
  std::vector<double> coordinates = unlocked<Shared>(self.mutex, [&] {
    // Four doubles are reserved for each stored entity, inactive ones included.
    std::vector<double> out(4 * self.world.entities().size());
    double* at = out.data();
    for (const Entity& entity : self.world.entities()) {
      storePoint(entity.position, at);
      at += 4;
    }
    return out;
  });
  const auto n = static_cast<py::ssize_t>(coordinates.size() / 4);
  return adopt(std::move(coordinates), {n, kSide});
}

py::array_t<std::uint64_t> allIds(const PyWorld& self) {
  return adopt(unlocked<Shared>(self.mutex, [&] {
    std::vector<std::uint64_t> ids;
    ids.reserve(self.world.entities().size());
    for (const Entity& entity : self.world.entities()) ids.push_back(entity.id.id);
    return ids;
  }));
}

py::array_t<bool> activeMask(const PyWorld& self) {
  // The flags are collected as bytes and then adopted as a bool array, because `std::vector<bool>`
  // has no contiguous storage.
  return adopt<std::uint8_t, bool>(unlocked<Shared>(self.mutex, [&] {
    std::vector<std::uint8_t> flags;
    flags.reserve(self.world.entities().size());
    for (const Entity& entity : self.world.entities()) {
      flags.push_back(entity.isActive() ? 1 : 0);
    }
    return flags;
  }));
}

py::list entityNames(const PyWorld& self) {
  // The names are copied while the lock is held, because their views may point into `names` or
  // `snapshot`, which `destroy` and `restore` change; decoding happens after the lock is released.
  const std::vector<std::string> copy = unlocked<Shared>(self.mutex, [&] {
    std::vector<std::string> names;
    names.reserve(self.world.entities().size());
    for (const Entity& entity : self.world.entities()) names.emplace_back(entity.name);
    return names;
  });
  py::list result(copy.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    // Names are bytes; surrogateescape carries any that are not UTF-8 through unchanged.
    PyObject* text = PyUnicode_DecodeUTF8(copy[i].data(), static_cast<py::ssize_t>(copy[i].size()), "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(result.ptr(), static_cast<py::ssize_t>(i), text);  // steals the reference
  }
  return result;
}

OptionalId findNearest(const PyWorld& self, const ArrayLike& point) {
  const HomVec4 q = readPoint(point, "point");
  const auto nearest = unlocked<Shared>(self.mutex, [&] { return self.world.findNearest(q); });
  // With no active entity the world returns nothing, and Python receives None.
  if (!nearest) return OptionalId(py::none());
  return OptionalId(py::int_(nearest->id));
}

std::string repr(const PyWorld& self) {
  struct Counts {
    std::size_t stored;
    std::uint64_t active;
    std::uint64_t next_id;
  };
  const Counts c = unlocked<Shared>(self.mutex, [&] {
    // `activeEntities` is used instead of `activeCountOf`, so `repr` never raises.
    return Counts{self.world.entities().size(), activeEntities(self.world), self.world.nextId()};
  });
  return "orvek.World(entities=" + std::to_string(c.stored) + ", active=" + std::to_string(c.active) +
         ", next_id=" + std::to_string(c.next_id) + ")";
}

}  // namespace

void bindWorld(py::module_& m) {
  py::class_<PyWorld> world(m, "World", "Entities in P³ on the process heap; the object owns their names.");
  world.def(py::init<>(), "An empty world.")
      .def("create", &create, py::arg("names"),
           "Creates one active entity per name (str or bytes), or `names` unnamed ones when it is an int; "
           "returns their ids as a uint64 array.")
      .def("set_positions", &setPositions, py::arg("ids"), py::arg("points"),
           "Moves each entity to its point (scaled onto S³); one point of shape (4,) moves them all there.")
      .def("deactivate", &deactivate, py::arg("ids"), "Deactivates the entities; they stay stored.")
      .def("destroy", &destroy, py::arg("ids"),
           "Removes the entities, whatever their state, and frees their names; every id is checked first "
           "(an unknown one raises ValueError and removes nothing), a repeated one is removed once.")
      .def("find_nearest", &findNearest, py::arg("point"),
           "The id of the active entity nearest to the point (the oldest on a tie), or None.")
      .def_property_readonly("positions", &positions, "An (n, 4) array of every stored entity's position.")
      .def_property_readonly("ids", &allIds, "Every stored entity's id, in creation order.")
      .def_property_readonly("active", &activeMask, "Whether each stored entity is active, in creation order.")
      .def_property_readonly("names", &entityNames, "Every stored entity's name, in creation order.")
      .def_property_readonly(
          "active_count",
          [](const PyWorld& self) { return unlocked<Shared>(self.mutex, [&] { return activeCountOf(self.world); }); },
          "The number of active entities.")
      .def_property_readonly(
          "next_id",
          [](const PyWorld& self) { return unlocked<Shared>(self.mutex, [&] { return self.world.nextId(); }); },
          "The id the next created entity receives.")
      .def("__len__",
           [](const PyWorld& self) {
             // This is the number of stored entities, which includes deactivated ones, unlike
             // `active_count`.
             return unlocked<Shared>(self.mutex, [&] { return self.world.entities().size(); });
           })
      .def("__repr__", &repr);
  // The snapshot methods and pickle support are added to this same class object.
  bindSnapshots(world);
}

}  // namespace orvek_python
